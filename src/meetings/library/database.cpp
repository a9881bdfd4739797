#include "meetings/library/database.hpp"

#include <utility>

namespace qm::meetings {
namespace {

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

std::string column_label(sqlite3_stmt* row, int index) {
  const char* name = sqlite3_column_name(row, index);
  return "index: " + std::to_string(index) + ", name: " + (name ? name : "");
}

Status type_error(sqlite3_stmt* row, int index, int type) {
  return fail(std::string("Invalid column type ") + storage_class_name(type) + " at " + column_label(row, index));
}

Status text_column(sqlite3_stmt* row, int index, std::string& out) {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(row, index));
  const int length = sqlite3_column_bytes(row, index);
  std::string_view text(bytes ? bytes : "", static_cast<std::size_t>(length));
  if (!is_valid_utf8(text))
    return fail("Conversion error from type Text at " + column_label(row, index) + ": invalid utf-8");
  out.assign(text);
  return {};
}

}  // namespace

Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
}

std::string Connection::error_text() const { return sqlite3_errmsg(db_); }

Status Connection::execute(const char* sql) const {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return {};
  std::string text = message ? message : error_text();
  sqlite3_free(message);
  return fail(std::move(text));
}

Result<Statement> Statement::prepare(const Connection& connection, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(connection.handle(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(connection.error_text());
  }
  return Statement(connection.handle(), stmt);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), bind_error_(std::move(other.bind_error_)) {}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

void Statement::keep_bind_error(int rc) {
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = sqlite3_errmsg(db_);
}

Statement& Statement::bind(int index, std::string_view text) {
  keep_bind_error(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  if (text) return bind(index, std::string_view(*text));
  keep_bind_error(sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  keep_bind_error(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, bool flag) { return bind(index, static_cast<std::int64_t>(flag ? 1 : 0)); }

Result<bool> Statement::step() {
  if (bind_error_) return fail(*bind_error_);
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite3_errmsg(db_));
}

Status Statement::run() {
  for (;;) {
    auto more = step();
    if (!more) return fail(std::move(more.error()));
    if (!*more) return {};
  }
}

Status read_column(sqlite3_stmt* row, int index, std::string& out) {
  int type = sqlite3_column_type(row, index);
  if (type != SQLITE_TEXT) return type_error(row, index, type);
  return text_column(row, index, out);
}

Status read_column(sqlite3_stmt* row, int index, std::optional<std::string>& out) {
  int type = sqlite3_column_type(row, index);
  if (type == SQLITE_NULL) {
    out.reset();
    return {};
  }
  if (type != SQLITE_TEXT) return type_error(row, index, type);
  std::string text;
  if (auto read = text_column(row, index, text); !read) return read;
  out = std::move(text);
  return {};
}

Status read_column(sqlite3_stmt* row, int index, std::int64_t& out) {
  int type = sqlite3_column_type(row, index);
  if (type != SQLITE_INTEGER) return type_error(row, index, type);
  out = sqlite3_column_int64(row, index);
  return {};
}

Status read_column(sqlite3_stmt* row, int index, bool& out) {
  std::int64_t value = 0;
  if (auto read = read_column(row, index, value); !read) return read;
  out = value != 0;
  return {};
}

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t extra;
    std::uint32_t code;
    if ((c & 0xE0) == 0xC0) {
      extra = 1;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) <= extra) return false;
    for (std::size_t i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (code < kMinimum[extra] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
    p += extra + 1;
  }
  return true;
}

}  // namespace qm::meetings
