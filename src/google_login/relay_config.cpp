/*
 * Reads the sign-in config, either a JSON object with the string members apiKey, authDomain and
 * projectId or an array of exactly three strings in that order, into a RelayConfig. Reader walks
 * the text once by recursive descent over a byte position, and each syntax or shape error is
 * thrown as a ReadError holding a message and the byte it points to. read_relay_config catches it
 * and turns that byte into line and column text.
 */
#include "google_login/relay_config.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

#include "common/json_text.hpp"
#include "common/utf8.hpp"

// A small strict JSON reader of its own: the page shows its texts, with their line and column, to whoever
// configured the sign-in. The JSON library's SAX reader sees repeated and missing members, but it tells its handler
// no position, words its syntax errors otherwise and places them where its scanner stopped (past a number's
// look-ahead, after a half-read word), ends the text at a NUL byte and skips a byte-order mark; keeping these texts
// over it would take a second scanner beside it.
namespace qm::google_login {
namespace {

// This order is the field index used by field(), by seen[] in objects and by position in arrays.
constexpr std::array<std::string_view, 3> kFieldNames = {"apiKey", "authDomain", "projectId"};
constexpr std::string_view kShape = "struct RelayConfig";
// Counting the document's own bracket as level 1, a bracket that would open a 129th level is
// refused with recursion limit exceeded.
constexpr int kDepthLimit = 128;

struct ReadError {
  std::string message;
  // position_text clamps any index at or past the end to the last byte.
  std::size_t at;  // byte index the message points to; the text's size means "at the end"
};

// What a value turned out to be, worded the way type errors name what was found.
struct Scanned {
  bool is_string = false;
  std::string text;       // the decoded string when is_string
  std::string described;  // e.g. "integer `5`", "string \"x\"", "map"
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  RelayConfig read_document() {
    skip_space();
    if (at_end()) throw ReadError{"EOF while parsing a value", text_.size()};
    RelayConfig config;
    const std::size_t start = pos_;
    if (text_[pos_] == '{') {
      read_object(config);
    } else if (text_[pos_] == '[') {
      read_array(config);
    } else {
      Scanned value = scan_value(0);
      throw ReadError{"invalid type: " + value.described + ", expected " + std::string(kShape), start};
    }
    skip_space();
    if (!at_end()) throw ReadError{"trailing characters", pos_};
    return config;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  // Only the four JSON white-space bytes are skipped; a NUL or a byte-order mark is left for the
  // caller to reject.
  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }

  // Any index past 1 selects project_id; callers pass only 0 to 2.
  static std::string* field(RelayConfig& config, std::size_t index) {
    switch (index) {
      case 0: return &config.api_key;
      case 1: return &config.auth_domain;
      default: return &config.project_id;
    }
  }

  // Keys other than the three fields are accepted, their values checked for syntax and dropped;
  // only a repeat of a known field is an error, raised before its value is read and pointing at
  // the key's opening quote. Missing fields are reported at the closing brace, the first absent
  // one in kFieldNames order.
  void read_object(RelayConfig& config) {
    ++pos_;  // '{'
    std::array<bool, 3> seen{};
    skip_space();
    if (at_end()) throw ReadError{"EOF while parsing an object", text_.size()};
    if (peek() != '}') {
      for (;;) {
        skip_space();
        if (at_end()) throw ReadError{"EOF while parsing an object", text_.size()};
        if (peek() != '"') throw ReadError{"key must be a string", pos_};
        const std::size_t key_at = pos_;
        const std::string key = scan_string();
        // Keys are compared after escapes are decoded, so an escaped spelling of a field name
        // counts as that field.
        std::optional<std::size_t> index;
        for (std::size_t i = 0; i < kFieldNames.size(); ++i)
          if (key == kFieldNames[i]) index = i;
        if (index && seen[*index]) throw ReadError{"duplicate field `" + key + "`", key_at};
        skip_space();
        if (at_end()) throw ReadError{"EOF while parsing an object", text_.size()};
        if (peek() != ':') throw ReadError{"expected `:`", pos_};
        ++pos_;
        skip_space();
        const std::size_t value_at = pos_;
        Scanned value = scan_value(1);
        if (index) {
          // The value is scanned in full before this check, so a malformed non-string reports its
          // syntax error instead.
          if (!value.is_string) throw ReadError{"invalid type: " + value.described + ", expected a string", value_at};
          *field(config, *index) = std::move(value.text);
          seen[*index] = true;
        }
        skip_space();
        if (at_end()) throw ReadError{"EOF while parsing an object", text_.size()};
        if (peek() == ',') {
          ++pos_;
          skip_space();
          if (!at_end() && peek() == '}') throw ReadError{"trailing comma", pos_};
          continue;
        }
        if (peek() == '}') break;
        throw ReadError{"expected `,` or `}`", pos_};
      }
    }
    const std::size_t close_at = pos_;
    ++pos_;  // '}'
    for (std::size_t i = 0; i < kFieldNames.size(); ++i)
      if (!seen[i]) throw ReadError{"missing field `" + std::string(kFieldNames[i]) + "`", close_at};
  }

