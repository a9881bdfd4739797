#pragma once
// JSON text written piece by piece, for answers too large to build as a value first (a list of thousands of rows
// written straight from a query). The text is the same json_text gives for the equivalent value: compact, keys in
// the order written, strings escaped the same way and ill-formed UTF-8 replaced the same way.
#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

// Appends the string literal: the short escapes \b \t \n \f \r \" and \\, \u00xx (lower-case hex) for the other
// control characters, every other character as it is, and U+FFFD for each ill-formed UTF-8 part.
void append_json_string(std::string& out, std::string_view text);

class JsonWriter {
 public:
  JsonWriter& begin_object() { return open('{'); }
  JsonWriter& end_object() { return close('}'); }
  JsonWriter& begin_array() { return open('['); }
  JsonWriter& end_array() { return close(']'); }
  // The next value is this member's.
  JsonWriter& key(std::string_view name);

  JsonWriter& string(std::string_view text);
  JsonWriter& integer(std::int64_t value);
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  // A value already written as JSON text by someone who answers for it.
  JsonWriter& raw(std::string_view json);

  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  std::size_t size() const { return out_.size(); }
  std::string take() { return std::move(out_); }

 private:
  JsonWriter& open(char bracket);
  JsonWriter& close(char bracket);
  void separate() {
    if (!first_) out_ += ',';
    first_ = false;
  }

  std::string out_;
  bool first_ = true;  // at the start of a container or right after a key: no comma before the next value
};

}  // namespace qm
