#pragma once
// A deliberately plain HTTP client on real loopback sockets, able to misbehave the ways the relay must survive:
// odd framing, pauses, half-closes, stalls.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/fd.hpp"

namespace qm::test {

// One part of what the client sends; it may wait first, and may end its sending side afterwards.
struct Chunk {
  std::string bytes;
  std::chrono::milliseconds pause_before{0};
  bool then_half_close = false;
};

struct Received {
  std::string bytes;   // everything the relay sent
  bool ended = false;  // the relay closed or reset the connection before our limit
};

// A connection to 127.0.0.1:port, or an invalid descriptor with errno set.
UniqueFd connect_loopback(std::uint16_t port);
// True only when the port actively refuses (nothing is listening there any more).
bool refuses_connections(std::uint16_t port);

// Sends the chunks, then reads until the relay ends the connection or `limit` passes.
Received converse(std::uint16_t port, const std::vector<Chunk>& chunks,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));

// A request with "Host: localhost:<port>" and a correct Content-Length, plus any extra header lines.
std::string http_request(const std::string& method, const std::string& target, std::uint16_t port,
                         const std::string& body = "", const std::string& extra_headers = "");

// The first line of a response ("" when nothing came), its header block and its body.
std::string status_line(const std::string& response);
std::string body_of(const std::string& response);

}  // namespace qm::test
