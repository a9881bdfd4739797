#pragma once
// From the page's address and credentials to the upgrade request the channel sends, refusing what must not go on
// the wire: an address that is no URI, user information in it, header values with control characters, plain ws://
// to anything but this machine.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gate/computer/channel/channel.hpp"

namespace qm::computer::channel {

struct UpgradeRequest {
  bool tls = false;
  std::string host;         // for name resolution and the certificate check: decoded, IPv6 without brackets
  bool host_is_address = false;
  std::uint16_t port = 0;
  std::string target;       // path and query as written; "/" when the path is empty
  bool loopback_only = false;
  // Every header in the order sent, names in lower case. The key's value is a placeholder: the WebSocket client
  // makes a fresh one for each handshake.
  std::vector<std::pair<std::string, std::string>> fields;
};

// Which reason prefix a refusal takes: the request could not be built ("handshake: "), or it cannot be sent to
// that address ("connect: ").
enum class RequestFailure { handshake, connect };
struct RequestError {
  RequestFailure kind;
  std::string text;  // without the prefix; never holds the address, a token or an id
};

std::expected<UpgradeRequest, RequestError> build_upgrade_request(const ChannelConfig& config);

// A header value may hold any byte but the control characters (horizontal tab allowed).
bool is_valid_header_value(std::string_view value);

bool is_loopback_name(std::string_view host);

// The first `count` characters of UTF-8 text, never ending inside a character.
std::string cut_to_code_points(std::string_view text, std::size_t count);

}  // namespace qm::computer::channel
