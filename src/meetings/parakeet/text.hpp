#pragma once
// The white-space rules of the speech text (Unicode's White_Space property).
#include <cstddef>
#include <string>
#include <string_view>

namespace qm::meetings {

// Length in bytes of the White_Space character that starts at text[at], or 0 when none starts there.
std::size_t white_space_at(std::string_view text, std::size_t at);

// text without its trailing White_Space characters (leading ones stay).
std::string_view trim_trailing_white_space(std::string_view text);

// The pieces of text between White_Space characters, empty pieces dropped, joined by one " ".
std::string collapse_white_space(std::string_view text);

}  // namespace qm::meetings
