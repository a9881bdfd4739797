#include "common/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace qm::utf8;

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8, IllFormedSubpartsBecomeOneReplacementEach) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"a\xC3\xA7\xC3\xA3o \xE2\x82\xAC \xF0\x9F\x98\x80", "a\xC3\xA7\xC3\xA3o \xE2\x82\xAC \xF0\x9F\x98\x80"},
      // The Unicode Standard's own example of maximal subparts (truncated sequences count once each).
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      {"\xC0\xAF", R + R},                      // overlong '/'
      {"\xE0\x80\xAF", R + R + R},              // overlong, second byte out of range
      {"\xED\xA0\x80", R + R + R},              // a UTF-16 surrogate written as UTF-8
      {"\xF4\x90\x80\x80", R + R + R + R},      // past U+10FFFF
      {"\xF5", R},                              // never a lead byte
      {"ok\xE2\x82", "ok" + R},                 // cut at the end
      {"\xE2\x82x", R + "x"},                   // cut short by a plain byte
      {"\xF0\x9F\x98", R},
      {"\x80\x80", R + R},                      // stray continuation bytes
      {"\xFF\xFE", R + R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_valid(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid(c.in), c.in == c.out) << c.in;
    EXPECT_TRUE(is_valid(to_valid(c.in))) << c.in;
  }
  EXPECT_EQ(first_invalid("ab\xC3\xA7\xFF"), 4u);
  EXPECT_EQ(first_invalid("ab\xC3\xA7"), std::string_view::npos);
}

TEST(Utf8, FindsTheFirstMalformedByte) {
  const std::vector<std::pair<std::string, std::optional<std::size_t>>> cases = {
      {"", std::nullopt},
      {"ação \u2581 \U0001F600", std::nullopt},
      {"ab\x80", 2},                 // stray continuation byte
      {"\xC0\x80", 0},               // overlong NUL
      {"a\xE0\x80\x80", 1},          // overlong three-byte form
      {"\xED\xA0\x80", 0},           // UTF-16 surrogate
      {"\xF4\x90\x80\x80", 0},       // beyond U+10FFFF
      {"ok\xE2\x82", 2},             // cut short at the end
      {"\xE2\x28\xA1", 0},           // bad continuation
      {"\xFF", 0},
  };
  for (const auto& [text, offset] : cases) EXPECT_EQ(first_invalid(text), offset.value_or(std::string_view::npos)) << text;
}

TEST(Utf8, DecodingAndEncodingAgree) {
  for (char32_t c : {U'\0', U'A', U'\u00E7', U'\u20AC', U'\uFFFF', U'\U0001F600', U'\U0010FFFF'}) {
    std::string text;
    append(text, c);
    const Decoded d = decode_at(text, 0);
    EXPECT_TRUE(d.valid);
    EXPECT_EQ(d.code_point, c);
    EXPECT_EQ(d.length, text.size());
  }
  std::string surrogate;
  append(surrogate, 0xD800);
  EXPECT_EQ(surrogate, R);
  EXPECT_EQ(to_utf16("a\xF0\x9F\x98\x80\xFF"), (std::u16string{u'a', 0xD83D, 0xDE00, 0xFFFD}));
  EXPECT_EQ(count_characters("a\xC3\xA7\xF0\x9F\x98\x80\xE2\x82"), 4u);
}

TEST(Utf8, CutsNeverSplitACharacter) {
  const std::string text = "a\xC3\xA7\xE2\x82\xAC";  // 1 + 2 + 3 bytes
  const std::vector<std::pair<std::size_t, std::string>> cases = {
      {0, ""}, {1, "a"}, {2, "a"}, {3, "a\xC3\xA7"}, {5, "a\xC3\xA7"}, {6, text}, {100, text}};
  for (const auto& [max, expected] : cases) EXPECT_EQ(cut_at_boundary(text, max), expected) << max;
  // An ill-formed byte is a character of its own and may be kept whole.
  EXPECT_EQ(cut_at_boundary("ab\xFF" "cd", 3), "ab\xFF");
}

TEST(Utf8, TextCutShortLosesOnlyTheCharacterItSplit) {
  struct Case {
    std::string_view read;
    std::string_view kept;
  };
  const Case cases[] = {
      {"abc", "abc"},
      {"a\xc3\xa7", "a\xc3\xa7"},                // ç whole
      {"a\xc3", "a"},                            // ç split after its first byte
      {"a\xe2\x82", "a"},                        // € split after two of three bytes
      {"a\xe2\x82\xac", "a\xe2\x82\xac"},          // € whole
      {"a\xf0\x9f\x98", "a"},                    // 😀 split after three of four bytes
      {"a\xf0\x9f\x98\x80", "a\xf0\x9f\x98\x80"},  // 😀 whole
      {"a\x80\x80\x80\x80", "a\x80\x80\x80\x80"},  // no character starts there: left as it is
      {"a\xff", "a\xff"},                        // never a lead byte: not a cut character
      {"a\xe2\x28", "a\xe2\x28"},                // ill-formed, not cut
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(without_cut_end(c.read), c.kept) << c.read;
}

TEST(Utf8, WhiteSpaceIsTheUnicodeProperty) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000', U'\u200A',
                     U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'})
    EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
  for (char32_t c : {U'a', U'\u200B', U'\u180E', U'\uFEFF', U'\u001C', U'\u00AD'})
    EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);

  EXPECT_EQ(trim_white_space("\xE3\x80\x80 \tpalavra  \xC2\xA0\n"), "palavra");
  EXPECT_EQ(trim_white_space(" \xFF "), "\xFF");
  EXPECT_EQ(trim_white_space("\xC2\xA0"), "");
  EXPECT_EQ(split_white_space("  GET\xE2\x80\x83/a b\xC2\x85" "c "), (std::vector<std::string_view>{"GET", "/a", "b", "c"}));
}

}  // namespace
