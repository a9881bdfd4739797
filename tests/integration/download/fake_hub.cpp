/*
 * Runs a small HTTP/1.1 server on an ephemeral loopback port, with one accepting thread and one
 * thread per connection, each answering a single request and then closing. Tests register routes
 * (an in-memory body or a file on disk) and queues of faults per exact request path. Each request
 * takes at most one fault from its route's queue. That fault decides whether the answer is an
 * error, a redirect, a Range answered wrongly, a head with a false or missing length, or a body
 * cut, stalled, dripped, paced or interrupted by a test action. One mutex guards the routes, the
 * recorded requests and the per-path count of body bytes sent. Handlers copy their route out under
 * it and send without holding it.
 */
#include "integration/download/fake_hub.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <stdexcept>

namespace qm::meetings::test {
namespace {

// Bounds how long each waiting loop goes before it rechecks stopping_, so the destructor's joins
// finish within about this many milliseconds.
constexpr int kPollMs = 20;

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a peer that has already closed into an error return instead of a SIGPIPE
    // that would end the test process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte send is treated as a failure too, so the loop cannot spin without progress.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    // Any status not in the table still gets a reason phrase, since the status line needs one.
    default: return "Status";
  }
}

// `extra` is inserted as-is, so each header it holds must end with its own CRLF. Every answer
// closes the connection, so a client gets one response per connection.
std::string head(int status, std::uint64_t length, const std::string& extra = "") {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nContent-Length: " +
         std::to_string(length) + "\r\n" + extra + "Connection: close\r\n\r\n";
}

// "bytes=N-" → N.
std::optional<std::uint64_t> range_start(const std::optional<std::string>& range) {
  if (!range || !range->starts_with("bytes=") || !range->ends_with("-")) return std::nullopt;
  std::uint64_t start = 0;
  // The 6 skips "bytes=", and `last` stops before the trailing '-'. For "bytes=600000-" the digits
  // parse to 600000.
  const char* first = range->data() + 6;
  const char* last = range->data() + range->size() - 1;
  auto [end, ec] = std::from_chars(first, last, start);
  // "bytes=-" (no digits) and "bytes=5x-" both fail here. "bytes=0-10" was already refused because
  // it does not end in '-'. Such requests are then served whole with 200.
  if (ec != std::errc() || end != last) return std::nullopt;
  return start;
}

}  // namespace

std::string hub_listing_path(const ModelIdentity& identity) {
  return "/api/models/" + identity.repository + "/tree/" + identity.revision;
}

std::string hub_file_path(const ModelIdentity& identity, std::string_view listed_path) {
  return "/" + identity.repository + "/resolve/" + identity.revision + "/" + std::string(listed_path);
}

FakeHub::FakeHub() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is zero, so the kernel picks a free port. getsockname then reads back which one it
  // chose.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("bind/listen failed");
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // The thread starts last, so port_ and listen_fd_ are set before accept_loop reads them.
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeHub::~FakeHub() {
  stopping_ = true;
  // The acceptor is joined first, so no connection thread can be added to connections_ after the
  // swap below.
  acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard hold(mutex_);
    // The threads are joined outside the lock because handlers take mutex_ to record requests and
    // count bytes. Joining while holding it could deadlock.
    connections.swap(connections_);
  }
  for (auto& connection : connections) connection.join();
  ::close(listen_fd_);
}

void FakeHub::serve(const std::string& path, std::string body) {
  std::lock_guard hold(mutex_);
  // operator[] keeps any queued faults of an existing route and replaces only its content.
  // Clearing `file` makes the in-memory body the one served.
  Route& route = routes_[path];
  route.length = body.size();
  route.body = std::move(body);
  route.file.clear();
}

void FakeHub::serve_file(const std::string& path, const std::filesystem::path& file) {
  std::lock_guard hold(mutex_);
  Route& route = routes_[path];
  route.body.clear();
  route.file = file;
  // The length is read once, here. std::filesystem::file_size throws if the file is missing.
  route.length = std::filesystem::file_size(file);
}

void FakeHub::add_faults(const std::string& path, std::vector<HubFault> faults) {
  std::lock_guard hold(mutex_);
  // A path given faults before any content becomes a known route with an empty body of length 0,
  // not a 404.
  auto& queue = routes_[path].faults;
  for (auto& fault : faults) queue.push_back(std::move(fault));
}

std::vector<HubRequest> FakeHub::requests() const {
  std::lock_guard hold(mutex_);
  return requests_;
}

