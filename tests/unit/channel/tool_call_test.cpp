/*
 * Pins which text frames read_tool_call accepts as tool calls, how it fills id, tool and args, and
 * the exact text of success and error replies. A frame must be strict JSON: one object with a
 * string id, surrounded only by space, tab, CR or LF. A byte-order mark, ill-formed UTF-8, a lone
 * surrogate, a comment or a trailing comma makes it dropped rather than answered. A numeric or
 * missing tool becomes an empty name, missing args become an empty object, and nesting is allowed
 * up to 127 levels. Replies list keys in byte order and keep integers and floating numbers apart.
 */
#include "gate/computer/channel/tool_call.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <optional>
#include <string>

namespace {

using qm::Json;
using qm::computer::channel::error_reply;
using qm::computer::channel::read_tool_call;
using qm::computer::channel::success_reply;

std::string nested_args(int arrays) {
  // The outer object adds one level, so nested_args(n) nests n + 1 deep; for example,
  // nested_args(2) gives {"id":"deep","args":[[]]}, three levels.
  return R"({"id":"deep","args":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
}

struct FrameCase {
  const char* name;
  std::string frame;
  bool is_call;
  std::string id = {};
  std::string tool = {};
  std::string args = {};  // JSON text of the args
};

// Test names carry the case name, not the bytes of the case.
void PrintTo(const FrameCase& c, std::ostream* out) { *out << c.name; }

class ReadToolCall : public ::testing::TestWithParam<FrameCase> {};

TEST_P(ReadToolCall, ReadsOrDrops) {
  const FrameCase& c = GetParam();
  auto call = read_tool_call(c.frame);
  // Whether a call came back must match first; the field checks run only for accepted frames.
  ASSERT_EQ(call.has_value(), c.is_call);
  if (!call) return;
  EXPECT_EQ(call->id, c.id);
  EXPECT_EQ(call->tool, c.tool);
  EXPECT_EQ(qm::json_text(call->args), c.args);
}

// A form feed is not JSON white space, so a trailing \f drops the frame. With duplicate keys the
// last one wins, so id b and tool y are kept.
INSTANTIATE_TEST_SUITE_P(
    Frames, ReadToolCall,
    ::testing::Values(
        FrameCase{"complete", R"({"id":"a","tool":"window.list","args":{"x":1}})", true, "a", "window.list",
                  R"({"x":1})"},
        FrameCase{"args_missing_is_empty_object", R"({"id":"a","tool":"t"})", true, "a", "t", "{}"},
        FrameCase{"args_null_stays_null", R"({"id":"a","tool":"t","args":null})", true, "a", "t", "null"},
        FrameCase{"args_of_any_type", R"({"id":"a","args":[1,"x"]})", true, "a", "", R"([1,"x"])"},
        FrameCase{"tool_number_is_empty_name", R"({"id":"a","tool":5})", true, "a", "", "{}"},
        FrameCase{"empty_id", R"({"id":""})", true, "", "", "{}"},
        FrameCase{"surrounding_white_space", " \t\r\n{\"id\":\"a\"} \t\r\n", true, "a", "", "{}"},
        FrameCase{"last_duplicate_key_wins", R"({"id":"a","id":"b","tool":"x","tool":"y"})", true, "b", "y", "{}"},
        FrameCase{"paired_surrogates", R"({"id":"\ud83d\ude00"})", true, "\xF0\x9F\x98\x80", "", "{}"},
        FrameCase{"other_keys_ignored", R"({"ID":"x","id":"a","extra":true})", true, "a", "", "{}"},
        FrameCase{"brackets_inside_strings_do_not_nest", R"({"id":")" + std::string(300, '[') + R"("})", true,
                  std::string(300, '['), "", "{}"},
        FrameCase{"depth_127", nested_args(126), true, "deep", "", std::string(126, '[') + std::string(126, ']')},
        FrameCase{"depth_128", nested_args(127), false},
        FrameCase{"array", R"([{"id":"a"}])", false},
        FrameCase{"string", R"("a")", false},
        FrameCase{"numeric_id", R"({"id":5})", false},
        FrameCase{"null_id", R"({"id":null})", false},
        FrameCase{"object_id", R"({"id":{}})", false},
        FrameCase{"no_id", R"({"tool":"t"})", false},
        FrameCase{"trailing_garbage", R"({"id":"a"} x)", false},
        FrameCase{"two_values", R"({"id":"a"}{"id":"b"})", false},
        FrameCase{"trailing_form_feed", "{\"id\":\"a\"}\f", false},
        FrameCase{"byte_order_mark", "\xEF\xBB\xBF{\"id\":\"a\"}", false},
        FrameCase{"unpaired_high_surrogate", R"({"id":"\ud800"})", false},
        FrameCase{"unpaired_low_surrogate", R"({"id":"\udc00x"})", false},
        FrameCase{"invalid_utf8", "{\"id\":\"\xFF\"}", false},
        FrameCase{"trailing_comma", R"({"id":"a",})", false},
        FrameCase{"single_quotes", R"({'id':'a'})", false},
        FrameCase{"comment", R"({"id":"a"} // note)", false},
        FrameCase{"leading_zero", R"({"id":"a","args":01})", false},
        FrameCase{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// width prints as 1920.0 because it was stored as a double, while -8 and 7u print as integers. The
// keys a, b and width come out sorted although they were inserted in another order.
TEST(Replies, SuccessHasByteOrderedKeysAndKeepsNumberKinds) {
  Json result = Json::object();
  result["width"] = 1920.0;
  result["b"] = Json::array({-8, 20.5, 7u});
  result["a"] = Json{{"z", 1}, {"m", nullptr}};
  EXPECT_EQ(success_reply("c1", result),
            R"({"id":"c1","ok":true,"result":{"a":{"m":null,"z":1},"b":[-8,20.5,7],"width":1920.0}})");
}

TEST(Replies, ErrorForm) {
  EXPECT_EQ(error_reply("c1", "desktop_error", "o executor falhou"),
            R"({"error":{"code":"desktop_error","message":"o executor falhou"},"id":"c1","ok":false})");
}

TEST(Replies, IdEscapesFollowTheWriter) {
  std::string id = std::string("q\"b\\n\nt\t\x01\x1f\x7f/\xC3\xA9\b\f\r");
  EXPECT_EQ(success_reply(id, nullptr),
            "{\"id\":\"q\\\"b\\\\n\\nt\\t\\u0001\\u001f\x7f/\xC3\xA9\\b\\f\\r\",\"ok\":true,\"result\":null}");
  EXPECT_EQ(success_reply("", true), R"({"id":"","ok":true,"result":true})");
}

TEST(Replies, InvalidUtf8InAResultIsReplacedNotThrown) {
  // The invalid byte is replaced by the replacement character's UTF-8 bytes, and the serializer
  // does not raise an exception.
  EXPECT_EQ(success_reply("a", Json("x\xFFy")), "{\"id\":\"a\",\"ok\":true,\"result\":\"x\xEF\xBF\xBDy\"}");
}

}  // namespace
