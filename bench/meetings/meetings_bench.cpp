// Times meetings_list over 10,000 meetings and meetings_get of a meeting with 5,000 segments, each up to the JSON
// text the page receives (written straight from the rows, as the commands answer), and the sqlite3 shell running
// the same queries on the same file (in JSON mode) as the reference. Prints the median of 20 runs of each and the
// ratios (goals: list 0.4, get 0.3), and for comparison the records built as values and written from those. The
// shell's figures include starting its process, shown on their own as "shell start".
//
//   meetings_bench [path of the sqlite3 shell, default: sqlite3 from PATH]
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/json_text.hpp"
#include "common/uuid.hpp"
#include "meetings/library/library_commands.hpp"
#include "meetings/library/meetings_library.hpp"
#include "meetings/library/schema.hpp"

// Declared so posix_spawnp can pass this process's own environment to the shell, which includes
// the PATH used to find a bare "sqlite3".
extern char** environ;

namespace {

using namespace qm::meetings;
using Clock = std::chrono::steady_clock;

// Each measurement is one untimed warm-up call plus kRuns timed calls. The count must stay even
// and at least 2 for the median in median_ms to average two middle values.
constexpr int kRuns = 20;
constexpr int kMeetings = 10000;
constexpr int kSegments = 5000;

// Returns the median wall time in milliseconds. The warm-up result is discarded, so the first slow
// call never counts.
double median_ms(const std::function<void()>& run) {
  run();  // warm-up: page cache, statement compilation paths
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    auto start = Clock::now();
    run();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  // With 20 sorted times, this averages times[9] and times[10]. If those are 3.1 and 3.3 ms, the
  // result is 3.2 ms.
  return (times[kRuns / 2 - 1] + times[kRuns / 2]) / 2;
}

// Runs the shell with the SQL and reads all it prints, as a page would receive it.
bool run_shell(const std::string& shell, const std::string& database, const std::string& sql, std::size_t* bytes) {
  // The child's stdout becomes out[1]. The parent counts what arrives on out[0].
  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // Only the parent keeps the read end open.
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // The SQL is the last argument, so the shell runs it and exits. The -readonly flag keeps the
  // shell from changing the file between runs.
  std::vector<std::string> args = {shell, "-json", "-readonly", database, sql};
  std::vector<char*> argv;
  // The args vector must outlive the spawn, because argv points into its strings.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, shell.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end right away. Otherwise read would never see end-of-file, since a
  // writer would still be open.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return false;
  }
  // The output is only counted, never kept. The 64 KiB buffer is reused for every read.
  char buffer[1 << 16];
  std::size_t total = 0;
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) total += static_cast<std::size_t>(n);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (bytes) *bytes = total;
  // Success means the child exited normally with status 0. The byte count is stored even when the
  // run failed.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Any failure prints the statement and SQLite's message, then ends the whole bench.
void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, error ? error : "?");
    std::exit(1);
  }
}

