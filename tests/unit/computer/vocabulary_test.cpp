// The small rules everything else leans on: the key vocabulary, white space and blank texts, values inside
// messages, the fixed refusals, and the error codes on the wire.
#include <gtest/gtest.h>

#include <set>

#include "common/utf8.hpp"
#include "gate/computer/input.hpp"
#include "gate/computer/text_rules.hpp"
#include "gate/computer/tool_error.hpp"

namespace qm::computer {
namespace {

// Names lose Unicode white space at both ends (ideographic space and newline included), are
// lower-cased, and have spaces, hyphens and underscores removed. That is how "E s c" and
// "ARROW-UP" match. A tab inside a name is not removed, so "arrow\tup" fails.
TEST(KeyVocabulary, NamesAreTrimmedLowerCasedAndFreedOfSpacesHyphensAndUnderscores) {
  const std::pair<std::string_view, std::optional<std::uint16_t>> cases[] = {
      {" Enter ", 36},     {"return", 36},     {"ARROW-UP", 126},  {"arrow_left", 123}, {"E s c", 53},
      {"A", 0},            {"c", 8},           {"V", 9},           {"x", 7},            {"Z", 6},
      {"\u3000tab\n", 48}, {"escape", 53},     {"Down", 125},      {"arrowright", 124}, {"b", std::nullopt},
      {"ctrl", std::nullopt}, {"pagedown", std::nullopt}, {"arrowupp", std::nullopt}, {"", std::nullopt},
      {"arrow\tup", std::nullopt}, {"F5", std::nullopt},
  };
  for (const auto& [name, code] : cases) EXPECT_EQ(parse_key_name(name), code) << "'" << name << "'";
  // The vocabulary is a, c, v, x, z, return, tab, escape and four arrows: 12 entries. "enter" is a
  // second name for return and "escape" for esc, both with the same code.
  EXPECT_EQ(key_table().size(), 12u);
  // No key has code 1. Code 0 belongs to the letter a.
  EXPECT_EQ(key_for_code(1), nullptr);
  EXPECT_EQ(key_for_code(0)->key, VocabularyKey::a);
}

// Trimming follows the Unicode White_Space property. No-break space, U+0085 and U+2028 count as
// white space, while a zero-width space does not. The invalid byte \xff is kept as it is, and only
// the spaces after it are removed.
TEST(Text, WhiteSpaceIsTheUnicodePropertyAtBothEnds) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  a b  ", "a b"},
      {"\u3000\u2003\u00a0x\u0085\u2028", "x"},
      {"\t\n\v\f\r", ""},
      {"\u200bx", "\u200bx"},  // a zero-width space is not white space
      {"\xff  ", "\xff"},
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(qm::utf8::trim_white_space(text), trimmed);
  EXPECT_TRUE(qm::utf8::is_blank("\u1680\u205f\u202f"));
  EXPECT_FALSE(qm::utf8::is_blank("\u200b"));
  // The truncated \xc3 becomes one U+FFFD. The three bytes of the encoded surrogate each become
  // their own U+FFFD, giving three.
  EXPECT_EQ(qm::utf8::to_valid("ok\xc3(\xed\xa0\x80"), "ok\uFFFD(\uFFFD\uFFFD\uFFFD");
  // A character outside the basic plane becomes a surrogate pair of two UTF-16 units.
  EXPECT_EQ(qm::utf8::to_utf16("aé😀"), (std::u16string{u'a', u'\u00e9', u'\xD83D', u'\xDE00'}));
}

// Floats are written in their shortest round-trip form, with no exponent even for 1e21 and no ".0"
// on whole values. 1/3 needs 16 digits.
TEST(Messages, ValuesAreWrittenInTheirShortestPlainForm) {
  const std::pair<double, std::string_view> floats[] = {
      {120.0, "120"}, {20.5, "20.5"}, {-0.5, "-0.5"}, {3.0, "3"}, {0.1, "0.1"}, {1e21, "1000000000000000000000"},
      {512.5, "512.5"}, {-1920.0, "-1920"}, {1.0 / 3, "0.3333333333333333"},
  };
  for (const auto& [value, text] : floats) EXPECT_EQ(float_text(value), text);
  EXPECT_EQ(int_text(-5), "-5");
  // Error numbers are always padded to eight hex digits, so 5 becomes 0x00000005.
  EXPECT_EQ(hex_error_text(5), "0x00000005");
  EXPECT_EQ(hex_error_text(0x80070005), "0x80070005");
  EXPECT_EQ(hex_error_text(0), "0x00000000");
  EXPECT_EQ(fill("a {} b {} c", {"1", "2"}), "a 1 b 2 c");
}

// A point's coordinates go through the float rule, so 100 appears without decimals and 20.5 as
// written. A rejected key is quoted raw, spaces included. An empty tool name leaves the message
// ending in ": ".
TEST(Messages, SharedRefusalsHaveTheirFixedWording) {
  EXPECT_EQ(unresolved_point_error(100, 20.5, 1313222),
            (ToolError{ErrorCode::no_visual_frame,
                       "As coordenadas (100, 20.5) não resolvem: esta sessão ainda não capturou a janela 1313222 em "
                       "mode \"pixels\". Coordenadas só existem como ponto de um quadro devolvido por "
                       "screen.capture(mode pixels) desta janela — capture primeiro; nenhum evento é postado."}));
  EXPECT_EQ(window_gone_error(-5),
            (ToolError{ErrorCode::target_gone,
                       "A janela -5 desapareceu entre a concessão e a captura de pixels; nenhum quadro é enviado."}));
  EXPECT_EQ(unknown_ref_error(0),
            (ToolError{ErrorCode::unknown_ref,
                       "O element_ref 0 não existe mais: os refs são substituídos a cada novo find_element e revogados "
                       "com o escopo da sessão. Refaça o find_element."}));
  EXPECT_EQ(key_rejected_error(" F5 "),
            (ToolError{ErrorCode::invalid_arguments,
                       "A tecla ' F5 ' não está no vocabulário desta entrada (a, c, v, x, z, return, tab, escape, "
                       "setas). Nenhum keycode aleatório é postado."}));
  EXPECT_EQ(unknown_tool_error(""), (ToolError{ErrorCode::unknown_tool, "Ferramenta desconhecida no executor local: "}));
}

TEST(Messages, TheTwentyCodesReachTheWireAsText) {
  std::set<std::string_view> codes;
  // Every index below error_code_count is converted, and the resulting set must equal exactly
  // these twenty texts, so a missing or unexpected text fails.
  for (std::size_t i = 0; i < error_code_count; ++i) codes.insert(code_text(static_cast<ErrorCode>(i)));
  EXPECT_EQ(codes, (std::set<std::string_view>{
                       "invalid_arguments", "invalid_scope", "forbidden_target", "not_granted", "target_gone",
                       "unknown_ref", "outside_scope", "no_visual_frame", "credential_field", "fullscreen_not_granted",
                       "vision_budget", "frame_too_large", "capture_unavailable", "desktop_error", "not_supported",
                       "unknown_tool", "unknown_application", "open_failed", "session_paused", "session_taken_over"}));
  // Quotes and the newline are escaped in the wire JSON, while the accented letter is passed
  // through as is.
  EXPECT_EQ(json_text(tool_error_json({ErrorCode::session_paused, "pausada \"já\"\n"})),
            R"({"code":"session_paused","message":"pausada \"já\"\n"})");
}

}  // namespace
}  // namespace qm::computer
