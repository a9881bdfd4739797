// JSON text written piece by piece is the text json_text gives for the same value: escapes, ill-formed UTF-8
// replaced part by part, numbers, nesting.
#include <gtest/gtest.h>

#include <random>

#include "common/json_text.hpp"
#include "common/json_writer.hpp"

namespace {

// Text that tests the escaping and the repair of ill-formed parts.
const std::string kTexts[] = {
    "",
    "plain ASCII, long enough to pass several steps of a fast path",
    "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
    "a\xFF" "b",
    "\xE2\x82",                   // cut short at the end
    "\xE2\x82x",                  // cut short by a plain byte
    "\xF0\x9F\x98",
    "\xED\xA0\x80",               // a surrogate is never well formed
    "\xE0\x80\x80",               // overlong
    "\xC0\xAF",
    "\xF4\x90\x80\x80",           // past U+10FFFF
    "\xF5",
    "\x80\x80",
    "ok \xC3\x28 then \xC3\xA9",
    std::string("nul\0inside", 10),
};

std::string written(std::string_view text) {
  std::string out;
  qm::append_json_string(out, text);
  return out;
}

TEST(JsonWriter, StringsAreWrittenAsJsonTextWritesThem) {
  std::vector<std::string> texts;
  for (const auto& text : kTexts) texts.push_back(text);
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  texts.push_back(controls + "\x7F\"\\/</script>");
  // Random bytes, biased towards the ones that start or continue sequences, find any disagreement left.
  std::mt19937 generator(20240517);
  const unsigned char interesting[] = {0x00, 0x1F, 0x22, 0x5C, 0x41, 0x7F, 0x80, 0xBF, 0xC2, 0xDF, 0xE0,
                                       0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0xA0, 0x9F, 0x90, 0x8F, 0xC0};
  for (int n = 0; n < 2000; ++n) {
    std::string text;
    const int length = static_cast<int>(generator() % 12);
    for (int i = 0; i < length; ++i) {
      const auto pick = generator();
      text += static_cast<char>(pick % 3 ? interesting[pick % sizeof interesting] : pick % 256);
    }
    texts.push_back(text);
  }
  for (const auto& text : texts)
    EXPECT_EQ(written(text), qm::json_text(qm::Json(text))) << testing::PrintToString(text);
}

TEST(JsonWriter, EscapesAndReplacements) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"\xE0\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {std::string("\b\t\n\f\r\"\\\x01\x1F\x7F\0/", 12), R"("\b\t\n\f\r\"\\\u0001\u001f)" "\x7F" R"(\u0000/")"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(written(in), out) << testing::PrintToString(in);
}

TEST(JsonWriter, ValuesAndContainersAsJsonTextWritesThem) {
  qm::JsonWriter out;
  out.begin_array();
  out.begin_object().key("a").integer(-9223372036854775807 - 1).key("b\xFF").boolean(true).key("c").null();
  out.key("d").begin_array().end_array().key("e").begin_object().end_object().key("f").raw("[1,2]").end_object();
  out.integer(9223372036854775807).boolean(false).string("x").begin_array().null().end_array();
  out.end_array();

  qm::OrderedJson value = qm::OrderedJson::array();
  qm::OrderedJson object = qm::OrderedJson::object();
  object["a"] = std::int64_t{-9223372036854775807 - 1};
  object["b\xFF"] = true;
  object["c"] = nullptr;
  object["d"] = qm::OrderedJson::array();
  object["e"] = qm::OrderedJson::object();
  object["f"] = {1, 2};
  value.push_back(object);
  value.push_back(std::int64_t{9223372036854775807});
  value.push_back(false);
  value.push_back("x");
  value.push_back(qm::OrderedJson::array({nullptr}));
  EXPECT_EQ(out.take(), qm::json_text(value));
}

}  // namespace
