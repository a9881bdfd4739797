#include "gate/computer/text_rules.hpp"

#include <unicode/uchar.h>

#include "common/utf8.hpp"

namespace qm::computer {
namespace {

char32_t decode_at(std::string_view text, std::size_t& pos) {
  const auto d = utf8::decode_at(text, pos);
  pos += d.length;
  return d.code_point;
}

// Full lower-case mapping of one character. U+0130 is the one character whose unconditional mapping is longer than
// one character; every other full mapping equals the simple one.
void append_lower(std::string& out, char32_t c) {
  if (c == 0x0130) {
    utf8::append(out, U'i');
    utf8::append(out, 0x0307);
    return;
  }
  utf8::append(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
}

char32_t fold_latin1(char32_t c) {
  if (c < 0xE0 || c > 0xFF) return c;
  if (c <= 0xE5) return U'a';
  if (c == 0xE7) return U'c';
  if (c >= 0xE8 && c <= 0xEB) return U'e';
  if (c >= 0xEC && c <= 0xEF) return U'i';
  if (c == 0xF1) return U'n';
  if (c >= 0xF2 && c <= 0xF6) return U'o';
  if (c >= 0xF9 && c <= 0xFC) return U'u';
  if (c == 0xFD || c == 0xFF) return U'y';
  return c;  // æ ð ÷ ø þ
}

}  // namespace

std::string lower_case_full(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) append_lower(out, decode_at(text, pos));
  return out;
}

std::string fold_search_text(std::string_view text) {
  std::string lowered = lower_case_full(text);
  std::string out;
  out.reserve(lowered.size());
  for (std::size_t pos = 0; pos < lowered.size();) utf8::append(out, fold_latin1(decode_at(lowered, pos)));
  return out;
}

}  // namespace qm::computer
