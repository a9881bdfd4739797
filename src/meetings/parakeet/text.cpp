#include "meetings/parakeet/text.hpp"

#include <cstdint>

namespace qm::meetings {
namespace {

// Decodes the character at text[at] (valid UTF-8 expected); answers its code point and length.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  if (lead < 0xE0 && at + 1 < text.size()) return {char32_t(lead & 0x1F) << 6 | (byte(1) & 0x3F), 2};
  if (lead < 0xF0 && at + 2 < text.size())
    return {char32_t(lead & 0x0F) << 12 | char32_t(byte(1) & 0x3F) << 6 | (byte(2) & 0x3F), 3};
  if (at + 3 < text.size())
    return {char32_t(lead & 0x07) << 18 | char32_t(byte(1) & 0x3F) << 12 | char32_t(byte(2) & 0x3F) << 6 |
                (byte(3) & 0x3F),
            4};
  return {0xFFFD, 1};
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const auto continuation = [&](std::size_t k) { return k < n && (at(k) & 0xC0) == 0x80; };
  while (i < n) {
    const unsigned char lead = at(i);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // Second byte ranges rule out overlong forms (E0) and UTF-16 surrogates (ED).
      if (i + 1 < n && ((lead == 0xE0 && at(i + 1) < 0xA0) || (lead == 0xED && at(i + 1) > 0x9F))) return i;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      // Overlong forms (F0) and code points above U+10FFFF (F4).
      if (i + 1 < n && ((lead == 0xF0 && at(i + 1) < 0x90) || (lead == 0xF4 && at(i + 1) > 0x8F))) return i;
    } else {
      return i;
    }
    for (std::size_t k = 1; k < length; ++k)
      if (!continuation(i + k)) return i;
    i += length;
  }
  return std::nullopt;
}

std::size_t white_space_at(std::string_view text, std::size_t at) {
  auto [c, length] = decode_at(text, at);
  return is_white_space(c) ? length : 0;
}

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
    i += decode_at(text, i).second;
    keep = i;
  }
  return text.substr(0, keep);
}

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
    std::size_t length = decode_at(text, i).second;
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

}  // namespace qm::meetings
