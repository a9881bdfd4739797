/*
 * Turns SQLite rows into the library's records and records into ordered JSON. Each row reader
 * hands its fields to read_columns in one fixed order, so that order must match the column list of
 * the SELECT that produced the row. The single records are built through Members, which appends
 * keys without searching for duplicates, while the composite values use ordinary keyed insertion
 * on an ordered object, so members keep the order written.
 */
#include "meetings/library/records.hpp"

#include "meetings/library/database.hpp"

namespace qm::meetings {
namespace {

// An absent value becomes JSON null rather than an empty string.
OrderedJson optional_text(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

// Appends members in the order given. The keys of a record are fixed and distinct, so the per-key search of the
// ordered object is skipped: a long meeting list spends its time here.
class Members {
 public:
  // Callers pass the exact number of add calls that follow: 13 for a meeting, 9 for a segment, 4
  // for minutes.
  explicit Members(std::size_t count) { members().reserve(count); }
  // No duplicate check: adding a key twice would leave two members with that name.
  Members& add(const char* key, OrderedJson value) {
    members().emplace_back(key, std::move(value));
    return *this;
  }
  // Moves the object out, so a Members is used for one record only.
  OrderedJson take() { return std::move(json_); }

 private:
  // The object reference is valid because json_ always starts as an object.
  OrderedJson::object_t& members() { return json_.get_ref<OrderedJson::object_t&>(); }
  OrderedJson json_ = OrderedJson::object();
};

}  // namespace

// Thirteen columns in this order; meetings_left_recording reads rowid at index 13, right after
// them.
Result<Meeting> meeting_from_row(sqlite3_stmt* row) {
  Meeting m;
  auto read = read_columns(row, m.id, m.title, m.origin, m.status, m.started_at, m.ended_at, m.duration_ms,
                           m.audio_path, m.mic_device, m.system_device, m.case_id, m.ingested_document_id,
                           m.system_audio_missing);
  if (!read) return fail(std::move(read.error()));
  return m;
}

Result<Segment> segment_from_row(sqlite3_stmt* row) {
  Segment s;
  auto read = read_columns(row, s.id, s.meeting_id, s.t_start_ms, s.t_end_ms, s.channel, s.speaker_key, s.text,
                           s.uncertain, s.engine);
  if (!read) return fail(std::move(read.error()));
  return s;
}

// Expects version, markdown, created_at, edited, the order canonical_minutes selects.
Result<Minutes> minutes_from_row(sqlite3_stmt* row) {
  Minutes m;
  auto read = read_columns(row, m.version, m.markdown, m.created_at, m.edited);
  if (!read) return fail(std::move(read.error()));
  return m;
}

// The first column is the speaker key, the second the display name.
Result<std::pair<std::string, std::string>> speaker_from_row(sqlite3_stmt* row) {
  std::pair<std::string, std::string> pair;
  auto read = read_columns(row, pair.first, pair.second);
  if (!read) return fail(std::move(read.error()));
  return pair;
}

// The JSON names are camelCase and differ from the field names; optional fields become null.
OrderedJson to_json(const Meeting& m) {
  return Members(13)
      .add("id", m.id)
      .add("title", m.title)
      .add("origin", m.origin)
      .add("status", m.status)
      .add("startedAt", m.started_at)
      .add("endedAt", optional_text(m.ended_at))
      .add("durationMs", m.duration_ms)
      .add("audioPath", m.audio_path)
      .add("micDevice", m.mic_device)
      .add("systemDevice", optional_text(m.system_device))
      .add("caseId", optional_text(m.case_id))
      .add("ingestedDocumentId", optional_text(m.ingested_document_id))
      .add("systemAudioMissing", m.system_audio_missing)
      .take();
}

OrderedJson to_json(const Segment& s) {
  return Members(9)
      .add("id", s.id)
      .add("meetingId", s.meeting_id)
      .add("tStartMs", s.t_start_ms)
      .add("tEndMs", s.t_end_ms)
      .add("channel", s.channel)
      .add("speakerKey", s.speaker_key)
      .add("text", s.text)
      .add("uncertain", s.uncertain)
      .add("engine", s.engine)
      .take();
}

OrderedJson to_json(const Minutes& m) {
  return Members(4)
      .add("version", m.version)
      .add("markdown", m.markdown)
      .add("createdAt", m.created_at)
      .add("edited", m.edited)
      .take();
}

// Members come out in the order meeting, segments, speakers, minutes, the same order
// meetings_get_json writes.
OrderedJson to_json(const MeetingDetail& d) {
  OrderedJson segments = OrderedJson::array();
  segments.get_ref<OrderedJson::array_t&>().reserve(d.segments.size());
  for (const auto& s : d.segments) segments.push_back(to_json(s));
  OrderedJson speakers = OrderedJson::object();
  for (const auto& [key, name] : d.speakers) speakers[key] = name;
  OrderedJson out = OrderedJson::object();
  out["meeting"] = to_json(d.meeting);
  out["segments"] = std::move(segments);
  out["speakers"] = std::move(speakers);
  out["minutes"] = d.minutes ? to_json(*d.minutes) : OrderedJson(nullptr);
  return out;
}

OrderedJson to_json(const EngineStatus& s) {
  OrderedJson out = OrderedJson::object();
  out["activeId"] = optional_text(s.active_id);
  out["engineAvailable"] = s.engine_available;
  out["engineError"] = optional_text(s.engine_error);
  out["model"] = to_json(s.model);
  return out;
}

// The array is reserved to the list's size, and each element is the single-meeting form.
OrderedJson to_json(const std::vector<Meeting>& meetings) {
  OrderedJson out = OrderedJson::array();
  out.get_ref<OrderedJson::array_t&>().reserve(meetings.size());
  for (const auto& m : meetings) out.push_back(to_json(m));
  return out;
}

}  // namespace qm::meetings
