#pragma once
// The library's records written as JSON text straight from the statement's rows, for the answers too large to
// build as values first (every meeting, every segment of a meeting). The text is the one the records' values give
// (records.hpp): the same keys in the same order, null for none, the same escaping, ill-formed UTF-8 replaced the
// same way; a stored value that does not fit its field fails with the same text as reading it into a record.
#include <array>
#include <span>
#include <string_view>

#include "common/json_writer.hpp"
#include "common/result.hpp"
#include "meetings/library/database.hpp"

namespace qm::meetings {

struct JsonColumn {
  std::string_view key;
  ColumnKind kind;
};

// The columns of kMeetingColumns, in that order, as the keys of a Meeting.
inline constexpr std::array<JsonColumn, 13> kMeetingJsonColumns = {{
    {"id", ColumnKind::text},
    {"title", ColumnKind::text},
    {"origin", ColumnKind::text},
    {"status", ColumnKind::text},
    {"startedAt", ColumnKind::text},
    {"endedAt", ColumnKind::optional_text},
    {"durationMs", ColumnKind::integer},
    {"audioPath", ColumnKind::text},
    {"micDevice", ColumnKind::text},
    {"systemDevice", ColumnKind::optional_text},
    {"caseId", ColumnKind::optional_text},
    {"ingestedDocumentId", ColumnKind::optional_text},
    {"systemAudioMissing", ColumnKind::flag},
}};

// The columns of kSegmentColumns, in that order, as the keys of a Segment.
inline constexpr std::array<JsonColumn, 9> kSegmentJsonColumns = {{
    {"id", ColumnKind::integer},
    {"meetingId", ColumnKind::text},
    {"tStartMs", ColumnKind::integer},
    {"tEndMs", ColumnKind::integer},
    {"channel", ColumnKind::text},
    {"speakerKey", ColumnKind::text},
    {"text", ColumnKind::text},
    {"uncertain", ColumnKind::flag},
    {"engine", ColumnKind::text},
}};

// One row as an object, its columns by position.
Status write_row_object(JsonWriter& out, sqlite3_stmt* row, std::span<const JsonColumn> columns);

// Every row the statement still gives, as an array of objects. The first failing step or column ends the writing.
// With the number of rows expected, room for all of them is made once the first is written: growing a text of
// megabytes step by step costs more than writing it.
Status write_rows_array(JsonWriter& out, Statement& statement, std::span<const JsonColumn> columns,
                        std::size_t expected_rows = 0);

}  // namespace qm::meetings
