/*
 * Tests the pure parts of the page bridge without a web view. It covers page addresses, which URIs
 * count as the app's own documents or allowed navigations, per-page secrets and their comparison,
 * and the injected bridge script. It also checks message parsing with its size and nesting limits,
 * the checks on values posted before they become text, the BridgePage secret lifecycle, and the
 * reply envelopes. Each test is table-driven or a short sequence against a single free function or
 * a single BridgePage object.
 */
#include <gtest/gtest.h>

#include <set>
#include <variant>

#include "shell/bridge_protocol.hpp"

namespace {

using namespace qm::shell;

TEST(BridgeProtocol, PageAddresses) {
  // A page name is joined to the app origin with exactly one slash, with or without a leading one.
  EXPECT_EQ(app_page_uri("login.html"), "quillmora://localhost/login.html");
  EXPECT_EQ(app_page_uri("/gate.html"), "quillmora://localhost/gate.html");
}

// Only the exact scheme and host with a path count as the app's own document; a port, a longer
// host or an upper-case scheme is refused. Navigation is wider: the bare origin, about:blank,
// about:srcdoc and blobs created by the app origin are allowed, while other about: pages, foreign
// blobs, data: and javascript: are not.
TEST(BridgeProtocol, OwnDocumentsAndNavigations) {
  const struct {
    const char* uri;
    bool document;
    bool navigation;
  } cases[] = {
      {"quillmora://localhost/login.html", true, true},
      {"quillmora://localhost/", true, true},
      {"quillmora://localhost", false, true},
      {"quillmora://localhost.evil.example/login.html", false, false},
      {"quillmora://localhost:8080/login.html", false, false},
      {"quillmora://other/login.html", false, false},
      {"QUILLMORA://localhost/login.html", false, false},
      {"https://localhost/login.html", false, false},
      {"http://localhost:1430/", false, false},
      {"file:///etc/passwd", false, false},
      {"about:blank", false, true},
      {"about:srcdoc", false, true},
      {"about:config", false, false},
      {"blob:quillmora://localhost/6f1c2d9e-0000-4000-8000-000000000000", false, true},
      {"blob:https://example.com/6f1c2d9e-0000-4000-8000-000000000000", false, false},
      {"blob:quillmora://localhost", false, false},
      {"data:text/html,<p>x</p>", false, false},
      {"javascript:alert(1)", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_app_document(c.uri), c.document) << c.uri;
    EXPECT_EQ(is_allowed_navigation(c.uri), c.navigation) << c.uri;
  }
}

TEST(BridgeProtocol, SecretsAreFreshHex) {
  std::set<std::string> seen;
  // 64 secrets must each be 32 lower-case hex characters, and the set must end with 64 entries, so
  // none of them repeats.
  for (int i = 0; i < 64; ++i) {
    const std::string secret = new_page_secret();
    ASSERT_EQ(secret.size(), 32u);
    EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos) << secret;
    seen.insert(secret);
  }
  EXPECT_EQ(seen.size(), 64u);
}

// Matching is exact and case-sensitive. An empty expected secret matches nothing, not even an
// empty one sent.
TEST(BridgeProtocol, SecretComparison) {
  const std::string good = "0123456789abcdef0123456789abcdef";
  const struct {
    std::string sent;
    std::string expected;
    bool match;
  } cases[] = {
      {good, good, true},
      {good.substr(0, 31), good, false},
      {good + "0", good, false},
      {"1123456789abcdef0123456789abcdef", good, false},
      {"0123456789ABCDEF0123456789ABCDEF", good, false},
      {"", good, false},
      {"", "", false},  // no secret installed yet: nothing passes
  };
  for (const auto& c : cases) EXPECT_EQ(secret_matches(c.sent, c.expected), c.match) << c.sent;
}

