#pragma once
// A scriptable stand-in for the service: a WebSocket server on 127.0.0.1 (ephemeral port, its own thread), plain or
// TLS, that records each upgrade request as it arrived and lets a test drive every connection: answer or hold the
// upgrade, send text, binary or raw bytes, close with or without a code, drop the TCP connection, and read what
// the channel wrote, each frame with the time it arrived.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm::test {

using namespace std::chrono_literals;

struct ReceivedFrame {
  std::string data;
  bool text = true;
  std::chrono::steady_clock::time_point at;
};

struct RecordedUpgrade {
  std::string request_line;               // "GET /computer?x=1 HTTP/1.1"
  std::vector<std::string> header_lines;  // "name: value", exactly as received and in order
};

class ServiceConnection {
 public:
  virtual ~ServiceConnection() = default;

  // The upgrade request (valid once next_connection returned the connection).
  virtual const RecordedUpgrade& request() const = 0;
  // For a held upgrade: answer it now.
  virtual void accept() = 0;
  virtual void refuse(int status) = 0;

  virtual void send_text(std::string text) = 0;
  virtual void send_binary(std::string data) = 0;
  // Bytes straight onto the stream after the handshake, for frames no conforming sender writes.
  virtual void send_raw(std::string bytes) = 0;
  // A Close frame; no code sends an empty Close frame.
  virtual void close(std::optional<std::uint16_t> code, std::string reason = {}) = 0;
  // Closes the TCP connection without a Close frame.
  virtual void drop() = 0;
  // Resets the TCP connection: no Close frame, and a reset in place of the orderly end of the stream.
  virtual void reset() = 0;
  // Stops reading the channel's frames once the next one has arrived (the read already waiting takes it), so what
  // the channel writes after that piles up in the socket buffers; resume_reading goes on reading.
  virtual void pause_reading() = 0;
  virtual void resume_reading() = 0;
  // The bytes the channel wrote that wait unread in the service's socket (while reading is paused).
  virtual std::size_t unread_bytes() = 0;

  // The next frame the channel wrote, or nothing when none came within the bound.
  virtual std::optional<ReceivedFrame> next_frame(std::chrono::milliseconds bound = 10s) = 0;
  // Waits until the channel's side of the connection has gone; false when it is still there after the bound.
  virtual bool wait_gone(std::chrono::milliseconds bound = 10s) = 0;
  virtual bool gone() = 0;
  // The code of the Close frame the channel sent, once the service has read one (0 for a Close frame without one).
  virtual std::optional<std::uint16_t> close_code_received() = 0;
};

enum class UpgradeMode { accept, hold, refuse };

struct ServiceOptions {
  UpgradeMode upgrade = UpgradeMode::accept;
  int refuse_status = 401;
  // TLS when set: PEM files of the server's certificate chain and key.
  std::string certificate_file;
  std::string key_file;
  std::string bind_address = "127.0.0.1";

  static ServiceOptions holding() {
    ServiceOptions options;
    options.upgrade = UpgradeMode::hold;
    return options;
  }
  static ServiceOptions refusing(int status) {
    ServiceOptions options;
    options.upgrade = UpgradeMode::refuse;
    options.refuse_status = status;
    return options;
  }
  static ServiceOptions bound_to(std::string address) {
    ServiceOptions options;
    options.bind_address = std::move(address);
    return options;
  }
  static ServiceOptions tls(std::string certificate_file, std::string key_file) {
    ServiceOptions options;
    options.certificate_file = std::move(certificate_file);
    options.key_file = std::move(key_file);
    return options;
  }
};

class TestService {
 public:
  explicit TestService(ServiceOptions options = {});
  ~TestService();
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  std::uint16_t port() const;
  // ws://127.0.0.1:<port><path>, or wss:// for a TLS service; `host` replaces the address.
  std::string url(const std::string& path = "/computer", const std::string& host = "127.0.0.1") const;

  // The next connection whose upgrade request has been read, or nullptr when none came within the bound.
  std::shared_ptr<ServiceConnection> next_connection(std::chrono::milliseconds bound = 10s);
  // TCP connections accepted so far (including ones that never sent a request).
  std::size_t tcp_connections();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qm::test
