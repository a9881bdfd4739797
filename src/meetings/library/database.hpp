#pragma once
// A thin layer over the SQLite C interface: the one open database, statements with numbered parameters, and
// strict reading of stored values. Errors carry SQLite's own message, or this layer's wording for a value that does
// not fit its field.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace qm::meetings {

class Database {
 public:
  explicit Database(sqlite3* db) : db_(db) {}
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  sqlite3* handle() const { return db_; }
  // Hands the open handle to a new owner.
  sqlite3* release() { return std::exchange(db_, nullptr); }
  std::string error_text() const;
  // Runs statements that return nothing the caller needs.
  Status execute(const char* sql) const;

 private:
  sqlite3* db_;
};

// Prepared anew for each use and finalized when it goes out of scope.
class Statement {
 public:
  static Result<Statement> prepare(const Database& database, std::string_view sql);
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  // Parameters are numbered from 1 (?1, ?2, …). A failing bind is reported by the next step().
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::optional<std::string>& text);  // none → NULL
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, bool flag);  // 1 or 0

  // True while a row is available.
  Result<bool> step();
  // Steps until the statement is done (write statements).
  Status run();

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  void keep_bind_error(int rc);
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  std::optional<std::string> bind_error_;
};

// What a field accepts: text must be TEXT, integers INTEGER, flags integers (0 false), an optional text also NULL.
enum class ColumnKind { text, optional_text, integer, flag };

// Whether the stored value fits the kind; the error names the column's index and name.
Status check_column(sqlite3_stmt* row, int index, ColumnKind kind);
// The bytes of a TEXT value as stored, which may not be well-formed UTF-8.
std::string_view stored_text(sqlite3_stmt* row, int index);

// Stored values into fields, checked as above. Text that is not well-formed UTF-8 is read with U+FFFD in place of
// each ill-formed part: one damaged row must never make a list, or the start-up, fail.
Status read_column(sqlite3_stmt* row, int index, std::string& out);
Status read_column(sqlite3_stmt* row, int index, std::optional<std::string>& out);
Status read_column(sqlite3_stmt* row, int index, std::int64_t& out);
Status read_column(sqlite3_stmt* row, int index, bool& out);

// Reads the row's columns into the fields in position order; the first failing column ends the reading.
template <class... Fields>
Status read_columns(sqlite3_stmt* row, Fields&... fields) {
  Status status;
  int index = 0;
  auto one = [&](auto& field) {
    if (status) status = read_column(row, index++, field);
  };
  (one(fields), ...);
  return status;
}

// Steps through all rows, mapping each; the first row that fails to map ends the query and drops the rest.
template <class T, class Map>
Result<std::vector<T>> collect_rows(Statement& statement, Map map) {
  std::vector<T> rows;
  for (;;) {
    auto more = statement.step();
    if (!more) return fail(std::move(more.error()));
    if (!*more) return rows;
    auto row = map(statement.handle());
    if (!row) return fail(std::move(row.error()));
    rows.push_back(std::move(*row));
  }
}

}  // namespace qm::meetings