TEST(BridgeProtocol, ScriptCarriesLabelAndSecretAsLiterals) {
  // The label holds a quote, a closing script tag and a newline. The expected substring shows the
  // quote and the newline escaped as a string literal while the tag text stays as written.
  const std::string script = bridge_script("ga\"te</script>\n", "00ff");
  EXPECT_NE(script.find("label: \"ga\\\"te</script>\\n\""), std::string::npos) << script;
  EXPECT_NE(script.find("secret: \"00ff\""), std::string::npos);
  EXPECT_NE(script.find("Object.freeze"), std::string::npos);
  EXPECT_NE(script.find("writable: false, configurable: false"), std::string::npos);
}

// The secret is optional, and a secret that is not a string reads as empty. A missing payload
// becomes an empty object. A "bytes" string replaces the payload with its base64 decoding, and a
// malformed or non-string "bytes" gives empty bytes. A null "bytes" leaves the payload in use. cmd
// must be a non-empty string, and the whole text must be a complete JSON object.
TEST(BridgeProtocol, MessageParsing) {
  using qm::Json;
  using qm::app::Bytes;
  const struct {
    const char* text;
    bool ok;
    const char* cmd;
    const char* secret;
    std::variant<Json, Bytes> payload;
  } cases[] = {
      {R"({"secret":"s","cmd":"meetings_list","payload":{"a":1}})", true, "meetings_list", "s", Json{{"a", 1}}},
      {R"({"cmd":"x"})", true, "x", "", Json::object()},
      {R"({"secret":"s","cmd":"x","payload":null})", true, "x", "s", Json(nullptr)},
      {R"({"secret":7,"cmd":"x","payload":[1]})", true, "x", "", Json::array({1})},
      {R"({"cmd":"x","payload":null,"bytes":"AAEC/w=="})", true, "x", "", Bytes{0, 1, 2, 255}},
      {R"({"cmd":"x","payload":null,"bytes":"not base64!"})", true, "x", "", Bytes{}},
      {R"({"cmd":"x","bytes":42})", true, "x", "", Bytes{}},
      {R"({"cmd":"x","bytes":null,"payload":{}})", true, "x", "", Json::object()},
      {R"({"cmd":""})", false, "", "", Json()},
      {R"({"cmd":5})", false, "", "", Json()},
      {R"({"secret":"s"})", false, "", "", Json()},
      {R"(["cmd","x"])", false, "", "", Json()},
      {R"("text")", false, "", "", Json()},
      {"{\"cmd\":\"x\"", false, "", "", Json()},
      {"", false, "", "", Json()},
  };
  for (const auto& c : cases) {
    auto parsed = parse_bridge_message(c.text);
    // ASSERT stops the test here, so a case whose outcome is wrong never reaches the field reads
    // below.
    ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->cmd, c.cmd) << c.text;
    EXPECT_EQ(parsed->secret, c.secret) << c.text;
    EXPECT_EQ(take_payload(*parsed), c.payload) << c.text;
  }
}

TEST(BridgeProtocol, RefusedMessagesSayWhatIsWrong) {
  // Builds levels opening brackets followed by as many closing ones; for example, nested(2) is
  // "[[]]", two levels deep.
  auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const struct {
    std::string text;
    std::string error;  // empty: accepted
  } cases[] = {
      // The message that once ended the program: no secret, an unknown command, 100,000 levels of arrays.
      {R"({"cmd":"nope","payload":)" + nested(100000) + "}",
       "invalid bridge message: arrays and objects nest deeper than 128 levels"},
      {R"({"cmd":"x","payload":)" + nested(kMaxBridgeNesting - 1) + "}", ""},
      {R"({"cmd":"x","payload":)" + nested(kMaxBridgeNesting) + "}",
       "invalid bridge message: arrays and objects nest deeper than 128 levels"},
      {R"({"cmd":"x","payload":")" + std::string(kMaxBridgeMessageBytes, 'a') + "\"}",
       "invalid bridge message: larger than 16777216 bytes"},
      {R"({"cmd":"x","payload":")" + std::string(kMaxBridgeMessageBytes - 24, 'a') + "\"}", ""},
      // What JSON.stringify makes of a string holding half of a surrogate pair.
      {R"({"cmd":"x","payload":{"title":"\ud83d"}})",
       "invalid bridge message: not valid JSON at byte 38: invalid string: surrogate U+D800..U+DBFF must be "
       "followed by U+DC00..U+DFFF"},
      {"not json", "invalid bridge message: not valid JSON at byte 2: invalid literal"},
      {R"(["cmd","x"])", "invalid bridge message: not a JSON object"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_bridge_message(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(parsed) << c.text.size() << ": " << parsed.error();
    } else {
      ASSERT_FALSE(parsed) << c.text.substr(0, 60);
      EXPECT_EQ(parsed.error(), c.error) << c.text.substr(0, 60);
    }
  }
}

