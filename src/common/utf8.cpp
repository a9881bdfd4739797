/*
 * UTF-8 helpers built on one decoder, decode_at, which wraps ICU's U8_NEXT. Each other function
 * walks a text character by character through it, advancing by the decoded length. That length is
 * at least 1 even for ill-formed bytes, so the loops always end. first_invalid skips ASCII runs
 * without decoding, and to_valid copies the valid prefix in one step before decoding the rest.
 * White space follows ICU's White_Space property, and an ill-formed part never counts as white
 * space.
 */
#include "common/utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace qm::utf8 {
namespace {

// ICU's macros take int32_t offsets; texts longer than that are read in steps that never cut a character, so
// every call sees a window that starts at the character being read.
constexpr std::size_t kWindow = 1u << 30;

bool ascii_run(std::string_view text, std::size_t& at) {
  while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
  return at == text.size();
}

}  // namespace

Decoded decode_at(std::string_view text, std::size_t at) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data() + at);
  const std::size_t left = text.size() - at;
  // Caps the length ICU sees at kWindow so it fits int32_t. A character is at most four bytes, so
  // the cap never cuts the one being read.
  const auto length = static_cast<std::int32_t>(left < kWindow ? left : kWindow);
  std::int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(bytes, i, length, c);
  // U8_NEXT gives a negative code point for an ill-formed subpart and leaves i just past it.
  if (c < 0) return {kReplacement, static_cast<std::size_t>(i), false};
  return {static_cast<char32_t>(c), static_cast<std::size_t>(i), true};
}

std::size_t first_invalid(std::string_view text) {
  std::size_t at = 0;
  while (!ascii_run(text, at)) {
    const Decoded d = decode_at(text, at);
    if (!d.valid) return at;
    at += d.length;
  }
  return std::string_view::npos;
}

bool is_valid(std::string_view text) { return first_invalid(text) == std::string_view::npos; }

std::string to_valid(std::string_view text) {
  std::size_t bad = first_invalid(text);
  if (bad == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  out.append(text.substr(0, bad));
  std::size_t at = bad;
  while (at < text.size()) {
    const Decoded d = decode_at(text, at);
    if (d.valid) out.append(text.substr(at, d.length));
    else append(out, kReplacement);
    at += d.length;
  }
  return out;
}

void append(std::string& out, char32_t code_point) {
  // Surrogates and values past U+10FFFF have no UTF-8 form, so they become U+FFFD.
  // U8_APPEND_UNSAFE, which checks nothing, therefore only sees a Unicode scalar value.
  if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) code_point = kReplacement;
  std::uint8_t buffer[U8_MAX_LENGTH];
  std::int32_t n = 0;
  U8_APPEND_UNSAFE(buffer, n, static_cast<UChar32>(code_point));
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Decoded d = decode_at(text, at);
    at += d.length;
    // Ill-formed parts arrive as U+FFFD and take one unit.
    if (d.code_point <= 0xFFFF) {
      out.push_back(static_cast<char16_t>(d.code_point));
    } else {
      out.push_back(static_cast<char16_t>(U16_LEAD(d.code_point)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(d.code_point)));
    }
  }
  return out;
}

std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    if (static_cast<unsigned char>(text[at]) < 0x80) ++at;
    else at += decode_at(text, at).length;
  }
  return count;
}

std::string_view without_cut_end(std::string_view text) {
  // A character cut short leaves its lead byte and at most two continuation bytes.
  std::size_t start = text.size();
  for (int back = 0; back < 3 && start > 0; ++back) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
  }
  if (start == text.size()) return text;
  const Decoded d = decode_at(text, start);
  const auto lead = static_cast<std::uint8_t>(text[start]);
  // A tail is cut only when the ill-formed part runs to the end and is no longer than its lead
  // byte's trail count. For example, a final E2 82 has a lead expecting two trail bytes and
  // decodes as 2 bytes; since 2 >= 2, both bytes are dropped.
  const bool cut = !d.valid && start + d.length == text.size() &&
                   static_cast<std::size_t>(U8_COUNT_TRAIL_BYTES(lead)) >= d.length;
  return cut ? text.substr(0, start) : text;
}

std::string_view cut_at_boundary(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = 0;
  for (std::size_t at = 0; at < max_bytes;) {
    const std::size_t next = at + decode_at(text, at).length;
    // A character that would end past max_bytes is left out whole. If even the first character
    // does, the result is empty.
    if (next > max_bytes) break;
    end = at = next;
  }
  return text.substr(0, end);
}

bool is_white_space(char32_t code_point) { return u_isUWhiteSpace(static_cast<UChar32>(code_point)); }

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode_at(text, begin);
    if (!d.valid || !is_white_space(d.code_point)) break;
    begin += d.length;
  }
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size();) {
    const Decoded d = decode_at(text, at);
    at += d.length;
    // end moves only past characters that are not white space, so trailing white space is dropped.
    // An ill-formed part counts as text.
    if (!d.valid || !is_white_space(d.code_point)) end = at;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  bool in_word = false;
  for (std::size_t at = 0; at < text.size();) {
    const Decoded d = decode_at(text, at);
    // Ill-formed parts join words rather than separating them.
    if (d.valid && is_white_space(d.code_point)) {
      if (in_word) words.push_back(text.substr(start, at - start));
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      start = at;
    }
    at += d.length;
  }
  if (in_word) words.push_back(text.substr(start));
  return words;
}

}  // namespace qm::utf8
