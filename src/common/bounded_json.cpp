#include "common/bounded_json.hpp"

namespace qm {
namespace {

// The library's message without its identifier, position prefix and the fragment of input it quotes:
// "[json.exception.parse_error.101] parse error at line 1, column 13: syntax error while parsing value - invalid
// string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: '…'" → "invalid string: …".
std::string library_reason(std::string_view what) {
  if (const auto bracket = what.find("] "); what.starts_with("[json.exception.") && bracket != std::string_view::npos)
    what.remove_prefix(bracket + 2);
  if (what.starts_with("parse error"))
    if (const auto colon = what.find(": "); colon != std::string_view::npos) what.remove_prefix(colon + 2);
  if (const auto dash = what.find(" - "); what.starts_with("syntax error") && dash != std::string_view::npos)
    what.remove_prefix(dash + 3);
  if (const auto quoted = what.find("; last read: '"); quoted != std::string_view::npos) what = what.substr(0, quoted);
  return std::string(what);
}

}  // namespace

std::size_t json_nesting_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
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

Result<Json> parse_bounded_json(std::string_view text, std::size_t max_depth) {
  // The library skips a byte-order mark; JSON exchanged between programs has none.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("the text starts with a byte-order mark");
  if (json_nesting_depth(text) > max_depth)
    return fail("arrays and objects nest deeper than " + std::to_string(max_depth) + " levels");
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& error) {
    return fail("not valid JSON at byte " + std::to_string(error.byte) + ": " + library_reason(error.what()));
  } catch (const Json::exception& error) {
    return fail("not valid JSON: " + library_reason(error.what()));
  }
}

}  // namespace qm
