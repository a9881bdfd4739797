/*
 * Runs single statements against the library's shared connection. Each write and each get or list
 * function takes the library lock, prepares, binds and steps one statement, then returns nothing,
 * the new row id or rows mapped by the records' row readers. Writes go through run_write, which
 * puts the caller's prefix on a preparation or run error; reads pass errors through unchanged.
 * prepare_meeting_read and prepare_segments_read take no lock and work on a connection the caller
 * already holds; get_meeting and list_segments reuse them under their own hold.
 */
#include "meetings/library/statements.hpp"

#include "meetings/library/database.hpp"
#include "meetings/library/meetings_library.hpp"
#include "meetings/library/schema.hpp"

namespace qm::meetings {
namespace {

// Prepares, lets the caller bind, runs once; the lock is held for this one statement.
template <class Bind>
Status run_write(MeetingsLibrary& library, std::string_view sql, const char* prefix, Bind bind) {
  // held is declared before statement, so the statement is destroyed while the lock is still held.
  auto held = library.lock_library();
  if (!held) return fail(std::move(held.error()));
  auto statement = Statement::prepare(**held, sql);
  // Preparation and run errors get the caller's prefix; a lock failure is passed through as it is.
  if (!statement) return fail(prefix + statement.error());
  bind(*statement);
  if (auto ran = statement->run(); !ran) return fail(prefix + ran.error());
  return {};
}

}  // namespace

Status insert_meeting(MeetingsLibrary& library, const NewMeeting& m) {
  // The SQL itself writes status 'recording'; ended_at stays NULL, and duration_ms and
  // system_audio_missing take the table defaults of 0.
  return run_write(library,
                   "INSERT INTO meetings (id, title, origin, status, started_at, audio_path, mic_device, system_device)\n"
                   "             VALUES (?1, ?2, ?3, 'recording', ?4, ?5, ?6, ?7)",
                   "falha ao registrar a reunião: ", [&](Statement& s) {
                     s.bind(1, m.id).bind(2, m.title).bind(3, m.origin).bind(4, m.started_at);
                     s.bind(5, m.audio_path).bind(6, m.mic_device).bind(7, m.system_device);
                   });
}

Status set_meeting_devices(MeetingsLibrary& library, const std::string& id, const std::string& mic_device,
                           const std::optional<std::string>& system_device) {
  // Numbered parameters let ?1 be the id though it comes last in the SQL. An id with no row
  // changes nothing, which SQLite does not treat as an error.
  return run_write(library, "UPDATE meetings SET mic_device = ?2, system_device = ?3 WHERE id = ?1",
                   "falha ao registrar os dispositivos: ",
                   [&](Statement& s) { s.bind(1, id).bind(2, mic_device).bind(3, system_device); });
}

Status finish_meeting(MeetingsLibrary& library, const std::string& id, const std::string& ended_at,
                      std::int64_t duration_ms, bool system_audio_missing) {
  // Status, end time, length and the missing-audio flag change in one statement, so a reader under
  // the lock sees all four or none.
  return run_write(library,
                   "UPDATE meetings\n"
                   "             SET status = 'processing', ended_at = ?2, duration_ms = ?3, system_audio_missing = ?4\n"
                   "             WHERE id = ?1",
                   "falha ao encerrar a reunião: ", [&](Statement& s) {
                     s.bind(1, id).bind(2, ended_at).bind(3, duration_ms).bind(4, system_audio_missing);
                   });
}

Status set_meeting_status(MeetingsLibrary& library, const std::string& id, const std::string& status) {
  // The status text is stored as given; nothing here checks it against the values listed in
  // records.hpp.
  return run_write(library, "UPDATE meetings SET status = ?2 WHERE id = ?1", "falha ao atualizar o estado da reunião: ",
                   [&](Statement& s) { s.bind(1, id).bind(2, status); });
}

Result<std::int64_t> insert_segment(MeetingsLibrary& library, const std::string& meeting_id, std::int64_t t_start_ms,
                                    std::int64_t t_end_ms, const std::string& channel, const std::string& speaker_key,
                                    const std::string& text, bool uncertain, const std::string& engine) {
  constexpr const char* prefix = "falha ao gravar a transcrição: ";
  auto held = library.lock_library();
  if (!held) return fail(std::move(held.error()));
  auto statement = Statement::prepare(**held,
                                      "INSERT INTO segments (meeting_id, t_start_ms, t_end_ms, channel, speaker_key, "
                                      "text, uncertain, engine)\n"
                                      "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!statement) return fail(prefix + statement.error());
  statement->bind(1, meeting_id).bind(2, t_start_ms).bind(3, t_end_ms).bind(4, channel);
  statement->bind(5, speaker_key).bind(6, text).bind(7, uncertain).bind(8, engine);
  if (auto ran = statement->run(); !ran) return fail(prefix + ran.error());
  // Read under the same hold, so a statement of another thread cannot change it in between.
  return static_cast<std::int64_t>(sqlite3_last_insert_rowid((*held)->handle()));
}

Result<Statement> prepare_meeting_read(const Database& database, const std::string& id) {
  // Takes no lock: the caller must already hold the connection. A prepare failure comes back
  // without a prefix.
  auto statement =
      Statement::prepare(database, "SELECT " + std::string(kMeetingColumns) + " FROM meetings WHERE id = ?1");
  if (statement) statement->bind(1, id);
  return statement;
}

Result<Statement> prepare_segments_read(const Database& database, const std::string& meeting_id) {
  auto statement = Statement::prepare(database, "SELECT " + std::string(kSegmentColumns) +
                                                      " FROM segments WHERE meeting_id = ?1 ORDER BY t_start_ms, id");
  if (statement) statement->bind(1, meeting_id);
  return statement;
}

Result<std::optional<Meeting>> get_meeting(MeetingsLibrary& library, const std::string& id) {
  auto held = library.lock_library();
  if (!held) return fail(std::move(held.error()));
  auto statement = prepare_meeting_read(**held, id);
  if (!statement) return fail(std::move(statement.error()));
  // id is the primary key, so at most one row comes back; an empty result becomes an empty
  // optional, not an error.
  auto rows = collect_rows<Meeting>(*statement, meeting_from_row);
  if (!rows) return fail(std::move(rows.error()));
  if (rows->empty()) return std::optional<Meeting>();
  return std::optional<Meeting>(std::move(rows->back()));
}

Result<std::vector<Segment>> list_segments(MeetingsLibrary& library, const std::string& meeting_id) {
  auto held = library.lock_library();
  if (!held) return fail(std::move(held.error()));
  auto statement = prepare_segments_read(**held, meeting_id);
  if (!statement) return fail(std::move(statement.error()));
  return collect_rows<Segment>(*statement, segment_from_row);
}

Result<std::vector<std::pair<std::string, std::string>>> list_speakers(MeetingsLibrary& library,
                                                                       const std::string& meeting_id) {
  auto held = library.lock_library();
  if (!held) return fail(std::move(held.error()));
  // No ORDER BY, so the order is whatever SQLite yields; the primary key (meeting_id, speaker_key)
  // allows each key once per meeting.
  auto statement = Statement::prepare(**held, "SELECT speaker_key, display_name FROM speakers WHERE meeting_id = ?1");
  if (!statement) return fail(std::move(statement.error()));
  statement->bind(1, meeting_id);
  return collect_rows<std::pair<std::string, std::string>>(*statement, speaker_from_row);
}

}  // namespace qm::meetings
