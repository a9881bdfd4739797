#include "google_login/http_request.hpp"

#include <charconv>

namespace qm::google_login {
namespace {

bool in(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// The code point at `at` of valid UTF-8 and its length in bytes.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t at) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = b(0);
  if (lead < 0x80) return {lead, 1};
  if (lead < 0xE0) return {static_cast<char32_t>(((lead & 0x1F) << 6) | (b(1) & 0x3F)), 2};
  if (lead < 0xF0) return {static_cast<char32_t>(((lead & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F)), 3};
  return {static_cast<char32_t>(((lead & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F)),
          4};
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// The header name of a line: what stands before its first colon, or nothing when there is no colon.
std::optional<std::pair<std::string_view, std::string_view>> split_header(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair{line.substr(0, colon), line.substr(colon + 1)};
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out += bytes[i++];
      continue;
    }
    std::size_t length = 0;
    unsigned char second_low = 0x80, second_high = 0xBF;
    if (in(lead, 0xC2, 0xDF)) {
      length = 2;
    } else if (in(lead, 0xE0, 0xEF)) {
      length = 3;
      if (lead == 0xE0) second_low = 0xA0;
      if (lead == 0xED) second_high = 0x9F;
    } else if (in(lead, 0xF0, 0xF4)) {
      length = 4;
      if (lead == 0xF0) second_low = 0x90;
      if (lead == 0xF4) second_high = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    // Consume the longest prefix that could still begin a valid sequence; replace it as one unit if cut short.
    std::size_t taken = 1;
    while (taken < length && i + taken < bytes.size()) {
      const auto c = static_cast<unsigned char>(bytes[i + taken]);
      const bool fits = taken == 1 ? in(c, second_low, second_high) : in(c, 0x80, 0xBF);
      if (!fits) break;
      ++taken;
    }
    if (taken == length) out.append(bytes.substr(i, length));
    else out += kReplacement;
    i += taken;
  }
  return out;
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0, i = 0;
  bool in_word = false;
  while (i < text.size()) {
    const auto [cp, length] = code_point_at(text, i);
    if (is_unicode_whitespace(cp)) {
      if (in_word) words.push_back(text.substr(start, i - start));
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      start = i;
    }
    i += length;
  }
  if (in_word) words.push_back(text.substr(start));
  return words;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [cp, length] = code_point_at(text, begin);
    if (!is_unicode_whitespace(cp)) break;
    begin += length;
  }
  std::size_t end = begin, i = begin;
  while (i < text.size()) {
    const auto [cp, length] = code_point_at(text, i);
    i += length;
    if (!is_unicode_whitespace(cp)) end = i;
  }
  return text.substr(begin, end - begin);
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<RequestHead> parse_request_head(std::string_view raw_head) {
  const std::string head = decode_utf8_lossy(raw_head);
  std::vector<std::string_view> lines;
  std::string_view rest = head;
  for (;;) {
    const auto cut = rest.find("\r\n");
    if (cut == std::string_view::npos) {
      lines.push_back(rest);
      break;
    }
    lines.push_back(rest.substr(0, cut));
    rest.remove_prefix(cut + 2);
  }

  const auto words = split_unicode_whitespace(lines.front());
  if (words.size() < 2) return std::nullopt;
  RequestHead out;
  out.method = std::string(words[0]);
  out.target = std::string(words[1]);

  bool length_found = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto header = split_header(lines[i]);
    if (!header) continue;
    const auto& [name, value] = *header;
    if (!length_found && equals_ascii_nocase(name, "content-length")) {
      if (auto length = parse_unsigned_decimal(trim_unicode_whitespace(value))) {
        out.content_length = *length;
        length_found = true;
      }
    } else if (equals_ascii_nocase(name, "host")) {
      out.hosts.emplace_back(trim_unicode_whitespace(value));
    }
  }
  return out;
}

bool host_names_relay(const std::vector<std::string>& hosts, std::uint16_t port) {
  if (hosts.size() != 1) return false;
  std::string_view host = hosts.front();
  const auto colon = host.rfind(':');
  if (colon == std::string_view::npos) return false;
  if (host.substr(colon + 1) != std::to_string(port)) return false;
  const std::string_view name = host.substr(0, colon);
  return equals_ascii_nocase(name, "localhost") || name == "127.0.0.1";
}

bool same_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

std::string http_response_head(std::string_view status, std::string_view content_type, std::size_t body_length) {
  std::string head = "HTTP/1.1 ";
  head += status;
  head += "\r\nContent-Type: ";
  head += content_type;
  head += "\r\nContent-Length: ";
  head += std::to_string(body_length);
  head += "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  return head;
}

}  // namespace qm::google_login
