/*
 * Builds and checks what crosses the page bridge: the addresses of the program's own pages, the
 * per-load secret and the script that hands it to a page, and the JSON messages pages post.
 * parse_bridge_message keeps the whole object as the body, so take_payload can later move the
 * arguments out of it.
 */
#include "shell/bridge_protocol.hpp"

#include <sys/random.h>

#include <array>
#include <cstdint>

#include "common/bounded_json.hpp"
#include "common/hashing.hpp"

namespace qm::shell {

std::string app_page_uri(std::string_view page) {
  while (page.starts_with('/')) page.remove_prefix(1);
  return std::string(kAppOrigin) + "/" + std::string(page);
}

bool is_app_document(std::string_view uri) {
  return uri.size() > kAppOrigin.size() && uri.starts_with(kAppOrigin) && uri[kAppOrigin.size()] == '/';
}

bool is_allowed_navigation(std::string_view uri) {
  // Object URLs our pages make (file exports through <a download>) are ours too.
  if (uri.starts_with("blob:")) return is_app_document(uri.substr(5));
  // The bare origin is a permitted navigation even though is_app_document refuses it, so such a
  // document can never use the bridge.
  return is_app_document(uri) || uri == kAppOrigin || uri == "about:blank" || uri == "about:srcdoc";
}

std::string new_page_secret() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t done = 0;
  // getrandom may fill fewer bytes than asked or fail, so the loop keeps going until all 16 are
  // filled; to_hex turns them into 32 digits.
  while (done < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  return to_hex(bytes);
}

bool secret_matches(std::string_view sent, std::string_view expected) {
  if (expected.empty() || sent.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < sent.size(); ++i)
    difference |= static_cast<unsigned char>(sent[i] ^ expected[i]);
  return difference == 0;
}

std::string bridge_script(std::string_view label, std::string_view secret) {
  // Label and secret enter the script only as JSON string literals, so a quote in either cannot
  // break out. The property cannot be rewritten or redefined by page scripts.
  return "(() => {\n"
         "  const bridge = Object.freeze({ label: " + json_string_literal(label) +
         ", secret: " + json_string_literal(secret) + " });\n"
         "  Object.defineProperty(window, \"__QUILLMORA__\", "
         "{ value: bridge, writable: false, configurable: false, enumerable: false });\n"
         "})();\n";
}

namespace {

std::string too_large_text() {
  return "invalid bridge message: larger than " + std::to_string(kMaxBridgeMessageBytes) + " bytes";
}

}  // namespace

Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  if (text.size() > kMaxBridgeMessageBytes) return fail(too_large_text());
  auto parsed = parse_bounded_json(text, kMaxBridgeNesting);
  if (!parsed) return fail("invalid bridge message: " + parsed.error());
  if (!parsed->is_object()) return fail("invalid bridge message: not a JSON object");
  auto cmd = parsed->find("cmd");
  if (cmd == parsed->end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return fail("invalid bridge message: `cmd` must be a non-empty string");

  BridgeMessage out;
  out.cmd = std::move(cmd->get_ref<std::string&>());
  // A secret that is not a string is treated as absent, and an empty secret never matches.
  if (auto secret = parsed->find("secret"); secret != parsed->end() && secret->is_string())
    out.secret = std::move(secret->get_ref<std::string&>());
  out.body = std::move(*parsed);
  return out;
}

Status check_posted_value(const PostedValue& posted) {
  if (!posted.is_string) return fail("invalid bridge message: not a string of JSON text");
  if (posted.utf16_length > kMaxBridgeMessageBytes) return fail(too_large_text());
  if (posted.unpaired_surrogate)
    return fail("invalid bridge message: the text holds an unpaired UTF-16 surrogate, which is not Unicode");
  return {};
}

app::Payload take_payload(BridgeMessage& message) {
  Json& body = message.body;
  auto bytes = body.find("bytes");
  // A non-null "bytes" field wins over "payload". A non-string or undecodable one gives empty
  // Bytes rather than an error.
  if (bytes != body.end() && !bytes->is_null()) {
    std::optional<std::vector<std::uint8_t>> decoded;
    if (bytes->is_string()) decoded = base64_decode(bytes->get_ref<const std::string&>());
    return decoded ? app::Bytes(std::move(*decoded)) : app::Bytes();
  }
  if (auto payload = body.find("payload"); payload != body.end()) return std::move(*payload);
  return Json::object();
}

std::string reply_envelope(bool ok, std::string_view json_value_text) {
  std::string out = ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":";
  // The text is spliced in unquoted, so it must already be JSON; empty text becomes null, e.g.
  // {"ok":true,"value":null}.
  out += json_value_text.empty() ? std::string_view("null") : json_value_text;
  out += '}';
  return out;
}

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

std::string not_implemented_text(std::string_view command) {
  return "Command " + std::string(command) + " not implemented on this platform";
}

}  // namespace qm::shell
