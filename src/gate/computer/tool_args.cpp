/*
 * Reads single arguments out of a tool call's JSON and turns absent or mistyped values into an
 * empty optional or an invalid_arguments ToolError. Every reader goes through find_arg, so a
 * non-object args behaves as if it held no keys. The converters as_int64, as_uint64 and as_string
 * take the resulting pointer and treat null as absent, so they chain onto find_arg with no check
 * in between.
 */
#include "gate/computer/tool_args.hpp"

#include <limits>

#include "common/utf8.hpp"
#include "gate/computer/messages.hpp"
#include "gate/computer/text_rules.hpp"

namespace qm::computer {

const Json* find_arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(key));
  return it == args.end() ? nullptr : &*it;
}

bool has_arg(const Json& args, std::string_view key) { return find_arg(args, key) != nullptr; }

std::optional<std::int64_t> as_int64(const Json* value) {
  if (!value) return std::nullopt;
  // Non-negative integers may be held as unsigned, so a value from 2^63 up has no int64 form and
  // is refused rather than wrapped to a negative number.
  if (value->is_number_unsigned()) {
    auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> as_uint64(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // A negative integer such as -1 is refused instead of wrapping to 2^64 - 1.
  if (value->is_number_integer()) {
    auto number = value->get<std::int64_t>();
    if (number < 0) return std::nullopt;
    return static_cast<std::uint64_t>(number);
  }
  return std::nullopt;
}

std::optional<std::string_view> as_string(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  // The view points into the string held by value, so it stays valid only while that Json is alive
  // and unchanged.
  return std::string_view(value->get_ref<const std::string&>());
}

bool flag_arg(const Json& args, std::string_view key) {
  const Json* value = find_arg(args, key);
  return value && value->is_boolean() && value->get<bool>();
}

std::expected<std::int64_t, ToolError> require_int_arg(const Json& args, std::string_view key) {
  if (auto number = as_int64(find_arg(args, key))) return *number;
  return std::unexpected(new_tool_error_formatted(ErrorCode::invalid_arguments, fill(msg::int_required, {key})));
}

std::expected<double, ToolError> coordinate_arg(const Json& args, std::string_view key) {
  const Json* value = find_arg(args, key);
  if (value && value->is_number()) return value->get<double>();
  return std::unexpected(
      new_tool_error_formatted(ErrorCode::invalid_arguments, fill(msg::coordinate_required, {key})));
}

std::expected<std::string, ToolError> text_arg(const Json& args) {
  auto text = as_string(find_arg(args, "text"));
  // An empty string counts as missing and gives the same type_text error as no key or a non-string
  // value.
  if (text && !text->empty()) return std::string(*text);
  return std::unexpected(new_tool_error(ErrorCode::invalid_arguments, msg::type_text));
}

std::optional<std::string> non_blank_string_arg(const Json& args, std::string_view key) {
  auto text = as_string(find_arg(args, key));
  if (!text || utf8::is_blank(*text)) return std::nullopt;
  return std::string(*text);
}

}  // namespace qm::computer
