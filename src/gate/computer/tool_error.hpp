#pragma once
// The one failure type of the executor: a code from a closed set and a Portuguese message for the assistant that
// drives the desktop. Values inside messages are written by the helpers below so every message reads the same way.
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/json_text.hpp"

namespace qm::computer {

enum class ErrorCode : std::uint8_t {
  invalid_arguments,
  invalid_scope,
  forbidden_target,
  not_granted,
  target_gone,
  unknown_ref,
  outside_scope,
  no_visual_frame,
  credential_field,
  fullscreen_not_granted,
  vision_budget,
  frame_too_large,
  capture_unavailable,
  desktop_error,
  not_supported,
  unknown_tool,
  unknown_application,
  open_failed,
  session_paused,
  session_taken_over,
};

inline constexpr std::size_t error_code_count = 20;

// The code as it travels on the wire.
std::string_view code_text(ErrorCode code);

struct ToolError {
  ErrorCode code = ErrorCode::desktop_error;
  std::string message;
  bool operator==(const ToolError&) const = default;
};

// What every tool call ends with: its JSON result or a refusal.
using ToolResult = std::expected<Json, ToolError>;

// {"code": …, "message": …}, the error object of a failure reply.
Json tool_error_json(const ToolError& error);

ToolError new_tool_error(ErrorCode code, std::string_view message);
ToolError new_tool_error_formatted(ErrorCode code, std::string message);

// ---- Values inside messages ----
// Integers in decimal with a leading "-" when negative.
std::string int_text(std::int64_t value);
std::string uint_text(std::uint64_t value);
// The shortest decimal that reads back as the same double, never in exponent form, no fraction when whole.
std::string float_text(double value);
// A system error number as "0x" and eight lower-case hexadecimal digits.
std::string hex_error_text(std::uint32_t value);

// Replaces each "{}" of the template, left to right, by the next value; values are inserted as they are.
std::string fill(std::string_view message_template, std::initializer_list<std::string_view> values);

// ---- The shared refusals with fixed wording ----
ToolError window_gone_error(std::int64_t window_id);
ToolError focus_not_confirmed_error(std::int64_t window_id);
ToolError keyboard_grabbed_error(std::int64_t window_id);
ToolError pointer_grabbed_error(std::int64_t window_id);
ToolError pointer_button_held_error(std::int64_t window_id);
ToolError input_stopped_error();
ToolError unknown_ref_error(std::int64_t element_ref);
ToolError unresolved_point_error(double x, double y, std::int64_t window_id);
ToolError key_rejected_error(std::string_view key);
ToolError unknown_tool_error(std::string_view name);

}  // namespace qm::computer
