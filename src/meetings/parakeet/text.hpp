#pragma once
// The few Unicode rules the speech text needs: UTF-8 validity and the White_Space property.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qm::meetings {

// The byte offset of the first byte that does not start a well-formed UTF-8 sequence; nothing when all is valid.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

// Length in bytes of the White_Space character that starts at text[at], or 0 when none starts there.
// Expects valid UTF-8.
std::size_t white_space_at(std::string_view text, std::size_t at);

// text without its trailing White_Space characters (leading ones stay).
std::string_view trim_trailing_white_space(std::string_view text);

// The pieces of text between White_Space characters, empty pieces dropped, joined by one " ".
std::string collapse_white_space(std::string_view text);

}  // namespace qm::meetings
