/*
 * Reads one service call from a text frame and writes the two reply shapes. Parsing is strict and
 * bounded to kMaxCallNesting, and any parse failure means the frame holds no call.
 */
#include "gate/computer/channel/tool_call.hpp"

#include "common/bounded_json.hpp"

namespace qm::computer::channel {

std::optional<Json> parse_strict_json(std::string_view text) {
  auto value = parse_bounded_json(text, kMaxCallNesting);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<ToolCall> read_tool_call(std::string_view frame) {
  auto value = parse_strict_json(frame);
  if (!value || !value->is_object()) return std::nullopt;
  auto id = value->find("id");
  // Only a string id is required, since both reply shapes are keyed by it; tool and args are read
  // leniently.
  if (id == value->end() || !id->is_string()) return std::nullopt;

  ToolCall call;
  call.id = id->get_ref<const std::string&>();
  // A missing or non-string tool leaves tool empty, and the call is still returned.
  if (auto tool = value->find("tool"); tool != value->end() && tool->is_string())
    call.tool = tool->get_ref<const std::string&>();
  // args is moved out of the local parsed value; a present null, array or scalar is kept as it is.
  if (auto args = value->find("args"); args != value->end()) call.args = std::move(*args);
  else call.args = Json::object();
  return call;
}

std::string success_reply(std::string_view id, Json result) {
  Json reply = Json::object();
  reply["id"] = std::string(id);
  reply["ok"] = true;
  reply["result"] = std::move(result);
  return json_text(reply);
}

std::string error_reply(std::string_view id, std::string_view code, std::string_view message) {
  Json reply = Json::object();
  reply["error"] = Json{{"code", std::string(code)}, {"message", std::string(message)}};
  reply["id"] = std::string(id);
  reply["ok"] = false;
  return json_text(reply);
}

}  // namespace qm::computer::channel
