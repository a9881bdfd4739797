#pragma once
// Unicode rules of element search: full lower-case mapping and accent folding. (UTF-8 repair, white space and
// UTF-16 units are the program's common UTF-8 rules: common/utf8.hpp.)
#include <string>
#include <string_view>

namespace qm::computer {

// Every character replaced by its full Unicode lower-case mapping.
std::string lower_case_full(std::string_view text);

// Lower-cased, then the Latin-1 accented letters folded to their base letter (à→a, ç→c, ñ→n, ÿ→y, …); æ ð ÷ ø þ
// and every other character stay as they are.
std::string fold_search_text(std::string_view text);

}  // namespace qm::computer