// Realistic rows: UUID ids, accented titles, an ISO start per minute, every optional column used now and then.
void fill(const std::filesystem::path& database, const std::string& audio_dir, const std::string& detail_id) {
  sqlite3* db = nullptr;
  sqlite3_open(database.c_str(), &db);
  // A single transaction wraps all 15,000 inserts, so they commit once rather than once per row.
  exec(db, "BEGIN");
  sqlite3_stmt* meeting = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO meetings (id, title, origin, status, started_at, ended_at, duration_ms, audio_path, "
                     "mic_device, system_device, case_id, ingested_document_id, system_audio_missing) VALUES "
                     "(?1, ?2, 'recorded', 'ready', ?3, ?3, ?4, ?5, 'Microfone (USB Audio)', ?6, ?7, NULL, ?8)",
                     -1, &meeting, nullptr);
  for (int i = 0; i < kMeetings; ++i) {
    // Meeting 0 takes the fixed detail_id so the get benchmark can find it. Every other meeting
    // gets a fresh random id.
    std::string id = i == 0 ? detail_id : qm::uuid_v4();
    std::string title = "Reunião com o cliente nº " + std::to_string(i) + " — revisão do contrato";
    char started[32];
    // Example: i = 150 gives month 1, day 1 + 150/80 = 2, hour 150/60 = 2, minute 30, so the value
    // is "2024-01-02T02:30:00Z".
    std::snprintf(started, sizeof started, "2024-%02d-%02dT%02d:%02d:00Z", 1 + i / 2000 % 12, 1 + i / 80 % 28,
                  i / 60 % 24, i % 60);
    std::string path = audio_dir + "/" + id + ".wav";
    // SQLITE_TRANSIENT is used because id, title and path are rebuilt each iteration. Fixed
    // literals use SQLITE_STATIC instead.
    sqlite3_bind_text(meeting, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(meeting, 2, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(meeting, 3, started, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(meeting, 4, 60000 + i);
    sqlite3_bind_text(meeting, 5, path.c_str(), -1, SQLITE_TRANSIENT);
    if (i % 3) sqlite3_bind_text(meeting, 6, "captura de sistema", -1, SQLITE_STATIC);
    else sqlite3_bind_null(meeting, 6);
    if (i % 5 == 0) sqlite3_bind_text(meeting, 7, "caso-2024-0042", -1, SQLITE_STATIC);
    else sqlite3_bind_null(meeting, 7);
    sqlite3_bind_int(meeting, 8, i % 3 == 0);
    sqlite3_step(meeting);
    // Reset lets the one prepared statement serve every row. All eight parameters are rebound each
    // time.
    sqlite3_reset(meeting);
  }
  sqlite3_finalize(meeting);

  sqlite3_stmt* segment = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO segments (meeting_id, t_start_ms, t_end_ms, channel, speaker_key, text, uncertain, "
                     "engine) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'parakeet-ptbr-int8 (QUENTOVA, on-device)')",
                     -1, &segment, nullptr);
  static const char* kTexts[] = {"confirmando os pontos da conversa", "o prazo combinado é a próxima semana",
                                 "vou revisar o documento e retorno", "ficou definido o valor de entrada",
                                 "preciso dos comprovantes atualizados"};
  static const char* kSpeakers[] = {"eu", "remoto", "incerto"};
  static const char* kChannels[] = {"mic", "system", "mixed"};
  for (int i = 0; i < kSegments; ++i) {
    sqlite3_bind_text(segment, 1, detail_id.c_str(), -1, SQLITE_TRANSIENT);
    // Segments start 2400 ms apart and last 2100 ms. Segment 3 spans 7200–9300 ms, and the last
    // one starts at 11,997,600 ms.
    sqlite3_bind_int64(segment, 2, i * 2400);
    sqlite3_bind_int64(segment, 3, i * 2400 + 2100);
    sqlite3_bind_text(segment, 4, kChannels[i % 3], -1, SQLITE_STATIC);
    sqlite3_bind_text(segment, 5, kSpeakers[i % 3], -1, SQLITE_STATIC);
    sqlite3_bind_text(segment, 6, kTexts[i % 5], -1, SQLITE_STATIC);
    // Uncertain falls on i % 3 == 2, the same rows that get speaker "incerto" and channel "mixed".
    sqlite3_bind_int(segment, 7, i % 3 == 2);
    sqlite3_step(segment);
    sqlite3_reset(segment);
  }
  sqlite3_finalize(segment);
  // These are plain concatenated SQL literals. This works because detail_id is a constant without
  // quotes.
  std::string rest = "INSERT INTO speakers VALUES ('" + detail_id + "', 'eu', 'Advogada'), ('" + detail_id +
                     "', 'remoto', 'Cliente');"
                     "INSERT INTO minutes (meeting_id, version, markdown, canonical, created_at, edited) VALUES ('" +
                     detail_id + "', 1, '# Ata\n\n- prazo: próxima semana', 1, '2024-01-01T00:00:00Z', 0);";
  exec(db, rest.c_str());
  exec(db, "COMMIT");
  sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string shell = argc > 1 ? argv[1] : "sqlite3";
  // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
  char pattern[] = "/tmp/qm-meetings-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::filesystem::path root = pattern;

  // The library creates the schema under root. The callback passed here ignores its string
  // argument.
  auto opened = open_meetings_library(root, LibraryOptions{pinned_model_identity(), [](const std::string&) {}});
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    return 1;
  }
  auto library = *opened;
  const auto database = root / "meetings" / "meetings.db";
  const std::string detail_id = "00000000-0000-4000-8000-00000000beef";
  // The rows are written to the same database file the library opened, before any timing starts.
  fill(database, library->audio_dir().string(), detail_id);

  std::size_t list_bytes = 0;
  std::size_t get_bytes = 0;
  // list_bytes ends up holding the size of the last run's JSON text. The result is dereferenced
  // without checking for an error.
  const double list_ms = median_ms([&] { list_bytes = meetings_list_json(*library)->size(); });
  // Where the time goes when records are read, built as a JSON value and written from it.
  const double list_rows_ms = median_ms([&] { (void)list_meetings(*library); });
  const double list_value_ms = median_ms([&] { (void)qm::json_text(to_json(*list_meetings(*library))); });
  const double get_ms = median_ms([&] { get_bytes = meetings_get_json(*library, detail_id)->size(); });
  const double get_value_ms = median_ms([&] { (void)qm::json_text(to_json(*meetings_get(*library, detail_id))); });

  // kMeetingColumns is the library's own column list, so the shell selects the same columns.
  const std::string columns(kMeetingColumns);
  const std::string list_sql = "SELECT " + columns + " FROM meetings ORDER BY started_at DESC;";
  // Four statements run in one shell process: the meeting row, its segments ordered by start and
  // then id, its speakers, and its canonical minutes.
  const std::string get_sql =
      "SELECT " + columns + " FROM meetings WHERE id = '" + detail_id + "';" +
      "SELECT id, meeting_id, t_start_ms, t_end_ms, channel, speaker_key, text, uncertain, engine FROM segments "
      "WHERE meeting_id = '" + detail_id + "' ORDER BY t_start_ms, id;" +
      "SELECT speaker_key, display_name FROM speakers WHERE meeting_id = '" + detail_id + "';" +
      "SELECT version, markdown, created_at, edited FROM minutes WHERE meeting_id = '" + detail_id +
      "' AND canonical = 1;";
  std::size_t shell_list_bytes = 0;
  std::size_t shell_get_bytes = 0;
  bool shell_ok = true;
  // A trivial query measures the shell's start-up cost on its own. Using &= keeps any single
  // failure, including one in a warm-up, so one failed run marks every shell figure invalid.
  const double start_ms = median_ms([&] { shell_ok &= run_shell(shell, database.string(), "SELECT 1;", nullptr); });
  const double shell_list_ms =
      median_ms([&] { shell_ok &= run_shell(shell, database.string(), list_sql, &shell_list_bytes); });
  const double shell_get_ms =
      median_ms([&] { shell_ok &= run_shell(shell, database.string(), get_sql, &shell_get_bytes); });

  std::printf("meetings bench: median of %d runs, %d meetings, %d segments, SQLite %s\n", kRuns, kMeetings,
              kSegments, sqlite3_libversion());
  std::printf("  %-34s %9.2f ms  (%zu bytes of JSON)\n", "meetings_list (ours)", list_ms, list_bytes);
  std::printf("  %-34s %9.2f ms\n", "  records read (no JSON)", list_rows_ms);
  std::printf("  %-34s %9.2f ms\n", "  records + value + text", list_value_ms);
  std::printf("  %-34s %9.2f ms  (%zu bytes)\n", "same query, sqlite3 shell -json", shell_list_ms, shell_list_bytes);
  std::printf("  %-34s %9.2f ms  (%zu bytes of JSON)\n", "meetings_get (ours)", get_ms, get_bytes);
  std::printf("  %-34s %9.2f ms\n", "  records + value + text", get_value_ms);
  std::printf("  %-34s %9.2f ms  (%zu bytes)\n", "same queries, sqlite3 shell -json", shell_get_ms, shell_get_bytes);
  std::printf("  %-34s %9.2f ms\n", "shell start (SELECT 1)", start_ms);
  // The second ratio subtracts the start-up cost, clamped at 0.01 ms so it is never zero or
  // negative. Example: ours 4 ms, shell 12 ms, start 2 ms gives 0.33 and 4/10 = 0.40.
  std::printf("  ratio list ours/shell %.2f (goal 0.40; without shell start %.2f)\n", list_ms / shell_list_ms,
              list_ms / std::max(0.01, shell_list_ms - start_ms));
  std::printf("  ratio get  ours/shell %.2f (goal 0.30; without shell start %.2f)\n", get_ms / shell_get_ms,
              get_ms / std::max(0.01, shell_get_ms - start_ms));
  if (!shell_ok) std::printf("  the sqlite3 shell failed (%s): its figures are not valid\n", shell.c_str());

  // The library handle is dropped before its directory is deleted. remove_all reports failure
  // through ec instead of throwing.
  library.reset();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  // The exit status reflects only whether the shell runs succeeded. The ratio goals do not affect
  // it.
  return shell_ok ? 0 : 1;
}
