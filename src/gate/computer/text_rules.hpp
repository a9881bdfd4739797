#pragma once
// Unicode rules of tool arguments and of texts read from the desktop: white space by the Unicode White_Space
// property, full lower-case mapping, the accent folding of element search, UTF-8 repair and UTF-16 units.
#include <string>
#include <string_view>

namespace qm::computer {

bool is_white_space(char32_t c);

// The text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);
bool is_blank(std::string_view text);

// Valid UTF-8: every malformed byte becomes U+FFFD.
std::string sanitize_utf8(std::string_view text);

// The UTF-16 units of a UTF-8 text (malformed bytes as U+FFFD).
std::u16string utf16_units(std::string_view text);

// Every character replaced by its full Unicode lower-case mapping.
std::string lower_case_full(std::string_view text);

// Lower-cased, then the Latin-1 accented letters folded to their base letter (à→a, ç→c, ñ→n, ÿ→y, …); æ ð ÷ ø þ
// and every other character stay as they are.
std::string fold_search_text(std::string_view text);

}  // namespace qm::computer
