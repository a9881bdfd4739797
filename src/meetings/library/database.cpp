/*
 * Wraps SQLite's C calls for the library. Database owns the connection and closes it on
 * destruction. Statement owns one prepared statement, keeps the first failing bind, and reports it
 * at the next step. The read_column overloads check each stored value's storage class before
 * copying it into a field, and they repair text to valid UTF-8.
 */
#include "meetings/library/database.hpp"

#include <utility>

#include "common/utf8.hpp"

namespace qm::meetings {
namespace {

// Names the storage class in type errors; any code outside the four known ones reads as Null.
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
  // A column without a name gives an empty name, as in "index: 2, name: ".
  return "index: " + std::to_string(index) + ", name: " + (name ? name : "");
}

Status type_error(sqlite3_stmt* row, int index, int type) {
  return fail(std::string("Invalid column type ") + storage_class_name(type) + " at " + column_label(row, index));
}

}  // namespace

Database::~Database() {
  // db_ is null after release(), so a handed-off connection is not closed here.
  if (db_) sqlite3_close_v2(db_);
}

// sqlite3_errmsg reports the connection's most recent error, so this must be read right after the
// failing call.
std::string Database::error_text() const { return sqlite3_errmsg(db_); }

Status Database::execute(const char* sql) const {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return {};
  // sqlite3_exec may leave message null; then the connection's error text is used. A message
  // SQLite did give must be freed with sqlite3_free.
  std::string text = message ? message : error_text();
  sqlite3_free(message);
  return fail(std::move(text));
}

Result<Statement> Statement::prepare(const Database& database, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(database.handle(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    // sqlite3_finalize accepts a null statement, so this is correct whether or not prepare left
    // one.
    sqlite3_finalize(stmt);
    return fail(database.error_text());
  }
  return Statement(database.handle(), stmt);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), bind_error_(std::move(other.bind_error_)) {}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

void Statement::keep_bind_error(int rc) {
  // Only the first failing bind is kept. Later binds still run, and their errors are dropped.
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = sqlite3_errmsg(db_);
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the viewed text need not outlive this call.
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
  // A kept bind error stops the statement before it ever runs.
  if (bind_error_) return fail(*bind_error_);
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite3_errmsg(db_));
}

Status Statement::run() {
  // A write statement may still yield rows. Each one is stepped past until SQLite reports done.
  for (;;) {
    auto more = step();
    if (!more) return fail(std::move(more.error()));
    if (!*more) return {};
  }
}

Status check_column(sqlite3_stmt* row, int index, ColumnKind kind) {
  const int type = sqlite3_column_type(row, index);
  switch (kind) {
    case ColumnKind::optional_text:
      // NULL is accepted only for optional text; any other value falls through to the TEXT check.
      if (type == SQLITE_NULL) return {};
      [[fallthrough]];
    case ColumnKind::text:
      if (type != SQLITE_TEXT) return type_error(row, index, type);
      return {};
    case ColumnKind::integer:
    case ColumnKind::flag:
      if (type != SQLITE_INTEGER) return type_error(row, index, type);
      return {};
  }
  // Reached only for a ColumnKind value outside the four enumerators.
  return {};
}

std::string_view stored_text(sqlite3_stmt* row, int index) {
  // The text is fetched before its byte count, so the length is measured on the text form. A null
  // pointer becomes an empty view.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(row, index));
  const int length = sqlite3_column_bytes(row, index);
  return std::string_view(bytes ? bytes : "", static_cast<std::size_t>(length));
}

Status read_column(sqlite3_stmt* row, int index, std::string& out) {
  if (auto fits = check_column(row, index, ColumnKind::text); !fits) return fits;
  out = utf8::to_valid(stored_text(row, index));
  return {};
}

Status read_column(sqlite3_stmt* row, int index, std::optional<std::string>& out) {
  if (auto fits = check_column(row, index, ColumnKind::optional_text); !fits) return fits;
  if (sqlite3_column_type(row, index) == SQLITE_NULL) {
    out.reset();
    return {};
  }
  std::string text;
  (void)read_column(row, index, text);
  out = std::move(text);
  return {};
}

Status read_column(sqlite3_stmt* row, int index, std::int64_t& out) {
  if (auto fits = check_column(row, index, ColumnKind::integer); !fits) return fits;
  out = sqlite3_column_int64(row, index);
  return {};
}

Status read_column(sqlite3_stmt* row, int index, bool& out) {
  if (auto fits = check_column(row, index, ColumnKind::flag); !fits) return fits;
  // Any non-zero integer reads as true, not only 1.
  out = sqlite3_column_int64(row, index) != 0;
  return {};
}

}  // namespace qm::meetings
