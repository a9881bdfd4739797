/*
 * The page commands over the meetings library, read through the row readers in records and written
 * back with short statements. Reads come in two forms: list_meetings and meetings_get build record
 * values, while meetings_list_json and meetings_get_json stream rows straight into a JsonWriter,
 * sizing each array first with a count query. Writes of a single statement go through
 * write_locked, which holds the library lock for just that statement. save_minutes instead keeps
 * the lock across an explicit transaction. meetings_delete checks the recorder slot in its own
 * scope and releases it before taking the library lock, keeping the slot-before-library order.
 */
#include "meetings/library/library_commands.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/utc_time.hpp"
#include "meetings/library/database.hpp"
#include "meetings/library/meetings_library.hpp"
#include "meetings/library/row_json.hpp"
#include "meetings/library/schema.hpp"
#include "meetings/library/statements.hpp"

namespace qm::meetings {
namespace {

// Runs one write statement under the caller's hold; a failure carries the prefix (empty for none).
template <class Bind>
Status write_held(const Database& database, std::string_view sql, const std::string& prefix, Bind bind) {
  // A failed prepare or run returns its text after the prefix; save_minutes passes an empty prefix
  // and adds its own once, around the whole transaction.
  auto statement = Statement::prepare(database, sql);
  if (!statement) return fail(prefix + statement.error());
  bind(*statement);
  if (auto ran = statement->run(); !ran) return fail(prefix + ran.error());
  return {};
}

// The guard lives only until this returns, so each call is its own locked statement; a lock
// failure is returned without the prefix.
template <class Bind>
Status write_locked(MeetingsLibrary& library, std::string_view sql, const std::string& prefix, Bind bind) {
  auto held = library.lock_library();
  if (!held) return fail(std::move(held.error()));
  return write_held(**held, sql, prefix, bind);
}

// The aggregate always yields one row, and COALESCE turns "no minutes yet" into 0: stored versions
// 1, 2, 3 give 4, none gives 1. It is only called inside save_minutes's transaction, so the
// version read and the insert that uses it see the same rows.
Result<std::int64_t> next_minutes_version(const Database& database, const std::string& meeting_id) {
  auto statement =
      Statement::prepare(database, "SELECT COALESCE(MAX(version), 0) + 1 FROM minutes WHERE meeting_id = ?1");
  if (!statement) return fail(std::move(statement.error()));
  statement->bind(1, meeting_id);
  auto rows = collect_rows<std::int64_t>(*statement, [](sqlite3_stmt* row) -> Result<std::int64_t> {
    std::int64_t version = 0;
    if (auto read = read_column(row, 0, version); !read) return fail(std::move(read.error()));
    return version;
  });
  if (!rows) return fail(std::move(rows.error()));
  return rows->empty() ? 1 : rows->back();
}

// What a count query answers, for sizing an answer before it is written; 0 when it cannot tell.
std::size_t counted(Result<Statement> statement) {
  // Any failure (prepare, step, or no row) gives 0, and a negative count is clamped to 0, so a
  // count problem never fails the command; the value is only passed as the expected size.
  if (!statement) return 0;
  auto row = statement->step();
  if (!row || !*row) return 0;
  return static_cast<std::size_t>(std::max<std::int64_t>(0, sqlite3_column_int64(statement->handle(), 0)));
}

// Shared by list_meetings and meetings_list_json, so both use the same columns and newest-first
// order.
Result<Statement> prepare_meetings_list(const Database& database) {
  return Statement::prepare(database,
                            "SELECT " + std::string(kMeetingColumns) + " FROM meetings ORDER BY started_at DESC");
}

// Display names by speaker key; a key stored twice keeps the name read last.
Result<SpeakerNames> speaker_names(MeetingsLibrary& library, const std::string& meeting_id) {
  // insert_or_assign lets a later pair overwrite an earlier one with the same key.
  auto pairs = list_speakers(library, meeting_id);
  if (!pairs) return fail(std::move(pairs.error()));
  SpeakerNames names;
  for (auto& [key, name] : *pairs) names.insert_or_assign(std::move(key), std::move(name));
  return names;
}

// The canonical version; should several rows claim it, the one read last.
Result<std::optional<Minutes>> canonical_minutes(MeetingsLibrary& library, const std::string& meeting_id) {
  // Takes the library lock itself, so callers reach it with no guard of their own held.
  auto held = library.lock_library();
  if (!held) return fail(std::move(held.error()));
  auto statement = Statement::prepare(**held,
                                      "SELECT version, markdown, created_at, edited FROM minutes\n"
                                      "                 WHERE meeting_id = ?1 AND canonical = 1");
  if (!statement) return fail(std::move(statement.error()));
  statement->bind(1, meeting_id);
  auto rows = collect_rows<Minutes>(*statement, minutes_from_row);
  if (!rows) return fail(std::move(rows.error()));
  // No canonical row is not an error: the empty optional is written as null by both JSON paths.
  if (rows->empty()) return std::optional<Minutes>();
  return std::optional<Minutes>(std::move(rows->back()));
}

}  // namespace

Result<std::vector<Meeting>> list_meetings(MeetingsLibrary& library) {
  auto held = library.lock_library();
  if (!held) return fail(std::move(held.error()));
  auto statement = prepare_meetings_list(**held);
  if (!statement) return fail(std::move(statement.error()));
  return collect_rows<Meeting>(*statement, meeting_from_row);
}

Result<std::string> meetings_list_json(MeetingsLibrary& library) {
  auto held = library.lock_library();
  if (!held) return fail(std::move(held.error()));
  auto statement = prepare_meetings_list(**held);
  if (!statement) return fail(std::move(statement.error()));
  // The count runs as a second statement under the same guard as the list.
  const std::size_t expected = counted(Statement::prepare(**held, "SELECT count(*) FROM meetings"));
  JsonWriter out;
  if (auto written = write_rows_array(out, *statement, kMeetingJsonColumns, expected); !written)
    return fail(std::move(written.error()));
  return out.take();
}

// Each helper takes and releases the lock on its own, so the four reads are separate; not-found is
// decided only by the first.
Result<MeetingDetail> meetings_get(MeetingsLibrary& library, const std::string& meeting_id) {
  auto meeting = get_meeting(library, meeting_id);
  if (!meeting) return fail(std::move(meeting.error()));
  // The outer result is the database outcome; an empty inner optional means no such id.
  if (!*meeting) return fail(kMeetingNotFoundText);
  auto segments = list_segments(library, meeting_id);
  if (!segments) return fail(std::move(segments.error()));
  auto speakers = speaker_names(library, meeting_id);
  if (!speakers) return fail(std::move(speakers.error()));
  auto minutes = canonical_minutes(library, meeting_id);
  if (!minutes) return fail(std::move(minutes.error()));
  return MeetingDetail{std::move(**meeting), std::move(*segments), std::move(*speakers), std::move(*minutes)};
}

Result<std::string> meetings_get_json(MeetingsLibrary& library, const std::string& meeting_id) {
  JsonWriter out;
  // On any early failure the partly written writer is simply dropped; only take() reaches the
  // caller.
  out.begin_object().key("meeting");
  {
    // Each braced block scopes its guard, so the lock is released before speaker_names and
    // canonical_minutes take it again.
    auto held = library.lock_library();
    if (!held) return fail(std::move(held.error()));
    auto statement = prepare_meeting_read(**held, meeting_id);
    if (!statement) return fail(std::move(statement.error()));
    // step answers false when no row matched, which is the not-found case.
    auto found = statement->step();
    if (!found) return fail(std::move(found.error()));
    if (!*found) return fail(kMeetingNotFoundText);
    // Fields are written from the current row of the live statement, before the guard's scope
    // ends.
    if (auto written = write_row_object(out, statement->handle(), kMeetingJsonColumns); !written)
      return fail(std::move(written.error()));
  }
  out.key("segments");
  {
    auto held = library.lock_library();
    if (!held) return fail(std::move(held.error()));
    auto statement = prepare_segments_read(**held, meeting_id);
    if (!statement) return fail(std::move(statement.error()));
    auto count = Statement::prepare(**held, "SELECT count(*) FROM segments WHERE meeting_id = ?1");
    // The id is bound only when prepare succeeded; counted turns a failed prepare into 0.
    if (count) count->bind(1, meeting_id);
    const std::size_t expected = counted(std::move(count));
    if (auto written = write_rows_array(out, *statement, kSegmentJsonColumns, expected); !written)
      return fail(std::move(written.error()));
  }
  auto speakers = speaker_names(library, meeting_id);
  if (!speakers) return fail(std::move(speakers.error()));
  out.key("speakers").begin_object();
  // Speakers are written in the iteration order of SpeakerNames, one string member per key.
  for (const auto& [key, name] : *speakers) out.key(key).string(name);
  out.end_object();
  auto minutes = canonical_minutes(library, meeting_id);
  if (!minutes) return fail(std::move(minutes.error()));
  out.key("minutes");
  // The minutes are inserted as ready-made JSON text, so their members match to_json(Minutes);
  // absent minutes become null.
  if (*minutes) out.raw(json_text(to_json(**minutes)));
  else out.null();
  out.end_object();
  return out.take();
}

Status meetings_delete(MeetingsLibrary& library, const std::string& meeting_id) {
  {
    // Checked first, in its own scope, so the slot guard is gone before any library lock is taken.
    auto slot = library.lock_recorder_slot();
    if (!slot) return fail(std::move(slot.error()));
    // An ended recording still in the slot refuses too: its recorder may still be closing the file.
    if (**slot && (**slot)->meeting_id == meeting_id) return fail(kDeleteWhileRecordingText);
  }
  // Read before the delete so the audio path is still known afterwards; an unknown id gives an
  // empty optional, the DELETE changes nothing, and the call succeeds.
  auto meeting = get_meeting(library, meeting_id);
  if (!meeting) return fail(std::move(meeting.error()));

  if (auto deleted = write_locked(library, "DELETE FROM meetings WHERE id = ?1", "falha ao apagar a reunião: ",
                                  [&](Statement& s) { s.bind(1, meeting_id); });
      !deleted)
    return deleted;

  // The row goes first: a recording that cannot be removed leaves a stray file, never a meeting without sound.
  if (*meeting) {
    const std::string& path = (*meeting)->audio_path;
    struct stat info {};
    // A file that stat cannot see is skipped, and ENOENT from unlink (gone between the two calls)
    // also counts as success; any other unlink error fails after the row is already gone.
    if (::stat(path.c_str(), &info) == 0 && ::unlink(path.c_str()) != 0 && errno != ENOENT)
      return fail("registro apagado, mas o áudio não: " + std::string(std::strerror(errno)));
  }
  return {};
}

Result<Meeting> meetings_set_case(MeetingsLibrary& library, const std::string& meeting_id,
                                  const std::optional<std::string>& case_id) {
  // An unknown id updates no row and then falls into the not-found answer from get_meeting.
  if (auto linked = write_locked(library, "UPDATE meetings SET case_id = ?2 WHERE id = ?1",
                                 "falha ao associar o caso: ",
                                 [&](Statement& s) { s.bind(1, meeting_id).bind(2, case_id); });
      !linked)
    return fail(std::move(linked.error()));
  auto meeting = get_meeting(library, meeting_id);
  if (!meeting) return fail(std::move(meeting.error()));
  if (!*meeting) return fail(kMeetingNotFoundText);
  return std::move(**meeting);
}

Result<Minutes> save_minutes(MeetingsLibrary& library, const std::string& meeting_id, const std::string& markdown,
                             std::optional<bool> edited) {
  // The version 0 is only a placeholder, replaced inside the transaction; the timestamp is taken
  // before waiting for the lock, and a missing edited flag means false.
  Minutes minutes{0, markdown, utc_timestamp_iso(), edited.value_or(false)};
  auto held = library.lock_library();
  if (!held) return fail(std::move(held.error()));
  // The guard stays held through the transaction and through any rollback below.
  const Database& database = **held;

  // Clearing the old canonical flag and inserting the new version stand or fall together, so a failed save never
  // leaves the meeting without visible minutes.
  auto steps = [&]() -> Status {
    // BEGIN IMMEDIATE takes SQLite's write lock at once, so no other writer can insert a version
    // between the read and the insert.
    if (auto begun = write_held(database, "BEGIN IMMEDIATE", "", [](Statement&) {}); !begun) return begun;
    auto version = next_minutes_version(database, meeting_id);
    if (!version) return fail(std::move(version.error()));
    minutes.version = *version;
    // Clearing every canonical flag of the meeting before the insert leaves exactly one canonical
    // row once it commits.
    if (auto cleared = write_held(database, "UPDATE minutes SET canonical = 0 WHERE meeting_id = ?1", "",
                                  [&](Statement& s) { s.bind(1, meeting_id); });
        !cleared)
      return cleared;
    if (auto inserted = write_held(database,
                                   "INSERT INTO minutes (meeting_id, version, markdown, canonical, created_at, edited)\n"
                                   "             VALUES (?1, ?2, ?3, 1, ?4, ?5)",
                                   "",
                                   [&](Statement& s) {
                                     s.bind(1, meeting_id).bind(2, minutes.version).bind(3, minutes.markdown);
                                     s.bind(4, minutes.created_at).bind(5, minutes.edited);
                                   });
        !inserted)
      return inserted;
    // Only a meeting in "processing" changes; any other status, such as "recording", is left
    // alone.
    if (auto ready = write_held(database,
                                "UPDATE meetings SET status = 'ready' WHERE id = ?1 AND status = 'processing'", "",
                                [&](Statement& s) { s.bind(1, meeting_id); });
        !ready)
      return ready;
    // A failed COMMIT also returns an error here and so goes through the rollback.
    return write_held(database, "COMMIT", "", [](Statement&) {});
  };
  if (auto saved = steps(); !saved) {
    // SQLite may already have rolled back on its own, or never begun; a rollback then fails harmlessly.
    (void)database.execute("ROLLBACK");
    return fail("falha ao salvar a ata: " + saved.error());
  }
  // Returned with its assigned version: with versions 1 and 2 stored, this is version 3, now
  // canonical.
  return minutes;
}

Status meetings_mark_ingested(MeetingsLibrary& library, const std::string& meeting_id,
                              const std::string& document_id) {
  // Zero rows changed is still success, so an unknown id is no error.
  return write_locked(library, "UPDATE meetings SET ingested_document_id = ?2 WHERE id = ?1",
                      "falha ao registrar a ingestão: ",
                      [&](Statement& s) { s.bind(1, meeting_id).bind(2, document_id); });
}

Status meetings_rename_speaker(MeetingsLibrary& library, const std::string& meeting_id,
                               const std::string& speaker_key, const std::string& display_name) {
  // The upsert relies on a uniqueness rule over (meeting_id, speaker_key): the first rename
  // inserts the row, later ones replace only display_name.
  return write_locked(library,
                      "INSERT INTO speakers (meeting_id, speaker_key, display_name) VALUES (?1, ?2, ?3)\n"
                      "             ON CONFLICT(meeting_id, speaker_key) DO UPDATE SET display_name = "
                      "excluded.display_name",
                      "falha ao renomear o falante: ",
                      [&](Statement& s) { s.bind(1, meeting_id).bind(2, speaker_key).bind(3, display_name); });
}

}  // namespace qm::meetings