std::size_t FakeHub::requests_to(const std::string& path) const {
  std::lock_guard hold(mutex_);
  std::size_t count = 0;
  // Only exact path matches count. Query strings and percent-encoding must match as sent.
  for (const auto& request : requests_) count += request.path == path;
  return count;
}

std::uint64_t FakeHub::body_bytes_sent(const std::string& path) const {
  std::lock_guard hold(mutex_);
  auto it = sent_.find(path);
  // The count adds up over every request to the path. A cut transfer and its resumption together
  // report the whole file.
  return it == sent_.end() ? 0 : it->second;
}

void FakeHub::accept_loop() {
  while (!stopping_) {
    pollfd waiting{listen_fd_, POLLIN, 0};
    if (::poll(&waiting, 1, kPollMs) <= 0) continue;
    // A failed accept is skipped rather than fatal, so a transient error does not stop the hub.
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard hold(mutex_);
    // Each thread is kept until the destructor joins it. The connection's descriptor is closed
    // only after handle returns, whichever branch it left by.
    connections_.emplace_back([this, fd] {
      handle(fd);
      ::close(fd);
    });
  }
}

void FakeHub::handle(int fd) {
  // The request head, read until its blank line.
  std::string request;
  while (request.find("\r\n\r\n") == std::string::npos) {
    // A head over 64 KiB, or a hub shutting down, drops the connection without an answer.
    if (stopping_ || request.size() > 65536) return;
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, kPollMs) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // The client closed or failed before finishing its head, so there is nothing to answer.
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  // The paced fault times its steps from this moment, after the whole head arrived.
  const auto read_at = std::chrono::steady_clock::now();
  HubRequest seen;
  {
    auto line_end = request.find("\r\n");
    std::string_view line(request.data(), line_end);
    auto first = line.find(' ');
    auto second = line.find(' ', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) return;
    // The path is the text between the first two spaces of the request line, kept exactly as sent.
    seen.path = std::string(line.substr(first + 1, second - first - 1));
    std::size_t at = line_end + 2;
    while (at < request.size()) {
      auto end = request.find("\r\n", at);
      if (end == std::string::npos || end == at) break;
      std::string header = request.substr(at, end - at);
      // Only "Range:" and "range:" are matched, and a header with nothing after the colon is
      // ignored.
      if (header.size() > 6 && (header.starts_with("Range:") || header.starts_with("range:"))) {
        std::string value = header.substr(6);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        seen.range = value;
      }
      at = end + 2;
    }
  }

  std::optional<HubFault> fault;
  Route route;
  bool known = false;
  {
    std::lock_guard hold(mutex_);
    // Every request is recorded, including ones to unknown paths and ones a fault will drop.
    requests_.push_back(seen);
    if (auto it = routes_.find(seen.path); it != routes_.end()) {
      known = true;
      if (!it->second.faults.empty()) {
        fault = std::move(it->second.faults.front());
        it->second.faults.pop_front();
      }
      // The route is copied so the body can be sent after the lock is released. Later serve calls
      // do not change an answer already under way.
      route.body = it->second.body;
      route.file = it->second.file;
      route.length = it->second.length;
    }
  }
  auto count_sent = [&](std::uint64_t n) {
    std::lock_guard hold(mutex_);
    sent_[seen.path] += n;
  };
  // Holds the connection open without a byte until the client gives up (or the hub stops).
  auto stay_quiet = [&] {
    while (!stopping_) {
      pollfd waiting{fd, POLLIN, 0};
      if (::poll(&waiting, 1, kPollMs) <= 0) continue;
      char buffer[256];
      if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
    }
  };

  using Kind = HubFault::Kind;
  if (!known) {
    // The 9 in the length matches the 9 bytes of "not found".
    send_all(fd, head(404, 9) + "not found");
    return;
  }
  if (fault && fault->kind == Kind::stall_before_head) return stay_quiet();
  if (fault && fault->kind == Kind::hold_head) {
    while (!released_ && !stopping_) ::poll(nullptr, 0, kPollMs);
    if (stopping_) return;
  }
  if (fault && fault->kind == Kind::status) {
    // Content-Length 5 matches the 5-byte body "fault".
    send_all(fd, head(fault->status, 5) + "fault");
    return;
  }
  if (fault && fault->kind == Kind::redirect) {
    send_all(fd, head(302, 0, "Location: " + fault->location + "\r\n"));
    return;
  }

  std::uint64_t start = 0;
  int status = 200;
  std::string extra;
  auto asked = range_start(seen.range);
  // With ignore_range, a valid Range is dropped and the whole body goes out with 200.
  if (asked && !(fault && fault->kind == Kind::ignore_range)) {
    // A start at or past the end gets 416. For an empty body that includes "bytes=0-".
    if (*asked >= route.length) {
      send_all(fd, head(416, 0, "Content-Range: bytes */" + std::to_string(route.length) + "\r\n"));
      return;
    }
    // With range_starts_at, the answer claims and sends from the fault's byte, not the one asked.
    // Example: "bytes=1000-" on 300,000 bytes with range_starts_at(0) gives "bytes
    // 0-299999/300000" and the body from byte 0.
    start = fault && fault->kind == Kind::range_starts_at ? fault->bytes : *asked;
    status = 206;
    extra = "Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(route.length - 1) + "/" +
            std::to_string(route.length) + "\r\n";
  }
  // Without a length the status line is always 200, even when a Range was honoured and start is
  // past 0.
  if (fault && (fault->kind == Kind::no_length || fault->undeclared)) {
    if (!send_all(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
  } else if (!send_all(fd, head(status, fault && fault->declared ? *fault->declared : route.length - start, extra))) {
    return;
  }

  std::uint64_t end = route.length;
  bool cut = fault && (fault->kind == Kind::cut_after || fault->kind == Kind::stall_after);
  // A cut counts from start: stall_after(50,000) on "bytes=1000-" ends the body at byte 51,000.
  // The head still declares the full remainder.
  if (cut && start + fault->bytes < end) end = start + fault->bytes;
  // Sends body bytes [from, to); false when the connection failed.
  auto send_range = [&](std::uint64_t from, std::uint64_t to) {
    if (!route.file.empty()) {
      // The file is reopened for every call. With drip that means once per byte.
      int file = ::open(route.file.c_str(), O_RDONLY | O_CLOEXEC);
      if (file < 0) return false;
      off_t offset = static_cast<off_t>(from);
      while (static_cast<std::uint64_t>(offset) < to && !stopping_) {
        ssize_t n = ::sendfile(fd, file, &offset, static_cast<std::size_t>(to - static_cast<std::uint64_t>(offset)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        count_sent(static_cast<std::uint64_t>(n));
      }
      ::close(file);
      // True only when sendfile reached `to`. Bytes that did go out before a failure are still
      // counted.
      return static_cast<std::uint64_t>(offset) == to;
    }
    if (!send_all(fd, std::string_view(route.body).substr(from, to - from))) return false;
    count_sent(to - from);
    return true;
  };
  if (fault && fault->kind == Kind::drip) {
    // Each byte is its own send_range call, followed by a pause of fault->bytes milliseconds. The
    // loop ends at `end`, on a failed send, or on shutdown.
    for (std::uint64_t at = start; at < end && !stopping_; ++at) {
      if (!send_range(at, at + 1)) return;
      ::poll(nullptr, 0, static_cast<int>(fault->bytes));
    }
    return;
  }
  if (fault && fault->kind == Kind::paced) {
    std::uint64_t at = start;
    for (const HubStep& step : fault->steps) {
      // The wait polls every millisecond until the step's moment. For steady(100, 200, 100) the
      // steps fall at 0, 100 … 9900 ms with 200 bytes each, 20,000 bytes in all.
      while (!stopping_ && std::chrono::steady_clock::now() < read_at + std::chrono::milliseconds(step.at_ms))
        ::poll(nullptr, 0, 1);
      // A step never goes past `end`, so later steps after the body is used up send nothing.
      const std::uint64_t to = std::min(end, at + step.bytes);
      if (stopping_ || !send_range(at, to)) return;
      at = to;
    }
    // Body left over after the last step is never sent. The connection stays open until the client
    // closes it.
    if (at < end) stay_quiet();
    return;
  }
  if (fault && fault->kind == Kind::act_after) {
    const std::uint64_t middle = std::min(end, start + fault->bytes);
    if (!send_range(start, middle)) return;
    // The action runs on this connection's thread, after the first part went out and before the
    // rest is sent.
    fault->action();
    start = middle;
  }
  send_range(start, end);
  // A cut_after answer returns here, and the descriptor closes with the body short of its declared
  // length. stall_after instead keeps the connection open and silent.
  if (fault && fault->kind == Kind::stall_after) stay_quiet();
}

}  // namespace qm::meetings::test
