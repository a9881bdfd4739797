#pragma once
// Reading tool arguments. args may be any JSON value: when it is not an object every argument is absent. A key is
// present when the object holds it, whatever its value (null included).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_text.hpp"
#include "gate/computer/tool_error.hpp"

namespace qm::computer {

const Json* find_arg(const Json& args, std::string_view key);
bool has_arg(const Json& args, std::string_view key);

// A JSON integer within the signed 64-bit range (12.0, 1e3, strings, booleans and null are none).
std::optional<std::int64_t> as_int64(const Json* value);
// A JSON integer from 0 to 2^64 - 1.
std::optional<std::uint64_t> as_uint64(const Json* value);
// The text of a JSON string.
std::optional<std::string_view> as_string(const Json* value);
// Only the JSON value true sets a flag.
bool flag_arg(const Json& args, std::string_view key);

// "{key} é obrigatório e deve ser um inteiro." unless the key holds a signed 64-bit integer.
std::expected<std::int64_t, ToolError> require_int_arg(const Json& args, std::string_view key);
// Any JSON number, as a double.
std::expected<double, ToolError> coordinate_arg(const Json& args, std::string_view key);
// "text" as a string of at least one byte, untrimmed.
std::expected<std::string, ToolError> text_arg(const Json& args);
// A string that keeps at least one character once white space is trimmed; the text as sent.
std::optional<std::string> non_blank_string_arg(const Json& args, std::string_view key);

}  // namespace qm::computer
