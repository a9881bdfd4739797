#pragma once
// A model hub on 127.0.0.1 for the download tests and the benchmark: a small threaded HTTP/1.1 server that
// serves bodies at exact request paths, answers "Range: bytes=N-" with 206, and misbehaves on request: an error
// status, a redirect, a body cut after k bytes, a connection that goes quiet, a body sent a byte at a time or in
// pieces at set moments, a Range ignored or answered from the wrong byte, or something done (by the test) after k
// bytes of the body went out, or a head declaring a length other than the body's, or none. Every request is
// recorded with its Range header.
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "meetings/models/model_identity.hpp"

namespace qm::meetings::test {

// A piece of a paced body: `bytes` more of it, sent `at_ms` milliseconds after the request was read.
struct HubStep {
  std::uint64_t at_ms;
  std::uint64_t bytes;
};

struct HubFault {
  enum class Kind {
    status,
    cut_after,
    stall_after,
    stall_before_head,
    hold_head,
    ignore_range,
    redirect,
    range_starts_at,
    act_after,
    no_length,
    drip,
    paced,
  };
  Kind kind;
  int status = 0;
  std::uint64_t bytes = 0;  // cut_after, stall_after, act_after: body bytes sent first; range_starts_at: the byte;
                            // drip: milliseconds between two bytes
  std::string location;
  std::function<void()> action = nullptr;  // act_after: runs on the hub's thread between the two parts of the body
  std::vector<HubStep> steps = {};          // paced
  std::optional<std::uint64_t> declared = std::nullopt;  // the length the head declares, instead of the body's
  bool undeclared = false;  // the head declares no length; the body ends when the connection closes

  // The same fault, under a head that declares this length whatever the body is.
  HubFault declaring(std::uint64_t length) const {
    HubFault out = *this;
    out.declared = length;
    return out;
  }
  // The same fault, under a head that declares no length.
  HubFault without_length() const {
    HubFault out = *this;
    out.undeclared = true;
    return out;
  }

  static HubFault answer(int status) { return {Kind::status, status, 0, {}}; }
  static HubFault cut_after(std::uint64_t bytes) { return {Kind::cut_after, 0, bytes, {}}; }
  static HubFault stall_after(std::uint64_t bytes) { return {Kind::stall_after, 0, bytes, {}}; }
  static HubFault stall_before_head() { return {Kind::stall_before_head, 0, 0, {}}; }
  // Says nothing until release_holds(), then answers normally.
  static HubFault hold_head() { return {Kind::hold_head, 0, 0, {}}; }
  static HubFault ignore_range() { return {Kind::ignore_range, 0, 0, {}}; }
  static HubFault redirect(std::string location) { return {Kind::redirect, 0, 0, std::move(location)}; }
  static HubFault range_starts_at(std::uint64_t byte) { return {Kind::range_starts_at, 0, byte, {}}; }
  // The body without a declared length, ended by closing the connection.
  static HubFault no_length() { return {Kind::no_length, 0, 0, {}}; }
  // The body one byte at a time, `every` milliseconds apart: never quiet for long, and never done.
  static HubFault drip(std::uint64_t every) { return {Kind::drip, 0, every, {}}; }
  // The body in these pieces, each at its moment; what the steps leave of it is never sent, the connection stays
  // open and quiet.
  static HubFault paced(std::vector<HubStep> steps) { return {Kind::paced, 0, 0, {}, nullptr, std::move(steps)}; }
  // `bytes` every `every_ms`, from the moment the request was read, `count` times.
  static HubFault steady(std::uint64_t every_ms, std::uint64_t bytes, std::size_t count) {
    std::vector<HubStep> steps;
    for (std::size_t i = 0; i < count; ++i) steps.push_back({i * every_ms, bytes});
    return paced(std::move(steps));
  }
  static HubFault act_after(std::uint64_t bytes, std::function<void()> action) {
    return {Kind::act_after, 0, bytes, {}, std::move(action)};
  }
};

struct HubRequest {
  std::string path;
  std::optional<std::string> range;
};

class FakeHub {
 public:
  FakeHub();
  ~FakeHub();
  FakeHub(const FakeHub&) = delete;
  FakeHub& operator=(const FakeHub&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Serves the body at exactly this request path (as sent, percent-encoding included).
  void serve(const std::string& path, std::string body);
  // Serves a file from disk (sent with sendfile, so big bodies cost the server no memory).
  void serve_file(const std::string& path, const std::filesystem::path& file);
  // The next requests to the path misbehave in this order; later ones are served normally.
  void add_faults(const std::string& path, std::vector<HubFault> faults);

  void release_holds() { released_ = true; }

  std::vector<HubRequest> requests() const;
  std::size_t requests_to(const std::string& path) const;
  std::uint64_t body_bytes_sent(const std::string& path) const;

 private:
  struct Route {
    std::string body;
    std::filesystem::path file;  // served from disk when set
    std::uint64_t length = 0;
    std::deque<HubFault> faults;
  };

  void accept_loop();
  void handle(int fd);

  int listen_fd_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> released_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::map<std::string, Route> routes_;
  std::vector<HubRequest> requests_;
  std::map<std::string, std::uint64_t> sent_;
};

// The paths a download asks for.
std::string hub_listing_path(const ModelIdentity& identity);
std::string hub_file_path(const ModelIdentity& identity, std::string_view listed_path);

}  // namespace qm::meetings::test
