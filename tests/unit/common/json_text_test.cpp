/*
 * Checks that json_text replaces invalid UTF-8 instead of throwing and keeps OrderedJson insertion
 * order. Also checks that parse_json allows surrounding white space but refuses trailing text and
 * empty input.
 */
#include <gtest/gtest.h>

#include "common/json_text.hpp"

namespace {

TEST(JsonText, InvalidUtf8IsReplacedNotThrown) {
  qm::Json value = std::string("a\xff" "b");
  EXPECT_EQ(qm::json_text(value), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(JsonText, OrderedKeepsInsertionOrderAndParseIsStrict) {
  qm::OrderedJson o;
  o["platform"] = "other";
  o["capability"] = "microphone";
  EXPECT_EQ(qm::json_text(o), R"({"platform":"other","capability":"microphone"})");
  EXPECT_TRUE(qm::parse_json(" {\"a\":1} \n"));
  EXPECT_FALSE(qm::parse_json("{\"a\":1} x"));
  EXPECT_FALSE(qm::parse_json(""));
  EXPECT_EQ(qm::json_string_literal("x\"</"), "\"x\\\"</\"");
}

}  // namespace