  // The first three elements fill the fields in order and must be strings; later ones are only
  // scanned and counted, so four strings give invalid length 4, expected struct RelayConfig with 3
  // elements, at the closing bracket, and [] gives length 0.
  void read_array(RelayConfig& config) {
    ++pos_;  // '['
    std::size_t count = 0;
    skip_space();
    if (at_end()) throw ReadError{"EOF while parsing a list", text_.size()};
    if (peek() != ']') {
      for (;;) {
        skip_space();
        const std::size_t value_at = pos_;
        Scanned value = scan_value(1);
        if (count < kFieldNames.size()) {
          if (!value.is_string) throw ReadError{"invalid type: " + value.described + ", expected a string", value_at};
          *field(config, count) = std::move(value.text);
        }
        ++count;
        skip_space();
        if (at_end()) throw ReadError{"EOF while parsing a list", text_.size()};
        if (peek() == ',') {
          ++pos_;
          skip_space();
          if (!at_end() && peek() == ']') throw ReadError{"trailing comma", pos_};
          continue;
        }
        if (peek() == ']') break;
        throw ReadError{"expected `,` or `]`", pos_};
      }
    }
    const std::size_t close_at = pos_;
    ++pos_;  // ']'
    if (count != kFieldNames.size())
      throw ReadError{"invalid length " + std::to_string(count) + ", expected " + std::string(kShape) + " with 3 elements",
                      close_at};
  }

  // Reads any one value (white space before it already skipped) and says what it was.
  Scanned scan_value(int depth) {
    // depth is the nesting level of the container holding this value; skip_container checks it
    // against kDepthLimit.
    if (at_end()) throw ReadError{"EOF while parsing a value", text_.size()};
    Scanned out;
    switch (peek()) {
      case '"':
        out.is_string = true;
        out.text = scan_string();
        out.described = "string " + json_string_literal(out.text);
        return out;
      case '{':
        // Nested containers are checked, never kept, so a type error names them only map or
        // sequence.
        skip_container(depth, '}', "EOF while parsing an object", "expected `,` or `}`", true);
        out.described = "map";
        return out;
      case '[':
        skip_container(depth, ']', "EOF while parsing a list", "expected `,` or `]`", false);
        out.described = "sequence";
        return out;
      case 't':
        scan_literal("true");
        out.described = "boolean `true`";
        return out;
      case 'f':
        scan_literal("false");
        out.described = "boolean `false`";
        return out;
      case 'n':
        scan_literal("null");
        out.described = "null";
        return out;
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return scan_number();
        throw ReadError{"expected value", pos_};
    }
  }

  // Walks a nested object (keyed) or array for syntax only, so keys inside it may repeat; each
  // element goes back through scan_value one level deeper.
  void skip_container(int depth, char close, const char* eof_text, const char* separator_text, bool keyed) {
    if (depth + 1 > kDepthLimit) throw ReadError{"recursion limit exceeded", pos_};
    ++pos_;
    skip_space();
    if (at_end()) throw ReadError{eof_text, text_.size()};
    if (peek() == close) {
      ++pos_;
      return;
    }
    for (;;) {
      skip_space();
      if (at_end()) throw ReadError{eof_text, text_.size()};
      if (keyed) {
        if (peek() != '"') throw ReadError{"key must be a string", pos_};
        scan_string();
        skip_space();
        if (at_end()) throw ReadError{eof_text, text_.size()};
        if (peek() != ':') throw ReadError{"expected `:`", pos_};
        ++pos_;
        skip_space();
      }
      scan_value(depth + 1);
      skip_space();
      if (at_end()) throw ReadError{eof_text, text_.size()};
      if (peek() == ',') {
        ++pos_;
        skip_space();
        if (!at_end() && peek() == close) throw ReadError{"trailing comma", pos_};
        continue;
      }
      if (peek() == close) {
        ++pos_;
        return;
      }
      throw ReadError{separator_text, pos_};
    }
  }

  // Fails at the first byte that departs from the word: trux gives expected ident at the x, and
  // tru at the end gives EOF while parsing a value.
  void scan_literal(std::string_view word) {
    for (char expected : word) {
      if (at_end()) throw ReadError{"EOF while parsing a value", text_.size()};
      if (peek() != expected) throw ReadError{"expected ident", pos_};
      ++pos_;
    }
  }

