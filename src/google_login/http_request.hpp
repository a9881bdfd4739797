#pragma once
// How the relay reads the head of one request and words its responses. Pure text work, no sockets.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::google_login {

inline constexpr std::size_t kHeadLimit = 8192;    // bytes held before another head byte may be read
inline constexpr std::size_t kBodyLimit = 16384;   // largest declared body the relay reads

// An unsigned decimal, optionally after "+", that fits 64 bits; nothing for anything else.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

struct RequestHead {
  std::string method;
  std::string target;
  std::uint64_t content_length = 0;
  std::vector<std::string> hosts;  // the value of every Host line, in order, trimmed
};

// Reads a head whose bytes end with CR LF CR LF. Nothing when the request line lacks a method or a target.
// The body length is the first line named "content-length" (any ASCII case, no space before the colon) whose value
// is a valid number; lines with invalid values are passed over; with none the length is 0.
std::optional<RequestHead> parse_request_head(std::string_view raw_head);

// True when the request names exactly this relay: a single Host of "localhost:<port>" or "127.0.0.1:<port>",
// the host part in any ASCII case. Anything else may come from a page whose name was pointed at loopback.
bool host_names_relay(const std::vector<std::string>& hosts, std::uint16_t port);

// Whether a and b hold the same bytes; a near miss takes as long to find as a far one, so the state cannot be
// guessed byte by byte from response times.
bool same_bytes(std::string_view a, std::string_view b);

// The head of a response whose body has `body_length` bytes; nothing in it ever lets the browser keep or reuse it.
std::string http_response_head(std::string_view status, std::string_view content_type, std::size_t body_length);

}  // namespace qm::google_login
