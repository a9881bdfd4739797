#pragma once
// JSON text that arrives from outside the program (a page's call, a service's frame). Its nesting is measured in
// one pass before any value is built, so a message of a million brackets is refused at the cost of reading it
// once and no value ever grows deep enough for a recursive copy, comparison or dump to exhaust the stack.
#include <cstddef>
#include <string_view>

#include "common/json_text.hpp"
#include "common/result.hpp"

namespace qm {

// The deepest nesting of arrays and objects in the text, strings skipped (the outermost container counts as
// one). For text that parses, this is the value's true depth.
std::size_t json_nesting_depth(std::string_view text);

// Exactly one JSON value, nested at most `max_depth` deep, with no byte-order mark; only space, tab, LF and CR
// around it, UTF-8 checked, unpaired surrogate escapes refused, the last of duplicate keys kept. The error says
// what is wrong and where, without quoting the text.
Result<Json> parse_bounded_json(std::string_view text, std::size_t max_depth);

}  // namespace qm
