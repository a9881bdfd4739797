/*
 * Tests render_relay_page, which builds the login HTML page with the relay config and a state
 * string embedded as JSON lines inside a module script. It also tests escape_json_for_html, which
 * rewrites the text that could close the script or end a script line. inserted_line pulls those
 * embedded lines back out. The tests can then parse them and check that values read back unchanged
 * and in order, and that hostile input adds no tag or raw separator.
 */
#include <gtest/gtest.h>

#include "common/json_text.hpp"
#include "google_login/relay_page.hpp"

namespace {

using qm::google_login::escape_json_for_html;
using qm::google_login::RelayConfig;
using qm::google_login::render_relay_page;

// The two Unicode line and paragraph separators, used both as hostile input and as text that must
// not appear in the page.
const std::string kLineSeparator = "\xE2\x80\xA8";
const std::string kParagraphSeparator = "\xE2\x80\xA9";

// The text of the one line of the page that starts with `prefix`, without the prefix and the closing ";".
std::string inserted_line(const std::string& page, const std::string& prefix) {
  // A leading "\n" is part of the search so the prefix matches only at the start of a line.
  // Problems come back as marker text instead of a failure, so the later EXPECT shows them.
  const auto start = page.find("\n" + prefix);
  if (start == std::string::npos) return "<no line " + prefix + ">";
  // The 1 skips the newline found before the prefix.
  const auto from = start + 1 + prefix.size();
  const auto end = page.find('\n', from);
  std::string line = page.substr(from, end - from);
  // If no newline follows, end is npos and substr takes the rest of the page; the closing ';' is
  // still required.
  if (line.empty() || line.back() != ';') return "<line without ;>";
  line.pop_back();
  return line;
}

TEST(EscapeJsonForHtml, ReplacesOnlyWhatCanEndOrBreakAScript) {
  const std::pair<std::string, std::string> cases[] = {
      {"<", "\\u003c"},
      {">", "\\u003e"},
      {"\"</script>\"", "\"\\u003c/script\\u003e\""},
      {"<!--", "\\u003c!--"},
      {kLineSeparator, "\\u2028"},
      {kParagraphSeparator, "\\u2029"},
      {"a" + kLineSeparator + kParagraphSeparator + "b", "a\\u2028\\u2029b"},
      // Neighbours of the two separators, and everything else, pass unchanged.
      {"\xE2\x80\xA7\xE2\x80\xAA", "\xE2\x80\xA7\xE2\x80\xAA"},
      {"&/\"'\\u003c", "&/\"'\\u003c"},
      {"\xE2\x80", "\xE2\x80"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(escape_json_for_html(in), out);
  }
}

TEST(RelayPage, InsertedValuesReadBackUnchangedAndCannotLeaveTheScript) {
  // One value that combines a closing tag, an opening tag, a quote, a backslash, control
  // characters, both separators, a comment opener and non-ASCII bytes.
  const std::string awkward = std::string("a</script><script>alert(1)</script>\"q\\b\nline\r\t") + kLineSeparator +
                              kParagraphSeparator + "<!--&/\x01\xC3\xA9";
  struct Case {
    RelayConfig config;
    std::string state;
  };
  const Case cases[] = {
      {{"key", "example.firebaseapp.com", "example"}, "0123456789abcdef0123456789abcdef"},
      {{awkward, "d", "p"}, "s"},
      {{"k", awkward, awkward + "2"}, awkward},
      {{"k", "d", "p"}, "\"\\\n<" + kLineSeparator},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    const std::string page = render_relay_page(c.config, c.state);

    const std::string config_line = inserted_line(page, "const CONFIG = ");
    // Parsed with ordered JSON and compared through json_text against an object built in apiKey,
    // authDomain, projectId order, so member order is checked as well as values.
    auto config = qm::parse_ordered_json(config_line);
    ASSERT_TRUE(config) << config_line;
    qm::OrderedJson expected = qm::OrderedJson::object();
    expected["apiKey"] = c.config.api_key;
    expected["authDomain"] = c.config.auth_domain;
    expected["projectId"] = c.config.project_id;
    EXPECT_EQ(qm::json_text(*config), qm::json_text(expected));  // same members, same order

    const std::string state_line = inserted_line(page, "const STATE = ");
    auto state = qm::parse_json(state_line);
    ASSERT_TRUE(state && state->is_string()) << state_line;
    EXPECT_EQ(state->get<std::string>(), c.state);

    // The only closing tag is the page's own, and no inserted separator can end a line of script.
    EXPECT_EQ(page.find("</script>"), page.rfind("</script>"));
    EXPECT_EQ(page.find(kLineSeparator), std::string::npos);
    EXPECT_EQ(page.find(kParagraphSeparator), std::string::npos);
    // The page opens its script with a type attribute, so a bare "<script>" could only come from
    // inserted text.
    EXPECT_EQ(page.find("<script>"), std::string::npos);
  }
}

TEST(RelayPage, InsertedTextIsCompactJsonWithStandardEscapes) {
  const std::string page = render_relay_page({"k</script>", "d\"\\", "p\n\x01"}, "s\u00e9<");
  EXPECT_EQ(inserted_line(page, "const CONFIG = "),
            R"({"apiKey":"k\u003c/script\u003e","authDomain":"d\"\\","projectId":"p\n\u0001"})");
  EXPECT_EQ(inserted_line(page, "const STATE = "), "\"s\u00e9\\u003c\"");
}

TEST(RelayPage, BuiltTheSameEachTimeAndOnlyFromItsInputs) {
  const RelayConfig config{"k", "d", "p"};
  // Equal inputs give identical pages, and a change to the state or to one config field changes
  // the page.
  EXPECT_EQ(render_relay_page(config, "s"), render_relay_page(config, "s"));
  EXPECT_NE(render_relay_page(config, "s"), render_relay_page(config, "t"));
  EXPECT_NE(render_relay_page(config, "s"), render_relay_page({"k", "d", "q"}, "s"));
}

TEST(RelayPage, FixedTexts) {
  const std::string page = render_relay_page({"k", "d", "p"}, "s");
  EXPECT_TRUE(page.starts_with("<!doctype html>\n<html lang=\"pt-BR\">\n"));
  EXPECT_TRUE(page.ends_with("</script>\n</body>\n</html>\n"));
  // Each fragment only has to appear somewhere; their order is not checked.
  const char* fragments[] = {
      "<meta charset=\"utf-8\">",
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
      "<title>Quillmora — entrada com Google</title>",
      "body { margin: 0; min-height: 100vh; display: grid; place-items: center; background: #0b1220; color: #e8eefc; "
      "font: 16px/1.5 system-ui, sans-serif; }",
      "main { text-align: center; padding: 2rem; max-width: 28rem; }",
      "h1 { font-size: 1.1rem; letter-spacing: 0.08em; text-transform: uppercase; color: #7fa8ff; margin-bottom: "
      "0.75rem; }",
      "<main>\n<h1>Quillmora</h1>\n<p id=\"msg\">Abrindo o Google…</p>\n</main>\n<script type=\"module\">\n"
      "const CONFIG = ",
      "\"https://www.gstatic.com/firebasejs/12.11.0/\"",
      "\"firebase-app.js\"",
      "\"firebase-auth.js\"",
      "\"Confirmando a entrada no Quillmora…\"",
      "\"Tudo certo. Pode voltar ao Quillmora.\"",
      "\"Não foi possível completar a entrada. Volte ao Quillmora e tente de novo.\"",
      "\"A entrada com Google não completou neste navegador. Volte ao Quillmora e use e-mail e senha — nada foi "
      "bloqueado.\"",
      "setCustomParameters({ prompt: \"select_account\" })",
      "GoogleAuthProvider.credentialFromResult(result)",
  };
  for (const char* fragment : fragments) EXPECT_NE(page.find(fragment), std::string::npos) << fragment;
  // The relay must receive the Google credential's ID token; a Firebase ID token cannot sign the program in.
  EXPECT_EQ(page.find("getIdToken"), std::string::npos);
}

}  // namespace
