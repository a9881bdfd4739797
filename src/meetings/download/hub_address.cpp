/*
 * A configured hub URL becomes a base of scheme and authority. Plain http is refused unless the
 * host is loopback. The listing and file URLs are that base plus fixed paths, and the file's
 * listed path is percent-encoded byte by byte, with "/" kept so that segments stay segments.
 */
#include "meetings/download/hub_address.hpp"

#include <array>

namespace qm::meetings {
namespace {

bool is_loopback_host(std::string_view authority) {
  // The authority ends at the port; an IPv6 literal keeps its brackets.
  std::string_view host = authority;
  if (host.starts_with('[')) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    host = host.substr(0, close + 1);
    return host == "[::1]";
  }
  if (auto colon = host.find(':'); colon != std::string_view::npos) host = host.substr(0, colon);
  return host == "127.0.0.1" || host == "localhost";
}

// The RFC 3986 unreserved characters and sub-delimiters, plus ":" and "@": everything a path
// segment may hold unencoded.
bool keeps_in_segment(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
    case ':': case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string_view default_model_hub_url() { return QM_MODEL_HUB_URL; }

Result<HubAddress> parse_hub_address(std::string_view given) {
  // Every refusal shows the address as it was given, before trailing slashes are stripped.
  auto refuse = [&] { return fail("endereço do hub recusado: " + std::string(given)); };
  std::string_view url = given;
  while (url.ends_with('/')) url.remove_suffix(1);
  HubAddress hub;
  std::string_view authority;
  if (url.starts_with("https://")) {
    authority = url.substr(8);
  } else if (url.starts_with("http://")) {
    authority = url.substr(7);
    if (!is_loopback_host(authority)) return refuse();
    hub.plain_http = true;
  } else {
    return refuse();
  }
  // A base is a host and port only: a path, query, user part or blank would change what the fixed paths mean.
  if (authority.empty() || authority.find_first_of("/?#@ \t\r\n\\") != std::string_view::npos) return refuse();
  // The base keeps its scheme, so every URL built from it uses the accepted one.
  hub.base = std::string(url);
  return hub;
}

std::string encode_url_path(std::string_view path) {
  static constexpr std::array<char, 16> hex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                               '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '/' || keeps_in_segment(c)) {
      out += ch;
    } else {
      out += '%';
      // High nibble first: a space (0x20) becomes "%20", and byte 0xC3 becomes "%C3".
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out;
}

std::string listing_url(const HubAddress& hub, const ModelIdentity& identity) {
  return hub.base + "/api/models/" + identity.repository + "/tree/" + identity.revision;
}

std::string file_url(const HubAddress& hub, const ModelIdentity& identity, std::string_view listed_path) {
  return hub.base + "/" + identity.repository + "/resolve/" + identity.revision + "/" + encode_url_path(listed_path);
}

}  // namespace qm::meetings
