#pragma once
// The library's records as read from rows and as the pages receive them: compact JSON, camelCase keys in a fixed
// order, every key present, null for none.
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json_text.hpp"
#include "common/result.hpp"
#include "meetings/models/model_status.hpp"

namespace qm::meetings {

struct Meeting {
  std::string id;
  std::string title;
  std::string origin;
  std::string status;  // recording, processing, ready, error, recovered
  std::string started_at;
  std::optional<std::string> ended_at;
  std::int64_t duration_ms = 0;
  std::string audio_path;
  std::string mic_device;
  std::optional<std::string> system_device;
  std::optional<std::string> case_id;
  std::optional<std::string> ingested_document_id;
  bool system_audio_missing = false;

  bool operator==(const Meeting&) const = default;
};

struct Segment {
  std::int64_t id = 0;
  std::string meeting_id;
  std::int64_t t_start_ms = 0;
  std::int64_t t_end_ms = 0;
  std::string channel;      // mic, system, mixed
  std::string speaker_key;  // the raw key (eu, remoto, incerto), never a display name
  std::string text;
  bool uncertain = false;
  std::string engine;

  bool operator==(const Segment&) const = default;
};

struct Minutes {
  std::int64_t version = 0;
  std::string markdown;
  std::string created_at;
  bool edited = false;

  bool operator==(const Minutes&) const = default;
};

// Speaker key → display name, in ascending byte order of the keys.
using SpeakerNames = std::map<std::string, std::string>;

struct MeetingDetail {
  Meeting meeting;
  std::vector<Segment> segments;
  SpeakerNames speakers;
  std::optional<Minutes> minutes;  // the canonical version
};

struct EngineStatus {
  std::optional<std::string> active_id;
  bool engine_available = false;
  std::optional<std::string> engine_error;
  ModelStatus model;
};

// Row mapping, columns by position in the order of the fields above.
Result<Meeting> meeting_from_row(sqlite3_stmt* row);
Result<Segment> segment_from_row(sqlite3_stmt* row);
Result<Minutes> minutes_from_row(sqlite3_stmt* row);
Result<std::pair<std::string, std::string>> speaker_from_row(sqlite3_stmt* row);

OrderedJson to_json(const Meeting& meeting);
OrderedJson to_json(const Segment& segment);
OrderedJson to_json(const Minutes& minutes);
OrderedJson to_json(const MeetingDetail& detail);
OrderedJson to_json(const EngineStatus& status);
OrderedJson to_json(const std::vector<Meeting>& meetings);

}  // namespace qm::meetings
