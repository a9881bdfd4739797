/*
 * Parses the head of an HTTP request into method, target, Content-Length and Host values. It
 * checks that the Host names the relay on localhost, compares two texts byte by byte and builds a
 * response head. Parsing runs on the head after it is made valid UTF-8, and splits it only at
 * CRLF.
 */
#include "google_login/http_request.hpp"

#include <charconv>

#include "common/utf8.hpp"

namespace qm::google_login {
namespace {

// Only ASCII letters are folded; every other byte stays as it is.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// The header name of a line: what stands before its first colon, or nothing when there is no colon.
std::optional<std::pair<std::string_view, std::string_view>> split_header(std::string_view line) {
  // "Host: localhost:8080" splits at its first colon into "Host" and " localhost:8080"; the port's
  // colon stays in the value.
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair{line.substr(0, colon), line.substr(colon + 1)};
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  // A single leading plus is accepted: "+12" gives 12, while "" and "+" give nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // Checking digits first rejects signs, spaces and trailing text. from_chars then rejects
  // overflow, so "18446744073709551616" gives nothing.
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<RequestHead> parse_request_head(std::string_view raw_head) {
  const std::string head = utf8::to_valid(raw_head);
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

  // The splitting loop always pushes at least one line, so front() always exists.
  const auto words = utf8::split_white_space(lines.front());
  if (words.size() < 2) return std::nullopt;
  RequestHead out;
  out.method = std::string(words[0]);
  out.target = std::string(words[1]);

  bool length_found = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto header = split_header(lines[i]);
    if (!header) continue;
    const auto& [name, value] = *header;
    // The first Content-Length with a valid number wins, and later ones are ignored. An invalid
    // one leaves the length unset unless a later one parses.
    if (!length_found && equals_ascii_nocase(name, "content-length")) {
      if (auto length = parse_unsigned_decimal(utf8::trim_white_space(value))) {
        out.content_length = *length;
        length_found = true;
      }
    } else if (equals_ascii_nocase(name, "host")) {
      // Every Host value is kept, so host_names_relay can reject a request that carries more than
      // one.
      out.hosts.emplace_back(utf8::trim_white_space(value));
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
  // Differences are OR-ed over every byte with no early exit, so the loop always runs the full
  // length.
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
  // The response forbids caching and closes the connection after the body.
  head += "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  return head;
}

}  // namespace qm::google_login