  // Follows the JSON number grammar: no plus sign, no leading zero before another digit (01 fails
  // at the 1), and at least one digit after a point or an exponent mark; the text is kept as
  // written for the description.
  Scanned scan_number() {
    const std::size_t start = pos_;
    auto digit = [&] { return !at_end() && peek() >= '0' && peek() <= '9'; };
    bool integral = true;
    if (peek() == '-') ++pos_;
    if (at_end()) throw ReadError{"EOF while parsing a value", text_.size()};
    if (!digit()) throw ReadError{"invalid number", pos_};
    if (peek() == '0') {
      ++pos_;
      if (digit()) throw ReadError{"invalid number", pos_};
    } else {
      while (digit()) ++pos_;
    }
    if (!at_end() && peek() == '.') {
      integral = false;
      ++pos_;
      if (!digit()) throw ReadError{"invalid number", at_end() ? text_.size() : pos_};
      while (digit()) ++pos_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integral = false;
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (!digit()) throw ReadError{"invalid number", at_end() ? text_.size() : pos_};
      while (digit()) ++pos_;
    }
    const std::string_view raw = text_.substr(start, pos_ - start);
    // Negative integers must fit int64 and the rest uint64, else from_chars reports out of range:
    // 18446744073709551615 is an integer, 18446744073709551616 floating point.
    if (integral) {
      // Integers beyond 64 bits are read as floating point, as the writer of the text would have meant them.
      std::int64_t signed_value{};
      std::uint64_t unsigned_value{};
      const char* end = raw.data() + raw.size();
      if ((raw.front() == '-' && std::from_chars(raw.data(), end, signed_value).ec == std::errc{}) ||
          (raw.front() != '-' && std::from_chars(raw.data(), end, unsigned_value).ec == std::errc{}))
        return Scanned{false, {}, "integer `" + std::string(raw) + "`"};
    }
    return Scanned{false, {}, "floating point `" + std::string(raw) + "`"};
  }

  // Exactly four hex digits of either case; a bad one is reported where it stands.
  unsigned read_hex4() {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) throw ReadError{"EOF while parsing a string", text_.size()};
      const char c = peek();
      unsigned digit;
      if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
      else throw ReadError{"invalid escape", pos_};
      value = value * 16 + digit;
      ++pos_;
    }
    return value;
  }

  // Unescaped bytes are copied as they are, with no UTF-8 check here; a raw byte below 0x20 is
  // refused at its own position, and an unknown escape at its letter.
  std::string scan_string() {
    ++pos_;  // opening quote
    std::string out;
    for (;;) {
      if (at_end()) throw ReadError{"EOF while parsing a string", text_.size()};
      const char c = peek();
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (static_cast<unsigned char>(c) < 0x20)
        throw ReadError{"control character (\\u0000-\\u001F) found while parsing a string", pos_};
      if (c != '\\') {
        out += c;
        ++pos_;
        continue;
      }
      ++pos_;
      if (at_end()) throw ReadError{"EOF while parsing a string", text_.size()};
      const char escape = peek();
      ++pos_;
      switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          // Points at the backslash, two bytes behind pos_.
          const std::size_t escape_at = pos_ - 2;
          unsigned unit = read_hex4();
          if (unit >= 0xDC00 && unit <= 0xDFFF) throw ReadError{"lone trailing surrogate in hex escape", escape_at};
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") throw ReadError{"lone leading surrogate in hex escape", escape_at};
            pos_ += 2;
            const unsigned low = read_hex4();
            if (low < 0xDC00 || low > 0xDFFF) throw ReadError{"lone leading surrogate in hex escape", escape_at};
            // E.g. D83D then DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          utf8::append(out, unit);
          break;
        }
        default: throw ReadError{"invalid escape", pos_ - 1};
      }
    }
  }

  // A view: the caller's text must outlive the Reader, as it does within read_relay_config.
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Line and column (both from 1, columns in characters) of the byte at `at`; the end of the text points at its
// last character, and an empty text at column 0.
std::string position_text(std::string_view text, std::size_t at) {
  if (text.empty()) return "line 1 column 0";
  if (at >= text.size()) at = text.size() - 1;
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t i = 0; i <= at; ++i) {
    if (i > 0 && text[i - 1] == '\n') {
      ++line;
      column = 0;
    }
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
  }
  return "line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace

Result<RelayConfig> read_relay_config(std::string_view text) {
  try {
    return Reader(text).read_document();
  } catch (const ReadError& error) {
    return fail(error.message + " at " + position_text(text, error.at));
  }
}

}  // namespace qm::google_login
