#include "meetings/library/library_commands.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/utc_time.hpp"
#include "meetings/library/database.hpp"
#include "meetings/library/engine_check.hpp"
#include "meetings/library/meetings_library.hpp"
#include "meetings/library/schema.hpp"
#include "meetings/library/statements.hpp"

namespace qm::meetings {
namespace {

// Runs one write statement under the caller's hold; a failure carries the prefix (empty for none).
template <class Bind>
Status write_held(const Connection& connection, std::string_view sql, const std::string& prefix, Bind bind) {
  auto statement = Statement::prepare(connection, sql);
  if (!statement) return fail(prefix + statement.error());
  bind(*statement);
  if (auto ran = statement->run(); !ran) return fail(prefix + ran.error());
  return {};
}

template <class Bind>
Status write_locked(MeetingsLibrary& library, std::string_view sql, const std::string& prefix, Bind bind) {
  auto held = library.lock_library();
  if (!held) return fail(std::move(held.error()));
  return write_held(**held, sql, prefix, bind);
}

Result<std::int64_t> next_minutes_version(const Connection& connection, const std::string& meeting_id) {
  auto statement =
      Statement::prepare(connection, "SELECT COALESCE(MAX(version), 0) + 1 FROM minutes WHERE meeting_id = ?1");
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

}  // namespace

Result<std::vector<Meeting>> list_meetings(MeetingsLibrary& library) {
  auto held = library.lock_library();
  if (!held) return fail(std::move(held.error()));
  auto statement = Statement::prepare(
      **held, "SELECT " + std::string(kMeetingColumns) + " FROM meetings ORDER BY started_at DESC");
  if (!statement) return fail(std::move(statement.error()));
  return collect_rows<Meeting>(*statement, meeting_from_row);
}

Result<MeetingDetail> meetings_get(MeetingsLibrary& library, const std::string& meeting_id) {
  auto meeting = get_meeting(library, meeting_id);
  if (!meeting) return fail(std::move(meeting.error()));
  if (!*meeting) return fail(kMeetingNotFoundText);
  auto segments = list_segments(library, meeting_id);
  if (!segments) return fail(std::move(segments.error()));
  auto speakers = list_speakers(library, meeting_id);
  if (!speakers) return fail(std::move(speakers.error()));

  MeetingDetail detail{std::move(**meeting), std::move(*segments), {}, std::nullopt};
  for (auto& [key, name] : *speakers) detail.speakers.insert_or_assign(std::move(key), std::move(name));

  auto held = library.lock_library();
  if (!held) return fail(std::move(held.error()));
  auto statement = Statement::prepare(**held,
                                      "SELECT version, markdown, created_at, edited FROM minutes\n"
                                      "                 WHERE meeting_id = ?1 AND canonical = 1");
  if (!statement) return fail(std::move(statement.error()));
  statement->bind(1, meeting_id);
  auto minutes = collect_rows<Minutes>(*statement, minutes_from_row);
  if (!minutes) return fail(std::move(minutes.error()));
  if (!minutes->empty()) detail.minutes = std::move(minutes->back());
  return detail;
}

Status meetings_delete(MeetingsLibrary& library, const std::string& meeting_id) {
  {
    auto slot = library.lock_recorder_slot();
    if (!slot) return fail(std::move(slot.error()));
    // An ended recording still in the slot refuses too: its recorder may still be closing the file.
    if (**slot && (**slot)->meeting_id == meeting_id) return fail(kDeleteWhileRecordingText);
  }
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
    if (::stat(path.c_str(), &info) == 0 && ::unlink(path.c_str()) != 0 && errno != ENOENT)
      return fail("registro apagado, mas o áudio não: " + std::string(std::strerror(errno)));
  }
  return {};
}

Result<Meeting> meetings_set_case(MeetingsLibrary& library, const std::string& meeting_id,
                                  const std::optional<std::string>& case_id) {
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
  Minutes minutes{0, markdown, utc_timestamp_iso(), edited.value_or(false)};
  auto held = library.lock_library();
  if (!held) return fail(std::move(held.error()));
  const Connection& connection = **held;

  // Clearing the old canonical flag and inserting the new version stand or fall together, so a failed save never
  // leaves the meeting without visible minutes.
  if (auto begun = write_held(connection, "BEGIN IMMEDIATE", "", [](Statement&) {}); !begun)
    return fail(std::move(begun.error()));
  auto steps = [&]() -> Status {
    auto version = next_minutes_version(connection, meeting_id);
    if (!version) return fail(std::move(version.error()));
    minutes.version = *version;
    if (auto cleared = write_held(connection, "UPDATE minutes SET canonical = 0 WHERE meeting_id = ?1", "",
                                  [&](Statement& s) { s.bind(1, meeting_id); });
        !cleared)
      return cleared;
    if (auto inserted = write_held(connection,
                                   "INSERT INTO minutes (meeting_id, version, markdown, canonical, created_at, edited)\n"
                                   "             VALUES (?1, ?2, ?3, 1, ?4, ?5)",
                                   "falha ao salvar a ata: ",
                                   [&](Statement& s) {
                                     s.bind(1, meeting_id).bind(2, minutes.version).bind(3, minutes.markdown);
                                     s.bind(4, minutes.created_at).bind(5, minutes.edited);
                                   });
        !inserted)
      return inserted;
    if (auto ready = write_held(connection,
                                "UPDATE meetings SET status = 'ready' WHERE id = ?1 AND status = 'processing'", "",
                                [&](Statement& s) { s.bind(1, meeting_id); });
        !ready)
      return ready;
    return write_held(connection, "COMMIT", "", [](Statement&) {});
  };
  if (auto saved = steps(); !saved) {
    // SQLite may already have rolled back on its own; a second rollback then fails harmlessly.
    (void)connection.execute("ROLLBACK");
    return fail(std::move(saved.error()));
  }
  return minutes;
}

Status meetings_mark_ingested(MeetingsLibrary& library, const std::string& meeting_id,
                              const std::string& document_id) {
  return write_locked(library, "UPDATE meetings SET ingested_document_id = ?2 WHERE id = ?1",
                      "falha ao registrar a ingestão: ",
                      [&](Statement& s) { s.bind(1, meeting_id).bind(2, document_id); });
}

Status meetings_rename_speaker(MeetingsLibrary& library, const std::string& meeting_id,
                               const std::string& speaker_key, const std::string& display_name) {
  return write_locked(library,
                      "INSERT INTO speakers (meeting_id, speaker_key, display_name) VALUES (?1, ?2, ?3)\n"
                      "             ON CONFLICT(meeting_id, speaker_key) DO UPDATE SET display_name = "
                      "excluded.display_name",
                      "falha ao renomear o falante: ",
                      [&](Statement& s) { s.bind(1, meeting_id).bind(2, speaker_key).bind(3, display_name); });
}

EngineStatus meetings_status(MeetingsLibrary& library) {
  EngineStatus status;
  {
    // A broken slot reads as no active recording: the status page must keep working.
    auto slot = library.lock_recorder_slot();
    if (slot && **slot && (**slot)->active()) status.active_id = (**slot)->meeting_id;
  }
  auto engine = engine_check(library.provisioner());
  status.engine_available = engine.has_value();
  if (!engine) status.engine_error = std::move(engine.error());
  status.model = refresh_model_status(library.provisioner());
  return status;
}

}  // namespace qm::meetings
