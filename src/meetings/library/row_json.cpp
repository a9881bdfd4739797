/*
 * Writes statement rows as JSON text through a JsonWriter, pairing each result column with a
 * JsonColumn by position. write_rows_array steps the statement and hands each row to
 * write_row_object; either one stops at the first failure and returns it, leaving the writer's
 * text unfinished.
 */
#include "meetings/library/row_json.hpp"

namespace qm::meetings {

Status write_row_object(JsonWriter& out, sqlite3_stmt* row, std::span<const JsonColumn> columns) {
  out.begin_object();
  int index = 0;
  for (const auto& column : columns) {
    if (auto fits = check_column(row, index, column.kind); !fits) return fits;
    out.key(column.key);
    switch (column.kind) {
      case ColumnKind::optional_text:
        if (sqlite3_column_type(row, index) == SQLITE_NULL) {
          out.null();
          break;
        }
        [[fallthrough]];
      case ColumnKind::text: out.string(stored_text(row, index)); break;
      case ColumnKind::integer: out.integer(sqlite3_column_int64(row, index)); break;
      case ColumnKind::flag: out.boolean(sqlite3_column_int64(row, index) != 0); break;
    }
    ++index;
  }
  out.end_object();
  return {};
}

Status write_rows_array(JsonWriter& out, Statement& statement, std::span<const JsonColumn> columns,
                        std::size_t expected_rows) {
  out.begin_array();
  for (std::size_t row = 0;; ++row) {
    auto more = statement.step();
    if (!more) return fail(std::move(more.error()));
    if (!*more) break;
    // Example: a first row of 200 bytes with 1000 rows expected reserves (200 + 1) × 999 × 5 / 4 =
    // 250998 bytes beyond the current size.
    const std::size_t before = out.size();
    if (auto written = write_row_object(out, statement.handle(), columns); !written) return written;
    // Rows of one answer are alike in length; a quarter more leaves room for the longer ones.
    if (row == 0 && expected_rows > 1)
      out.reserve(out.size() + (out.size() - before + 1) * (expected_rows - 1) * 5 / 4);
  }
  out.end_array();
  return {};
}

}  // namespace qm::meetings