// A posted value is refused before any text is built from it when it is not a string, when its
// UTF-16 length exceeds kMaxBridgeMessageBytes (the limit itself passes), or when it holds an
// unpaired surrogate.
TEST(BridgeProtocol, PostedValuesAreCheckedBeforeTheyBecomeText) {
  const struct {
    PostedValue posted;
    std::string error;  // empty: accepted
  } cases[] = {
      {{true, 20, false}, ""},
      {{true, kMaxBridgeMessageBytes, false}, ""},
      {{true, kMaxBridgeMessageBytes + 1, false}, "invalid bridge message: larger than 16777216 bytes"},
      {{true, 20, true}, "invalid bridge message: the text holds an unpaired UTF-16 surrogate, which is not Unicode"},
      {{false, 0, false}, "invalid bridge message: not a string of JSON text"},
  };
  for (const auto& c : cases) {
    auto checked = check_posted_value(c.posted);
    EXPECT_EQ(checked ? std::string() : checked.error(), c.error) << c.posted.utf16_length;
  }
}

TEST(BridgeProtocol, ThePageOnScreenKeepsItsSecretUntilANewDocumentCommits) {
  // secret() reports the secret of the document on screen, which changes only when load_committed
  // runs, never when load_started runs.
  BridgePage page;
  EXPECT_EQ(page.secret(), "");
  const std::string first = page.load_started();
  EXPECT_EQ(page.secret(), "");  // nothing is on screen yet
  page.load_committed("quillmora://localhost/login.html");
  EXPECT_EQ(page.secret(), first);
  EXPECT_EQ(page.uri(), "quillmora://localhost/login.html");

  // A load that turns into a download (or is stopped) never commits: the page keeps its secret and address.
  const std::string abandoned = page.load_started();
  EXPECT_NE(abandoned, first);
  EXPECT_EQ(page.secret(), first);
  EXPECT_EQ(page.uri(), "quillmora://localhost/login.html");

  // The next load that commits brings the secret injected for it, never the abandoned one.
  const std::string second = page.load_started();
  page.load_committed("quillmora://localhost/index.html");
  EXPECT_EQ(page.secret(), second);
  EXPECT_EQ(page.uri(), "quillmora://localhost/index.html");
  // A second commit with no new load_started keeps the current secret.
  page.load_committed("quillmora://localhost/index.html");
  EXPECT_EQ(page.secret(), second);
}

TEST(BridgeProtocol, Envelopes) {
  // A successful reply places the text under "value", and empty text becomes null. A failure
  // places the text under "error", so the JSON string "\"no\"" appears there as "no".
  EXPECT_EQ(reply_envelope(true, "[1,2]"), R"({"ok":true,"value":[1,2]})");
  EXPECT_EQ(reply_envelope(true, ""), R"({"ok":true,"value":null})");
  EXPECT_EQ(reply_envelope(false, "\"no\""), R"({"ok":false,"error":"no"})");
  EXPECT_EQ(not_found_text("nope"), "Command nope not found");
  EXPECT_EQ(not_implemented_text("plugin:tray|new"), "Command plugin:tray|new not implemented on this platform");
}

}  // namespace
