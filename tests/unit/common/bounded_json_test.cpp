/*
 * Checks two functions. json_nesting_depth counts the deepest bracket level and ignores brackets
 * inside strings. parse_bounded_json refuses text that nests past the given depth and reports
 * other faults by byte position and kind, without quoting the string content. With duplicate keys
 * the last value wins, a leading byte-order mark is refused by name, and a number too large to
 * hold is an error.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/bounded_json.hpp"

namespace {

using qm::Json;

// nested(3) is [[[]]], which has depth 3.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(BoundedJson, NestingIsMeasuredOutsideStrings) {
  const struct {
    std::string text;
    std::size_t depth;
  } cases[] = {
      {"1", 0},
      {R"({"a":[1,{"b":[]}],"c":{}})", 4},
      {R"(["[[[[", "\"[[", "\\", "{"])", 1},
      {nested(100000), 100000},
      {"]]]][[", 2},  // stray closers do not go below the top
  };
  // An escaped quote or backslash must not end a string early, so the case whose strings hold
  // brackets still measures depth 1.
  for (const auto& c : cases) EXPECT_EQ(qm::json_nesting_depth(c.text), c.depth) << c.text.substr(0, 40);
}

TEST(BoundedJson, SaysWhatIsWrongWithoutQuotingTheText) {
  const struct {
    std::string text;
    std::size_t max_depth;
    Json value;         // when `error` is empty
    std::string error;
  } cases[] = {
      {" {\"a\":[1,{\"b\":2}]} \n", 3, Json{{"a", {1, {{"b", 2}}}}}, ""},
      {R"({"a":1,"a":2})", 1, Json{{"a", 2}}, ""},
      {"\"\\ud83d\\ude00\"", 0, Json("\xF0\x9F\x98\x80"), ""},
      {"[[[1]]]", 2, {}, "arrays and objects nest deeper than 2 levels"},
      {R"({"payload":)" + nested(100000) + "}", 128, {}, "arrays and objects nest deeper than 128 levels"},
      {"\xEF\xBB\xBF{}", 8, {}, "the text starts with a byte-order mark"},
      {R"({"a":"\ud800"})", 8, {},
       "not valid JSON at byte 13: invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
      {R"({"a":"\udc00x"})", 8, {},
       "not valid JSON at byte 12: invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF"},
      {"{\"a\":\"\xED\xA0\x80\"}", 8, {}, "not valid JSON at byte 8: invalid string: ill-formed UTF-8 byte"},
      {"{\"secret\":\"hidden\x01\"}", 8, {},
       "not valid JSON at byte 18: invalid string: control character U+0001 (SOH) must be escaped to \\u0001"},
      {"", 8, {}, "not valid JSON at byte 1: unexpected end of input; expected '[', '{', or a literal"},
      {"{} x", 8, {}, "not valid JSON at byte 4: invalid literal"},
      {"[1e999]", 8, {}, "not valid JSON: number overflow parsing '1e999'"},
  };
  for (const auto& c : cases) {
    // A max_depth of 2 accepts [[1]] but refuses [[[1]]], and the 100000-deep payload is refused
    // for its depth rather than parsed.
    auto parsed = qm::parse_bounded_json(c.text, c.max_depth);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
      EXPECT_EQ(*parsed, c.value) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text.substr(0, 40);
      EXPECT_EQ(parsed.error(), c.error) << c.text.substr(0, 40);
    }
  }
}

}  // namespace
