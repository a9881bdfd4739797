#include "meetings/library/meetings_library.hpp"

#include <unistd.h>

#include <system_error>
#include <vector>

#include "meetings/library/records.hpp"
#include "meetings/library/schema.hpp"
#include "wav/wav_file.hpp"

namespace qm::meetings {
namespace {

struct Recovered {
  std::string id;
  std::uint64_t duration_ms;
  std::optional<std::string> reason;  // why the recording was left as it was
};

struct LeftRecording {
  Meeting meeting;
  std::int64_t rowid = 0;
  std::string audio_path;  // as stored: a path is bytes, and the replaced text of a damaged one names no file
};

Result<std::vector<LeftRecording>> meetings_left_recording(MeetingsLibrary& library) {
  auto held = library.lock_library();
  if (!held) return fail(std::move(held.error()));
  auto statement = Statement::prepare(
      **held, "SELECT " + std::string(kMeetingColumns) + ", rowid FROM meetings WHERE status = 'recording'");
  if (!statement) return fail(std::move(statement.error()));
  return collect_rows<LeftRecording>(*statement, [](sqlite3_stmt* row) -> Result<LeftRecording> {
    auto meeting = meeting_from_row(row);
    if (!meeting) return fail(std::move(meeting.error()));
    LeftRecording left{std::move(*meeting), sqlite3_column_int64(row, 13), std::string(stored_text(row, 7))};
    return left;
  });
}

// By row id: an id with ill-formed UTF-8 is read with replacement characters and would match no row.
Status mark_recovered(MeetingsLibrary& library, std::int64_t rowid, std::uint64_t duration_ms) {
  auto held = library.lock_library();
  if (!held) return fail(std::move(held.error()));
  auto statement = Statement::prepare(**held,
                                      "UPDATE meetings\n"
                                      "             SET status = 'recovered', duration_ms = ?2,\n"
                                      "             ended_at = COALESCE(ended_at, started_at)\n"
                                      "             WHERE rowid = ?1");
  if (!statement) return fail(recovery_error_text(statement.error()));
  statement->bind(1, rowid).bind(2, static_cast<std::int64_t>(duration_ms));
  if (auto ran = statement->run(); !ran) return fail(recovery_error_text(ran.error()));
  return {};
}

void report_recovered(const std::vector<Recovered>& done, const DiagnosticSink& diagnostic) {
  for (const auto& r : done) {
    std::string line = "[meetings] reunião interrompida recuperada: " + r.id + " (" + std::to_string(r.duration_ms) +
                       " ms)";
    if (r.reason) line += " — " + *r.reason;
    diagnostic(line);
  }
}

// A meeting still "recording" at start-up belongs to a run that ended without finishing it; no recorder can be
// running yet. A recording that cannot be repaired never blocks the start: its meeting is recovered with length 0
// and the reason goes to the error stream, while the file stays as it was for whoever wants to rescue it.
Status recover_interrupted_meetings(MeetingsLibrary& library, const DiagnosticSink& diagnostic) {
  auto left = meetings_left_recording(library);
  if (!left) return fail(std::move(left.error()));
  std::vector<Recovered> done;
  for (const auto& [meeting, rowid, audio_path] : *left) {
    Recovered r{meeting.id, 0, std::nullopt};
    // Only a regular file inside the audio folder, reached without following a link and with no second name, is
    // ever written: a symbolic or hard link left at the path must not get a file elsewhere rewritten. Sizes come from the length; a growable recording
    // past 4 GiB becomes RF64 and keeps its whole duration.
    auto repaired = wav::repair_wav_header_in(library.audio_dir(), audio_path);
    if (repaired) r.duration_ms = repaired->duration_ms();
    else if (repaired.error().fault != wav::WavFault::missing) r.reason = wav::wav_error_text(repaired.error());
    if (auto marked = mark_recovered(library, rowid, r.duration_ms); !marked) {
      report_recovered(done, diagnostic);
      return marked;
    }
    done.push_back(std::move(r));
  }
  report_recovered(done, diagnostic);
  return {};
}

}  // namespace

void write_diagnostic_line(const std::string& line) {
  // One write per line, so lines of different threads never interleave.
  std::string out = line + "\n";
  std::string_view rest = out;
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string recovery_error_text(const std::string& database_error) {
  return "falha ao recuperar a reunião: " + database_error;
}

MeetingsLibrary::MeetingsLibrary(std::filesystem::path audio_dir, sqlite3* connection,
                                 std::shared_ptr<ModelProvisioner> provisioner)
    : audio_dir_(std::move(audio_dir)),
      database_(kLibraryUnavailableText, connection),
      provisioner_(std::move(provisioner)),
      recorder_slot_(kRecorderUnavailableText) {}

Result<std::shared_ptr<MeetingsLibrary>> open_meetings_library(const std::filesystem::path& app_data_dir,
                                                               const LibraryOptions& options) {
  const auto meetings_dir = app_data_dir / "meetings";
  const auto database_path = meetings_dir / "meetings.db";
  const auto audio_dir = meetings_dir / "audio";

  std::error_code ec;
  std::filesystem::create_directories(audio_dir, ec);
  if (ec) return fail("não foi possível criar a pasta de áudio: " + ec.message());
  std::filesystem::create_directories(meetings_dir, ec);
  if (ec) return fail("não foi possível criar o diretório das reuniões: " + ec.message());

  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(database_path.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  // The connection is closed on every failure below: the database object owns it from here on.
  Database opened(raw);
  if (rc != SQLITE_OK)
    return fail("não foi possível abrir a biblioteca de reuniões: " +
                std::string(raw ? opened.error_text() : sqlite3_errstr(rc)));
  sqlite3_busy_timeout(raw, 5000);

  if (auto wal = opened.execute("PRAGMA journal_mode = WAL"); !wal)
    return fail("falha ao configurar o SQLite: " + wal.error());
  if (auto fk = opened.execute("PRAGMA foreign_keys = ON"); !fk)
    return fail("falha ao configurar o SQLite: " + fk.error());
  if (auto schema = opened.execute(kSchemaScript); !schema)
    return fail("falha ao criar o esquema das reuniões: " + schema.error());

  sqlite3* handle = opened.release();
  auto provisioner = new_model_provisioner(app_data_dir / "models", options.model_identity);
  auto library = std::make_shared<MeetingsLibrary>(audio_dir, handle, std::move(provisioner));

  if (auto recovered = recover_interrupted_meetings(*library, options.diagnostic); !recovered)
    return fail(std::move(recovered.error()));
  return library;
}

}  // namespace qm::meetings
