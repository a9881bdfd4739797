/*
 * Whitespace helpers for UTF-8 text. white_space_at measures one whitespace code point, and the
 * trimming and collapsing functions scan forward with it.
 */
#include "meetings/parakeet/text.hpp"

#include "common/utf8.hpp"

namespace qm::meetings {

// Returns 0 for an invalid sequence as well as for non-space, so invalid bytes count as text.
std::size_t white_space_at(std::string_view text, std::size_t at) {
  const auto d = utf8::decode_at(text, at);
  return d.valid && utf8::is_white_space(d.code_point) ? d.length : 0;
}

// Example: "ab  " leaves keep at 2 and returns "ab".
std::string_view trim_trailing_white_space(std::string_view text) {
  // Scan forward (UTF-8 cannot be read backwards safely without validation) and remember the last non-space end.
  std::size_t keep = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t space = white_space_at(text, i);
    if (space > 0) {
      i += space;
      continue;
    }
    i += utf8::decode_at(text, i).length;
    keep = i;
  }
  return text.substr(0, keep);
}

// Example: "  a \t b " gives "a b". Leading space is dropped while out is empty, and trailing
// space is dropped because no character follows it.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t space = white_space_at(text, i);
    if (space > 0) {
      pending_space = !out.empty();
      i += space;
      continue;
    }
    std::size_t length = utf8::decode_at(text, i).length;
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

}  // namespace qm::meetings
