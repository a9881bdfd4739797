#pragma once
// The page bridge's wire format and the origin and secret rules that guard it (docs/bridge.md).
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "app/invocation.hpp"

namespace qm::shell {

inline constexpr std::string_view kBridgeHandlerName = "quillmora";
inline constexpr std::string_view kAppScheme = "quillmora";
inline constexpr std::string_view kAppOrigin = "quillmora://localhost";

// The page module's receiver, called with one argument `message` passed as data, never spliced into the source.
inline constexpr std::string_view kReceiveFunctionBody =
    "window.__QUILLMORA_RECEIVE__ && window.__QUILLMORA_RECEIVE__(message)";

// "login.html" → "quillmora://localhost/login.html".
std::string app_page_uri(std::string_view page);

// True for a document served from our own pages; only such documents may use the bridge.
bool is_app_document(std::string_view uri);

// True for the navigations a window may make: our own pages, object URLs they made, and the empty documents
// frames start with.
bool is_allowed_navigation(std::string_view uri);

// 32 lower-case hex digits from the system's random source, made anew for every page load.
std::string new_page_secret();

// Compares without an early exit; an empty expected secret matches nothing.
bool secret_matches(std::string_view sent, std::string_view expected);

// The document-start script of the top frame: the frozen `window.__QUILLMORA__ = {label, secret}`.
std::string bridge_script(std::string_view label, std::string_view secret);

struct BridgeMessage {
  std::string secret;  // empty when the page sent none
  std::string cmd;
  app::Payload payload;
};

// Reads `{secret, cmd, payload, bytes?}`. `bytes` (standard base64) makes the payload raw bytes; text that does
// not decode gives an empty byte payload. An absent payload is an empty object.
Result<BridgeMessage> parse_bridge_message(std::string_view text);

// The JSON text every call resolves with: {"ok":true,"value":…} or {"ok":false,"error":…}.
std::string reply_envelope(bool ok, std::string_view json_value_text);

std::string not_found_text(std::string_view command);
std::string not_implemented_text(std::string_view command);

}  // namespace qm::shell
