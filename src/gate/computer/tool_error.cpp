/*
 * Builds the ToolError values that tools return, and their JSON form: an object of a code name and
 * a message. Messages come from templates in messages.hpp filled by fill. Numbers are first turned
 * to text by int_text, float_text or hex_error_text. The helpers for each situation pair one
 * template with its ErrorCode.
 */
#include "gate/computer/tool_error.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "gate/computer/messages.hpp"

namespace qm::computer {

std::string_view code_text(ErrorCode code) {
  // Indexed by the enumerator's value, so each text must sit at the position of its ErrorCode; a
  // code at or above error_code_count has no entry.
  static constexpr std::array<std::string_view, error_code_count> texts = {
      "invalid_arguments",      "invalid_scope", "forbidden_target",  "not_granted",    "target_gone",
      "unknown_ref",            "outside_scope", "no_visual_frame",   "credential_field",
      "fullscreen_not_granted", "vision_budget", "frame_too_large",   "capture_unavailable",
      "desktop_error",          "not_supported", "unknown_tool",      "unknown_application",
      "open_failed",            "session_paused", "session_taken_over",
  };
  return texts[static_cast<std::size_t>(code)];
}

Json tool_error_json(const ToolError& error) {
  Json object = Json::object();
  object["code"] = std::string(code_text(error.code));
  object["message"] = error.message;
  return object;
}

ToolError new_tool_error(ErrorCode code, std::string_view message) { return ToolError{code, std::string(message)}; }

ToolError new_tool_error_formatted(ErrorCode code, std::string message) { return ToolError{code, std::move(message)}; }

std::string int_text(std::int64_t value) { return std::to_string(value); }

std::string uint_text(std::uint64_t value) { return std::to_string(value); }

std::string float_text(double value) {
  // Fixed notation without a precision is the shortest text that reads back as the same value.
  std::array<char, 400> buffer{};
  // The buffer exceeds the longest fixed text of any finite double: about 310 digits for the
  // largest and about 330 characters for the smallest subnormal. On an error the text falls back
  // to "0".
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  if (error != std::errc{}) return "0";
  return std::string(buffer.data(), end);
}

std::string hex_error_text(std::uint32_t value) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text = "0x00000000";
  // Digit i comes from the i-th nibble counting from the low end and is written from the right, so
  // 0x1F gives "0x0000001f".
  for (int i = 0; i < 8; ++i) text[9 - i] = digits[(value >> (4 * i)) & 0xF];
  return text;
}

std::string fill(std::string_view message_template, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(message_template.size() + 32);
  auto next = values.begin();
  std::size_t pos = 0;
  // Each "{}" takes the next value in order. Once values run out, the rest of the template is
  // copied as it stands, and extra values are dropped: "{} of {}" with just "3" gives "3 of {}".
  while (pos < message_template.size()) {
    std::size_t mark = message_template.find("{}", pos);
    if (mark == std::string_view::npos || next == values.end()) {
      out.append(message_template.substr(pos));
      break;
    }
    out.append(message_template.substr(pos, mark - pos));
    out.append(*next++);
    pos = mark + 2;
  }
  return out;
}

// Each window helper reports target_gone with the window id as the only value filled in.
ToolError window_gone_error(std::int64_t window_id) {
  return {ErrorCode::target_gone, fill(msg::window_gone, {int_text(window_id)})};
}

ToolError focus_not_confirmed_error(std::int64_t window_id) {
  return {ErrorCode::target_gone, fill(msg::focus_not_confirmed, {int_text(window_id)})};
}

ToolError keyboard_grabbed_error(std::int64_t window_id) {
  return {ErrorCode::target_gone, fill(msg::keyboard_grabbed, {int_text(window_id)})};
}

ToolError pointer_grabbed_error(std::int64_t window_id) {
  return {ErrorCode::target_gone, fill(msg::pointer_grabbed, {int_text(window_id)})};
}

ToolError pointer_button_held_error(std::int64_t window_id) {
  return {ErrorCode::target_gone, fill(msg::pointer_button_held, {int_text(window_id)})};
}

ToolError input_stopped_error() { return {ErrorCode::desktop_error, std::string(msg::input_stopped)}; }

ToolError unknown_ref_error(std::int64_t element_ref) {
  return {ErrorCode::unknown_ref, fill(msg::unknown_ref, {int_text(element_ref)})};
}

ToolError unresolved_point_error(double x, double y, std::int64_t window_id) {
  return {ErrorCode::no_visual_frame, fill(msg::unresolved_point, {float_text(x), float_text(y), int_text(window_id)})};
}

ToolError key_rejected_error(std::string_view key) {
  return {ErrorCode::invalid_arguments, fill(msg::key_rejected, {key})};
}

ToolError unknown_tool_error(std::string_view name) {
  return {ErrorCode::unknown_tool, fill(msg::unknown_tool, {name})};
}

}  // namespace qm::computer
