#include "google_login/login_relay.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "common/fd.hpp"
#include "common/json_text.hpp"
#include "common/threads.hpp"
#include "common/utf8.hpp"
#include "google_login/http_request.hpp"
#include "google_login/relay_config.hpp"
#include "google_login/relay_page.hpp"

namespace qm::google_login {

using Clock = std::chrono::steady_clock;

// Shared by the relay thread (which owns it) and the starter's stopper. Shutting the socket down instead of closing
// it lets either side refuse new connections at once without the descriptor number being reused under the other.
class RelayListener {
 public:
  explicit RelayListener(UniqueFd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }
  bool stopped() const { return stopped_.load(); }
  void stop() {
    if (!stopped_.exchange(true)) ::shutdown(fd_.get(), SHUT_RDWR);
  }

 private:
  UniqueFd fd_;
  std::atomic<bool> stopped_{false};
};

void RelayStopper::stop() {
  if (auto listener = listener_.lock()) listener->stop();
}

namespace {

constexpr auto kAcceptPause = std::chrono::milliseconds(50);

std::string system_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

int poll_millis(Clock::duration wait) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
}

// Accept errors Linux reports for a connection that died in the queue; they say nothing about the listener.
bool connection_level_accept_error(int error) {
  switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// Reads from one connection: each read waits at most the read time-out, and none goes past `until`.
class ConnectionReader {
 public:
  ConnectionReader(int fd, Clock::time_point until, std::chrono::milliseconds read_timeout)
      : fd_(fd), until_(until), read_timeout_(read_timeout) {}

  // Bytes read, 0 at the end of the stream, -1 on an error or time-out.
  long read(char* into, std::size_t size) {
    const auto read_until = std::min(until_, Clock::now() + read_timeout_);
    for (;;) {
      const ssize_t got = ::recv(fd_, into, size, MSG_DONTWAIT);
      if (got >= 0) return static_cast<long>(got);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      const auto now = Clock::now();
      if (now >= read_until) return -1;
      pollfd ready{fd_, POLLIN, 0};
      const int polled = ::poll(&ready, 1, poll_millis(read_until - now));
      if (polled < 0 && errno != EINTR) return -1;
    }
  }

 private:
  int fd_;
  Clock::time_point until_;
  std::chrono::milliseconds read_timeout_;
};

struct Relay {
  RelayListener& listener;
  const RelayConfig& config;
  const std::string& state;
  std::uint16_t port;
  OutcomeSender& sender;
  const RelayTimings& timings;
};

// The token when there is one; otherwise the page's error text, or a fixed text when it sent none.
RelayOutcome outcome_of(const Json& document) {
  const auto token = document.find("id_token");
  if (token != document.end() && token->is_string() && !token->get_ref<const std::string&>().empty())
    return RelayOutcome::token(token->get<std::string>());
  const auto error = document.find("error");
  if (error != document.end() && error->is_string()) return RelayOutcome::failure(error->get<std::string>());
  return RelayOutcome::failure("google_login_failed");
}

// Handles one accepted connection; true when the relay has done its job and ends.
bool handle_connection(int fd, Relay& relay, Clock::time_point relay_deadline) {
  // A browser that stops reading must not hold the relay either.
  timeval send_limit{};
  send_limit.tv_sec = static_cast<time_t>(relay.timings.read_timeout.count() / 1000);
  send_limit.tv_usec = static_cast<suseconds_t>((relay.timings.read_timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);

  ConnectionReader reader(fd, std::min(Clock::now() + relay.timings.connection_budget, relay_deadline),
                          relay.timings.read_timeout);

  // One byte at a time, so that nothing after the blank line is taken as head.
  std::string head;
  for (;;) {
    if (head.size() > kHeadLimit) return false;
    char byte;
    if (reader.read(&byte, 1) != 1) return false;
    head += byte;
    if (head.ends_with("\r\n\r\n")) break;
  }
  const auto request = parse_request_head(head);
  if (!request || request->content_length > kBodyLimit) return false;

  std::string raw_body(static_cast<std::size_t>(request->content_length), '\0');
  std::size_t filled = 0;
  while (filled < raw_body.size()) {
    const long got = reader.read(raw_body.data() + filled, raw_body.size() - filled);
    if (got < 0) return false;
    if (got == 0) break;  // the client ended early: what arrived is the body
    filled += static_cast<std::size_t>(got);
  }
  raw_body.resize(filled);

  if (!host_names_relay(request->hosts, relay.port)) {
    write_http_response(fd, "403 Forbidden", "text/plain", "");
    return false;
  }

  if (request->method == "GET" && (request->target == "/" || request->target.starts_with("/?"))) {
    write_http_response(fd, "200 OK", "text/html; charset=utf-8", render_relay_page(relay.config, relay.state));
    return false;
  }
  if (request->method != "POST" || request->target != "/relay") {
    write_http_response(fd, "404 Not Found", "text/plain", "");
    return false;
  }

  const auto document = parse_json(utf8::to_valid(raw_body));
  const Json* state = nullptr;
  if (document && document->is_object()) {
    const auto found = document->find("state");
    if (found != document->end() && found->is_string()) state = &*found;
  }
  if (!state || !same_bytes(state->get_ref<const std::string&>(), relay.state)) {
    write_http_response(fd, "403 Forbidden", "text/plain", "");
    return false;
  }

  // One-shot: the port refuses everyone from here on, before anybody can learn the result.
  relay.listener.stop();
  const bool delivered = relay.sender.send(outcome_of(*document));
  // Nobody left to take the result (the sign-in was abandoned on our side): the page must not say all went well.
  write_http_response(fd, delivered ? "204 No Content" : "503 Service Unavailable", "text/plain", "");
  return true;
}

void serve_login_relay(std::shared_ptr<RelayListener> listener, RelayConfig config, std::string state,
                       OutcomeSender sender, std::uint16_t port, RelayTimings timings) {
  const int fd = listener->fd();
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const auto deadline = Clock::now() + timings.lifetime;
  Relay relay{*listener, config, state, port, sender, timings};

  while (!listener->stopped()) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    const int accepted = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) {
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) {
        pollfd ready{fd, POLLIN, 0};
        ::poll(&ready, 1, poll_millis(std::min<Clock::duration>(kAcceptPause, deadline - now)));
        continue;
      }
      if (connection_level_accept_error(error)) continue;
      break;
    }
    // accept4 gives a blocking socket whatever the listener's mode.
    UniqueFd connection(accepted);
    if (handle_connection(connection.get(), relay, deadline)) break;
  }
  // The port goes before the channel, so a receiver that sees the channel closed finds the port closed too.
  listener->stop();
  sender.close();
}

