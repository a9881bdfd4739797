#include "gate/computer/channel/tool_call.hpp"

namespace qm::computer::channel {
namespace {

// The deepest nesting of the text, strings skipped. Run before parsing so a hostile frame of a million brackets
// is refused after one pass; for text that then parses, this is the value's true depth.
std::size_t nesting_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > deepest) deepest = depth;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return deepest;
}

}  // namespace

std::optional<Json> parse_strict_json(std::string_view text) {
  // The JSON library skips a byte-order mark; a call is plain JSON text, which has none.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  if (nesting_depth(text) > kMaxCallNesting) return std::nullopt;
  // The library itself is strict otherwise: one value, only the four white-space characters around it, UTF-8
  // checked, unpaired surrogate escapes refused, and the last of duplicate keys kept.
  return parse_json(text);
}

std::optional<ToolCall> read_tool_call(std::string_view frame) {
  auto value = parse_strict_json(frame);
  if (!value || !value->is_object()) return std::nullopt;
  auto id = value->find("id");
  if (id == value->end() || !id->is_string()) return std::nullopt;

  ToolCall call;
  call.id = id->get_ref<const std::string&>();
  if (auto tool = value->find("tool"); tool != value->end() && tool->is_string())
    call.tool = tool->get_ref<const std::string&>();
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
