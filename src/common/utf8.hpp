#pragma once
// UTF-8 as every part of the program reads it: one decoder (ICU's, with the Unicode practice of one U+FFFD per
// maximal ill-formed subpart), white space by the Unicode White_Space property, and cuts on character boundaries.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qm::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// One character read at `at` (< text.size()): its code point, or U+FFFD with valid = false for an ill-formed
// subpart, and the number of bytes read (at least 1).
struct Decoded {
  char32_t code_point;
  std::size_t length;
  bool valid;
};
Decoded decode_at(std::string_view text, std::size_t at);

bool is_valid(std::string_view text);
// The text with each ill-formed subpart replaced by U+FFFD; valid text comes back unchanged.
std::string to_valid(std::string_view text);
// The offset of the first ill-formed byte, or npos when the text is valid.
std::size_t first_invalid(std::string_view text);

void append(std::string& out, char32_t code_point);
// The UTF-16 units of the text (ill-formed subparts as U+FFFD).
std::u16string to_utf16(std::string_view text);
// The number of characters (an ill-formed subpart counts as one).
std::size_t count_characters(std::string_view text);
// The text less a last character whose bytes it does not all hold (what cutting a text short at a byte count
// leaves); anything else, ill-formed bytes included, stays as it is.
std::string_view without_cut_end(std::string_view text);
// The longest prefix of at most max_bytes bytes that does not cut a character in two.
std::string_view cut_at_boundary(std::string_view text, std::size_t max_bytes);

bool is_white_space(char32_t code_point);
// The text without white space at either end.
std::string_view trim_white_space(std::string_view text);
// True when the text holds nothing but white space (or nothing at all).
bool is_blank(std::string_view text);
// The runs of text between white space.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace qm::utf8