Result<UniqueFd> bind_loopback_listener() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(system_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(0);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return fail(system_text(errno));
  if (::listen(fd.get(), 128) != 0) return fail(system_text(errno));
  return fd;
}

Result<std::uint16_t> bound_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return fail(system_text(errno));
  return ntohs(address.sin_port);
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

}  // namespace

Status start_unnamed_detached(std::function<void()> body) { return spawn_detached("", std::move(body)); }

void write_http_response(int connection, std::string_view status, std::string_view content_type,
                         std::string_view body) {
  send_all(connection, http_response_head(status, content_type, body.size()));
  send_all(connection, body);
  ::shutdown(connection, SHUT_WR);
}

Result<StartedRelay> start_login_relay(std::string_view config_text, std::string_view state,
                                       const RelayOptions& options) {
  auto config = read_relay_config(config_text);
  if (!config) return fail("invalid relay config: " + config.error());
  if (config->api_key.empty() || config->auth_domain.empty() || config->project_id.empty())
    return fail("relay config is missing the Firebase fields");
  if (state.empty()) return fail("relay state is empty");

  auto fd = bind_loopback_listener();
  if (!fd) return fail(fd.error());
  const auto port = bound_port(fd->get());
  if (!port) return fail(port.error());

  auto [sender, receiver] = make_outcome_channel();
  auto listener = std::make_shared<RelayListener>(std::move(*fd));
  std::weak_ptr<RelayListener> watched = listener;
  // The thread body must be copyable; the sender travels in a shared box and is moved out once the thread runs.
  auto boxed_sender = std::make_shared<OutcomeSender>(std::move(sender));
  std::function<void()> body = [listener = std::move(listener), config = std::move(*config), state = std::string(state),
                                boxed_sender, port = *port, timings = options.timings]() mutable {
    serve_login_relay(std::move(listener), std::move(config), std::move(state), std::move(*boxed_sender), port,
                      timings);
  };
  boxed_sender.reset();
  const ThreadStarter& start = options.start_thread ? options.start_thread : ThreadStarter(start_unnamed_detached);
  // On failure the body, and with it the listener and the sender, is released here: no port is left open.
  if (auto started = start(std::move(body)); !started)
    return fail("could not start the sign-in relay: " + started.error());
  return StartedRelay{*port, std::move(receiver), RelayStopper(std::move(watched))};
}

}  // namespace qm::google_login
