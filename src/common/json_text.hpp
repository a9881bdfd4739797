#pragma once
// JSON writing rules shared by every answer, event, record and file the program writes.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

using Json = nlohmann::json;             // objects with byte-ordered keys
using OrderedJson = nlohmann::ordered_json;  // objects that keep the order in which keys were added

// Compact text; invalid UTF-8 is replaced instead of throwing, so no text from outside can end the process.
std::string json_text(const Json& value);
std::string json_text(const OrderedJson& value);

// Parses exactly one JSON document (surrounding white space allowed); nothing on failure.
std::optional<Json> parse_json(std::string_view text);
std::optional<OrderedJson> parse_ordered_json(std::string_view text);

// A JSON string literal for the text (quotes included).
std::string json_string_literal(std::string_view text);

}  // namespace qm
