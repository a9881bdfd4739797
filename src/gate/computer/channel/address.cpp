#include "gate/computer/channel/address.hpp"

#include "common/utf8.hpp"

#include <boost/url/src.hpp>  // Boost.URL without its compiled library: this is its one translation unit

#include <algorithm>
#include <charconv>

namespace qm::computer::channel {
namespace {

namespace urls = boost::urls;

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool is_loopback_v4(const urls::ipv4_address& address) { return (address.to_uint() >> 24) == 127; }

bool is_loopback_v6(const urls::ipv6_address& address) {
  if (address.is_loopback()) return true;
  // ::ffff:127.x.y.z is the IPv4 loopback spelt as IPv6.
  return address.is_v4_mapped() && address.to_bytes()[12] == 127;
}

RequestError handshake_error(std::string text) { return {RequestFailure::handshake, std::move(text)}; }
RequestError connect_error(std::string text) { return {RequestFailure::connect, std::move(text)}; }

}  // namespace

bool is_valid_header_value(std::string_view value) {
  return std::ranges::none_of(value, [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

bool is_loopback_name(std::string_view host) {
  return equals_ignoring_case(host, "localhost") || equals_ignoring_case(host, "localhost.");
}

std::string cut_to_code_points(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) end += utf8::decode_at(text, end).length;
  return std::string(text.substr(0, end));
}

std::expected<UpgradeRequest, RequestError> build_upgrade_request(const ChannelConfig& config) {
  // The address itself is never quoted back: a page may have put a secret in its query.
  auto parsed = urls::parse_uri_reference(config.url);
  if (!parsed) return std::unexpected(handshake_error("the address is not a valid URI"));
  const urls::url_view& url = *parsed;
  if (url.has_userinfo())
    return std::unexpected(handshake_error("the address carries user information, which is never sent"));

  std::vector<std::pair<std::string, std::string>> extra;
  if (!config.token.empty()) {
    if (!is_valid_header_value(config.token))
      return std::unexpected(handshake_error("the token holds a character that a header may not carry"));
    extra.emplace_back("authorization", "Bearer " + config.token);
  }
  const std::pair<const std::optional<std::string>*, const char*> ids[] = {
      {&config.dev_user_id, "x-dev-user-id"}, {&config.dev_organization_id, "x-dev-organization-id"}};
  for (auto [value, name] : ids) {
    if (!*value || (*value)->empty()) continue;
    if (!is_valid_header_value(**value))
      return std::unexpected(handshake_error(std::string("the ") + name +
                                             " value holds a character that a header may not carry"));
    extra.emplace_back(name, **value);
  }

  UpgradeRequest request;
  if (!url.has_scheme()) return std::unexpected(connect_error("the address names no scheme (ws or wss)"));
  if (url.scheme_id() == urls::scheme::ws) request.tls = false;
  else if (url.scheme_id() == urls::scheme::wss) request.tls = true;
  else return std::unexpected(connect_error("unsupported scheme: only ws and wss are accepted"));

  if (!url.has_authority() || url.encoded_host().empty())
    return std::unexpected(connect_error("the address has no host"));

  bool loopback = false;
  switch (url.host_type()) {
    case urls::host_type::ipv4:
      request.host = std::string(url.encoded_host());
      request.host_is_address = true;
      loopback = is_loopback_v4(url.host_ipv4_address());
      break;
    case urls::host_type::ipv6:
      request.host = std::string(url.encoded_host_address());
      request.host_is_address = true;
      loopback = is_loopback_v6(url.host_ipv6_address());
      break;
    case urls::host_type::name:
      request.host = url.host_address();
      if (!is_valid_header_value(request.host) || request.host.find_first_of(" /") != std::string::npos)
        return std::unexpected(connect_error("the host name is not valid"));
      loopback = is_loopback_name(request.host);
      break;
    default: return std::unexpected(connect_error("unsupported kind of host"));
  }

  std::string_view port_text = url.has_port() ? std::string_view(url.port()) : std::string_view();
  if (port_text.empty()) {
    request.port = request.tls ? 443 : 80;
  } else {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || value == 0 || value > 65535)
      return std::unexpected(connect_error("the port is not valid"));
    request.port = static_cast<std::uint16_t>(value);
  }

  // A bearer token never travels in clear text: plain ws:// is only for a service on this machine.
  if (!request.tls) {
    if (!loopback) return std::unexpected(connect_error("ws:// is accepted only for a loopback host; use wss://"));
    request.loopback_only = true;
  }

  // The host as written (brackets kept for IPv6), with the port only when the address gave one.
  std::string host_header(url.encoded_host());
  if (!port_text.empty()) host_header += ":" + std::string(port_text);

  request.target = std::string(url.encoded_path());
  if (request.target.empty()) request.target = "/";
  if (url.has_query()) request.target += "?" + std::string(url.encoded_query());

  request.fields = {{"host", host_header},
                    {"connection", "Upgrade"},
                    {"upgrade", "websocket"},
                    {"sec-websocket-version", "13"},
                    {"sec-websocket-key", ""}};
  for (auto& field : extra) request.fields.push_back(std::move(field));
  return request;
}

}  // namespace qm::computer::channel
