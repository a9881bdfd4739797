/*
 * Checks what opening the meetings library does to a data folder. On a first start it creates the
 * audio folder, the database in WAL mode and an exact schema, and it leaves existing tables and
 * rows alone on later starts. A failed step gives its own error text, whether the folder or
 * database is a file, a folder or unreadable, or access is denied to another user. Broken locks
 * are covered too: a broken library lock fails each listed command, but status still answers, and
 * a broken recorder slot refuses deletes and reads as no recording.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <sys/stat.h>

#include "integration/meetings/library_fixture.hpp"

namespace qm::meetings {
namespace {

using test::LibraryTest;
using test::SideConnection;
using test::TempDir;
using test::write_bytes;

// Expected rows of sqlite_master as type|name|sql, one per line. Automatic indexes have NULL sql
// in SQLite and show as ∅. sqlite_sequence follows segments because SQLite creates it with the
// first AUTOINCREMENT table.
constexpr const char* kStoredSchema =
    "table|meetings|CREATE TABLE meetings (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  title TEXT NOT NULL DEFAULT '',\n"
    "  origin TEXT NOT NULL DEFAULT 'recorded',\n"
    "  status TEXT NOT NULL,\n"
    "  started_at TEXT NOT NULL,\n"
    "  ended_at TEXT,\n"
    "  duration_ms INTEGER NOT NULL DEFAULT 0,\n"
    "  audio_path TEXT NOT NULL,\n"
    "  mic_device TEXT NOT NULL DEFAULT '',\n"
    "  system_device TEXT,\n"
    "  case_id TEXT,\n"
    "  ingested_document_id TEXT,\n"
    "  system_audio_missing INTEGER NOT NULL DEFAULT 0\n"
    ")\n"
    "index|sqlite_autoindex_meetings_1|∅\n"
    "table|segments|CREATE TABLE segments (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,\n"
    "  t_start_ms INTEGER NOT NULL,\n"
    "  t_end_ms INTEGER NOT NULL,\n"
    "  channel TEXT NOT NULL,\n"
    "  speaker_key TEXT NOT NULL,\n"
    "  text TEXT NOT NULL,\n"
    "  uncertain INTEGER NOT NULL DEFAULT 0,\n"
    "  engine TEXT NOT NULL DEFAULT ''\n"
    ")\n"
    "table|sqlite_sequence|CREATE TABLE sqlite_sequence(name,seq)\n"
    "index|segments_meeting|CREATE INDEX segments_meeting ON segments(meeting_id, t_start_ms)\n"
    "table|speakers|CREATE TABLE speakers (\n"
    "  meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,\n"
    "  speaker_key TEXT NOT NULL,\n"
    "  display_name TEXT NOT NULL,\n"
    "  PRIMARY KEY (meeting_id, speaker_key)\n"
    ")\n"
    "index|sqlite_autoindex_speakers_1|∅\n"
    "table|minutes|CREATE TABLE minutes (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,\n"
    "  version INTEGER NOT NULL,\n"
    "  markdown TEXT NOT NULL,\n"
    "  canonical INTEGER NOT NULL DEFAULT 1,\n"
    "  created_at TEXT NOT NULL,\n"
    "  edited INTEGER NOT NULL DEFAULT 0\n"
    ")\n"
    "index|minutes_meeting|CREATE INDEX minutes_meeting ON minutes(meeting_id, version)\n";

// Ordering by rowid gives creation order, so creating the same tables in a different order also
// changes this text.
std::string stored_schema(const std::filesystem::path& database) {
  return SideConnection(database).query("SELECT type, name, sql FROM sqlite_master ORDER BY rowid");
}

using MeetingsLibraryOpen = LibraryTest;

// The models folder is only named by the provisioner and not created until a model is fetched. An
// empty lines vector means a clean first start logs nothing.
TEST_F(MeetingsLibraryOpen, FirstStartCreatesTheFoldersAndTheSchemaButNotTheModelsFolder) {
  EXPECT_TRUE(std::filesystem::is_directory(audio_dir()));
  EXPECT_TRUE(std::filesystem::is_regular_file(database()));
  EXPECT_FALSE(std::filesystem::exists(data_dir / "models"));
  EXPECT_EQ(library->audio_dir(), audio_dir());
  EXPECT_EQ(library->provisioner().model_dir, data_dir / "models" / "parakeet-ptbr-int8");
  EXPECT_EQ(stored_schema(database()), kStoredSchema);
  EXPECT_EQ(SideConnection(database()).query("PRAGMA journal_mode"), "wal\n");
  EXPECT_TRUE(lines.empty());
}

// Reopening must neither rewrite nor extend the schema text, and the row inserted before the
// reopen must still be listed.
TEST_F(MeetingsLibraryOpen, LaterStartKeepsSchemaAndRows) {
  add_meeting("m1", "2024-01-01T00:00:00Z");
  ASSERT_TRUE(reopen());
  EXPECT_EQ(stored_schema(database()), kStoredSchema);
  auto all = list_meetings(*library);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].id, "m1");
}

// The meetings table is made by hand with untyped columns, so the library's CREATE cannot have
// produced it. If the stored sql stays unchanged, open did not drop or migrate an existing table.
TEST_F(MeetingsLibraryOpen, ExistingTablesAreLeftAsTheyAre) {
  library.reset();
  std::filesystem::remove(database());
  {
    SideConnection side(database());
    side.exec("CREATE TABLE meetings (id TEXT PRIMARY KEY, title, origin, status, started_at, ended_at, duration_ms,"
              " audio_path, mic_device, system_device, case_id, ingested_document_id, system_audio_missing)");
    side.exec("INSERT INTO meetings VALUES ('m1', NULL, 'recorded', 'ready', 't1', NULL, 0, '/a.wav', '', NULL, NULL,"
              " NULL, 0)");
    side.exec("INSERT INTO meetings VALUES ('m2', 5, 'recorded', 'ready', 't2', NULL, 0, '/b.wav', '', NULL, NULL,"
              " NULL, 0)");
  }
  ASSERT_TRUE(reopen());
  EXPECT_EQ(SideConnection(database()).query("SELECT sql FROM sqlite_master WHERE name = 'meetings'"),
            "CREATE TABLE meetings (id TEXT PRIMARY KEY, title, origin, status, started_at, ended_at, duration_ms,"
            " audio_path, mic_device, system_device, case_id, ingested_document_id, system_audio_missing)\n");
  // A NULL or a number where the record needs text fails the whole read.
  auto all = list_meetings(*library);
  // The list fails on m2's integer title, while the single get of m1 fails on its NULL title.
  // Column index 1 is title in the schema's order.
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error(), "Invalid column type Integer at index: 1, name: title");
  auto first = meetings_get(*library, "m1");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "Invalid column type Null at index: 1, name: title");
}

// One bad data folder: prepare builds it, and expected is the exact error text open must return.
// PrintTo shows only the name in gtest output.
struct OpenFailure {
  const char* name;
  friend void PrintTo(const OpenFailure& c, std::ostream* os) { *os << c.name; }
  std::function<void(const std::filesystem::path& data_dir)> prepare;
  const char* expected;
  bool database_untouched = false;  // a file SQLite could not read stays byte for byte
};

class LibraryOpenFailure : public ::testing::TestWithParam<OpenFailure> {};

// A fresh temporary folder per case; the fixture is not used, so nothing opens the library before
// prepare runs.
TEST_P(LibraryOpenFailure, GivesTheStepText) {
  TempDir dir;
  const auto data_dir = dir.path() / "data";
  GetParam().prepare(data_dir);
  const auto database = data_dir / "meetings" / "meetings.db";
  // No regular file gives an empty snapshot. It is only compared when database_untouched is set.
  const std::string before = std::filesystem::is_regular_file(database) ? test::read_bytes(database) : "";
  auto opened = open_meetings_library(data_dir, LibraryOptions{test::kTestIdentity, [](const std::string&) {}});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), GetParam().expected);
  if (GetParam().database_untouched) {
    EXPECT_TRUE(test::read_bytes(database) == before);
  }
}

// Each case fails a different step: creating the audio folder, opening SQLite, configuring SQLite,
// or creating the schema. The test name comes from the case name.
INSTANTIATE_TEST_SUITE_P(
    Meetings, LibraryOpenFailure,
    ::testing::Values(
        OpenFailure{"data_folder_is_a_file", [](auto& d) { write_bytes(d, "x"); },
                    "não foi possível criar a pasta de áudio: Not a directory"},
        OpenFailure{"database_is_a_folder",
                    [](auto& d) { std::filesystem::create_directories(d / "meetings" / "meetings.db"); },
                    "não foi possível abrir a biblioteca de reuniões: unable to open database file"},
        OpenFailure{"database_is_not_a_database",
                    [](auto& d) {
                      // The file is non-empty, so SQLite treats it as an existing database and
                      // rejects its header instead of starting a new one.
                      std::filesystem::create_directories(d / "meetings");
                      write_bytes(d / "meetings" / "meetings.db", std::string(4096, 'q'));
                    },
                    "falha ao configurar o SQLite: file is not a database", true},
        OpenFailure{"schema_name_taken",
                    [](auto& d) {
                      std::filesystem::create_directories(d / "meetings");
                      // minutes_meeting is the name of one of the schema's indexes, so the
                      // schema's CREATE INDEX collides with this table.
                      SideConnection(d / "meetings" / "meetings.db").exec("CREATE TABLE minutes_meeting (x)");
                    },
                    "falha ao criar o esquema das reuniões: there is already a table named minutes_meeting"}),
    [](const ::testing::TestParamInfo<OpenFailure>& info) { return std::string(info.param.name); });

// prepare runs before the chmod calls. locked returns the single folder whose mode becomes 0555.
struct ReadOnlyCase {
  const char* name;
  friend void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << c.name; }
  std::function<void(const std::filesystem::path& data_dir)> prepare;  // as root, before the folder is locked
  std::function<std::filesystem::path(const std::filesystem::path& data_dir)> locked;
  const char* expected;
};

class ReadOnlyFolder : public ::testing::TestWithParam<ReadOnlyCase> {};

// Both parents are opened to 0755 so the other user can reach the data folder. The locked folder
// gets 0555: readable and searchable, but nothing can be created in it.
TEST_P(ReadOnlyFolder, AnotherUserGetsTheStepText) {
  TempDir dir;
  const auto data_dir = dir.path() / "data";
  std::filesystem::create_directories(data_dir);
  GetParam().prepare(data_dir);
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(data_dir.c_str(), 0755);
  ::chmod(GetParam().locked(data_dir).c_str(), 0555);
  // An empty answer means no unprivileged user was available, and the test skips. Success maps to
  // "opened" so an unexpected open shows as a plain mismatch.
  auto answer = test::run_unprivileged([&] {
    auto opened = open_meetings_library(data_dir, LibraryOptions{test::kTestIdentity, [](const std::string&) {}});
    return opened ? std::string("opened") : opened.error();
  });
  if (!answer) GTEST_SKIP() << "no unprivileged user can be taken on here";
  EXPECT_EQ(*answer, GetParam().expected);
}

// A read-only data folder stops the audio folder being created. A read-only meetings folder that
// already holds the audio folder lets that step pass, so SQLite then cannot create the database
// file.
INSTANTIATE_TEST_SUITE_P(
    Meetings, ReadOnlyFolder,
    ::testing::Values(
        ReadOnlyCase{"data_folder", [](auto&) {}, [](auto& d) { return d; },
                     "não foi possível criar a pasta de áudio: Permission denied"},
        ReadOnlyCase{"meetings_folder_without_database",
                     [](auto& d) { std::filesystem::create_directories(d / "meetings" / "audio"); },
                     [](auto& d) { return d / "meetings"; },
                     "não foi possível abrir a biblioteca de reuniões: unable to open database file"}),
    [](const ::testing::TestParamInfo<ReadOnlyCase>& info) { return std::string(info.param.name); });

// Every command listed here must fail with the same unavailable text once the library lock is
// broken.
TEST_F(MeetingsLibraryOpen, BrokenLibraryLockFailsEveryCommandButStatus) {
  add_meeting("m1", "2024-01-01T00:00:00Z");
  test::break_lock([&] { return library->lock_library(); });
  const std::string text = "a biblioteca de reuniões está indisponível";
  EXPECT_EQ(list_meetings(*library).error(), text);
  EXPECT_EQ(meetings_get(*library, "m1").error(), text);
  EXPECT_EQ(meetings_delete(*library, "m1").error(), text);
  EXPECT_EQ(meetings_set_case(*library, "m1", "c").error(), text);
  EXPECT_EQ(save_minutes(*library, "m1", "# ata", std::nullopt).error(), text);
  EXPECT_EQ(meetings_mark_ingested(*library, "m1", "d").error(), text);
  EXPECT_EQ(meetings_rename_speaker(*library, "m1", "eu", "Ana").error(), text);
  EXPECT_EQ(insert_segment(*library, "m1", 0, 1, "mic", "eu", "t", false, "e").error(), text);
  // Status still builds a full answer. The engine and model fields only reflect that the test data
  // folder has no models.
  EXPECT_EQ(json_text(to_json(meetings_status(*library))),
            R"({"activeId":null,"engineAvailable":false,"engineError":")" + std::string(kModelNotProvisionedText) +
                R"(","model":{"state":"absent","bytesDone":0,"bytesTotal":0,"error":null}})");
}

// The library lock stays intact, so reads still work. Only delete depends on the broken slot.
TEST_F(MeetingsLibraryOpen, BrokenRecorderSlotRefusesDeleteAndReadsAsNoRecording) {
  add_meeting("m1", "2024-01-01T00:00:00Z");
  {
    // A session for m1 is stored first. A null active_id afterwards then shows that a broken slot
    // reads as empty instead of exposing the stored session.
    auto slot = library->lock_recorder_slot();
    **slot = std::make_shared<RecordingSession>(RecordingSession{"m1"});
  }
  test::break_lock([&] { return library->lock_recorder_slot(); });
  EXPECT_EQ(meetings_delete(*library, "m1").error(), "o gravador está indisponível");
  EXPECT_EQ(meetings_status(*library).active_id, std::nullopt);
  EXPECT_TRUE(meetings_get(*library, "m1"));
}

}  // namespace
}  // namespace qm::meetings
