#pragma once
// The library's tables, created when missing. There is no schema version: tables that exist are left as they are.
#include <string_view>

namespace qm::meetings {

inline constexpr const char* kSchemaScript = R"sql(
CREATE TABLE IF NOT EXISTS meetings (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL DEFAULT '',
  origin TEXT NOT NULL DEFAULT 'recorded',
  status TEXT NOT NULL,
  started_at TEXT NOT NULL,
  ended_at TEXT,
  duration_ms INTEGER NOT NULL DEFAULT 0,
  audio_path TEXT NOT NULL,
  mic_device TEXT NOT NULL DEFAULT '',
  system_device TEXT,
  case_id TEXT,
  ingested_document_id TEXT,
  system_audio_missing INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS segments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
  t_start_ms INTEGER NOT NULL,
  t_end_ms INTEGER NOT NULL,
  channel TEXT NOT NULL,
  speaker_key TEXT NOT NULL,
  text TEXT NOT NULL,
  uncertain INTEGER NOT NULL DEFAULT 0,
  engine TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS segments_meeting ON segments(meeting_id, t_start_ms);
CREATE TABLE IF NOT EXISTS speakers (
  meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
  speaker_key TEXT NOT NULL,
  display_name TEXT NOT NULL,
  PRIMARY KEY (meeting_id, speaker_key)
);
CREATE TABLE IF NOT EXISTS minutes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
  version INTEGER NOT NULL,
  markdown TEXT NOT NULL,
  canonical INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  edited INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS minutes_meeting ON minutes(meeting_id, version);
)sql";

// Every query that reads whole meetings selects exactly these columns, in this order.
inline constexpr std::string_view kMeetingColumns =
    "id, title, origin, status, started_at, ended_at, duration_ms, audio_path, mic_device, system_device, "
    "case_id, ingested_document_id, system_audio_missing";

// Every query that reads whole segments selects exactly these columns, in this order.
inline constexpr std::string_view kSegmentColumns =
    "id, meeting_id, t_start_ms, t_end_ms, channel, speaker_key, text, uncertain, engine";

}  // namespace qm::meetings
