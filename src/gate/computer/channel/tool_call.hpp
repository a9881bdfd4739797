#pragma once
// The two wire messages of the channel: the service's call, read from one text frame, and our reply.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_text.hpp"

namespace qm::computer::channel {

// Arrays and objects nest at most this deep in a call, the outer object counting as one.
inline constexpr std::size_t kMaxCallNesting = 127;

struct ToolCall {
  std::string id;
  std::string tool;  // empty when missing or not a string
  Json args;         // an empty object when missing; any value, null included, when present
};

// Strict JSON: exactly one value, only space, tab, LF and CR around it, no unpaired surrogate, nesting bounded.
std::optional<Json> parse_strict_json(std::string_view text);

// The call a text frame holds, or nothing when the frame is no call (not strict JSON, or no string "id").
std::optional<ToolCall> read_tool_call(std::string_view frame);

// Compact replies with byte-ordered keys: {"id":…,"ok":true,"result":…} and
// {"error":{"code":…,"message":…},"id":…,"ok":false}.
std::string success_reply(std::string_view id, Json result);
std::string error_reply(std::string_view id, std::string_view code, std::string_view message);

}  // namespace qm::computer::channel
