#pragma once
// The page bridge's wire format and the origin and secret rules that guard it (docs/bridge.md).
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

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

// The document on screen in one web view, as the bridge knows it: its address and its secret. A load gets its
// secret when it starts (the script that carries it must be in place before the new document exists), but the
// document on screen keeps its own until the new one commits: a load that never commits (turned into a
// download, stopped, failed) leaves the page as it was, still answered.
class BridgePage {
 public:
  // A load started: the secret made for its document, to inject.
  const std::string& load_started() {
    pending_secret_ = new_page_secret();
    return pending_secret_;
  }
  // The started load committed at `uri`: its document is now the one on screen. Without a started load the
  // secret stays (the document was given the one injected last).
  void load_committed(std::string_view uri) {
    if (!pending_secret_.empty()) secret_ = std::exchange(pending_secret_, {});
    uri_ = uri;
  }
  // Empty before the first commit, which no secret and no address match.
  const std::string& secret() const { return secret_; }
  const std::string& uri() const { return uri_; }

 private:
  std::string secret_;
  std::string uri_;
  std::string pending_secret_;
};

// Compares without an early exit; an empty expected secret matches nothing.
bool secret_matches(std::string_view sent, std::string_view expected);

// The document-start script of the top frame: the frozen `window.__QUILLMORA__ = {label, secret}`.
std::string bridge_script(std::string_view label, std::string_view secret);

// A page message is refused before it is parsed when it is larger or nests deeper than this. Program commands
// take small argument objects; the limits leave ample room and keep a hostile message from costing more than one
// read of its text.
inline constexpr std::size_t kMaxBridgeMessageBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxBridgeNesting = 128;  // the message object itself counts as one

struct BridgeMessage {
  std::string secret;  // empty when the page sent none
  std::string cmd;
  Json body;           // the whole message; its payload stays in it until the call is let through
};

// Reads `{secret, cmd, payload, bytes?}` after checking its size and nesting; the error says what is wrong.
Result<BridgeMessage> parse_bridge_message(std::string_view text);

// What the page posted, measured before it is turned into UTF-8 text: whether it is a string, its length in
// UTF-16 units and whether it holds an unpaired surrogate (which need only be looked for when the length is
// within the limit). The engine stops converting a string at an unpaired surrogate, so such a string is refused
// whole rather than read cut short; one that cannot fit the size limit (a UTF-16 unit never takes less than a
// byte of UTF-8) is refused before it is converted at all.
struct PostedValue {
  bool is_string = false;
  std::size_t utf16_length = 0;
  bool unpaired_surrogate = false;
};
Status check_posted_value(const PostedValue& posted);

// The call's arguments, moved out of the message. `bytes` (standard base64) makes them raw bytes; text that
// does not decode gives no bytes. An absent payload is an empty object.
app::Payload take_payload(BridgeMessage& message);

// The JSON text every call resolves with: {"ok":true,"value":…} or {"ok":false,"error":…}.
std::string reply_envelope(bool ok, std::string_view json_value_text);

std::string not_found_text(std::string_view command);
std::string not_implemented_text(std::string_view command);

}  // namespace qm::shell
