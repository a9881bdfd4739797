/*
 * Drives the relay as a plain HTTP client over IPv4 loopback TCP sockets. connect_loopback opens
 * one connection and, when connect fails, keeps connect's errno after closing the socket.
 * refuses_connections reads that errno to tell a closed port from other failures. converse
 * connects, sends each chunk after its pause with an optional half-close, then reads until the
 * peer ends the stream or the limit runs out. http_request, status_line and body_of build and
 * split the bytes it carries.
 */
#include "loopback_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace qm::test {

using Clock = std::chrono::steady_clock;

UniqueFd connect_loopback(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Closing the socket may overwrite errno, so the connect error is saved and restored for the
    // caller.
    const int error = errno;
    fd.reset();
    errno = error;
  }
  return fd;
}

bool refuses_connections(std::uint16_t port) {
  UniqueFd fd = connect_loopback(port);
  // Only ECONNREFUSED counts; a timeout or any other connect error gives false.
  return !fd && errno == ECONNREFUSED;
}

Received converse(std::uint16_t port, const std::vector<Chunk>& chunks, std::chrono::milliseconds limit) {
  Received out;
  UniqueFd fd = connect_loopback(port);
  if (!fd) return out;
  for (const auto& chunk : chunks) {
    if (chunk.pause_before.count() > 0) std::this_thread::sleep_for(chunk.pause_before);
    std::string_view rest = chunk.bytes;
    while (!rest.empty()) {
      // MSG_NOSIGNAL makes a write to a closed peer fail instead of raising SIGPIPE in the test
      // process.
      const ssize_t sent = ::send(fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
      if (sent <= 0) break;  // the relay may close early; what it answered is read below
      rest.remove_prefix(static_cast<std::size_t>(sent));
    }
    if (chunk.then_half_close) ::shutdown(fd.get(), SHUT_WR);
  }
  // The limit covers only the reading phase; pauses between chunks do not use it up.
  const auto until = Clock::now() + limit;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return out;
    pollfd ready{fd.get(), POLLIN, 0};
    // On timeout or interruption the loop recomputes what is left, so the total wait never passes
    // the limit.
    if (::poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (got > 0) {
      out.bytes.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    out.ended = true;  // end of stream or reset
    return out;
  }
}

std::string http_request(const std::string& method, const std::string& target, std::uint16_t port,
                         const std::string& body, const std::string& extra_headers) {
  // Each line in extra_headers must end with its own CRLF, because the blank line that ends the
  // header block follows it directly.
  return method + " " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra_headers + "\r\n" + body;
}

// Without any CRLF the whole response comes back, and an empty response gives an empty string.
std::string status_line(const std::string& response) { return response.substr(0, response.find("\r\n")); }

std::string body_of(const std::string& response) {
  const auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? "" : response.substr(end + 4);
}

}  // namespace qm::test
