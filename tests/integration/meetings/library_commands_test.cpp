/*
 * Calls the meetings library commands directly against the fixture's database and checks both what
 * they return and the rows a separate connection reads afterwards. add_meeting and fill set up
 * meetings, segments, speaker names and saved minutes, and set_session puts a RecordingSession in
 * the library's recorder slot to stand for a recording in progress. Failures are provoked from
 * outside: triggers or an open transaction on a SideConnection, unreadable column values, and a
 * directory where a recording file should be. Most tests are parameterized, with PrintTo giving
 * each case its name in failure output.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "integration/meetings/library_fixture.hpp"

namespace qm::meetings {
namespace {

using namespace test;

// 2024-05-06T07:08:09Z
constexpr std::int64_t kSaveTime = 1714979289;

class MeetingsCommands : public LibraryTest {
 public:
  // The provisioner's model directory, where the status cases place or leave out model files.
  std::filesystem::path model_dir() const { return library->provisioner().model_dir; }

 protected:
  // Reads over its own connection, one line per row with columns joined by "|", so only committed
  // data shows.
  std::string rows(const std::string& sql) { return SideConnection(database()).query(sql); }

  // Segments, two speaker names and two saved versions, as a finished meeting has them.
  void fill(const std::string& id) {
    // The later segment goes in first, so a get that lists segments by start time shows id 2
    // before id 1; an ASSERT failure here returns from fill only, and the calling test goes on.
    ASSERT_TRUE(insert_segment(*library, id, 1000, 2000, "system", "remoto", "bom dia", false, "motor"));
    ASSERT_TRUE(insert_segment(*library, id, 0, 900, "mic", "eu", "olá", false, "motor"));
    ASSERT_TRUE(meetings_rename_speaker(*library, id, "remoto", "Cliente"));
    ASSERT_TRUE(meetings_rename_speaker(*library, id, "eu", "Advogada"));
    // Two saves make v2, marked edited, the canonical minutes, and the first save moves a
    // processing meeting to ready.
    ASSERT_TRUE(save_minutes(*library, id, "v1", std::nullopt));
    ASSERT_TRUE(save_minutes(*library, id, "v2", true));
  }

 public:
  // Puts a session for "m1" in the recorder slot while holding the slot's lock, replacing any
  // earlier one; adjust can set its flags first.
  void set_session(std::function<void(RecordingSession&)> adjust = {}) {
    auto session = std::make_shared<RecordingSession>();
    session->meeting_id = "m1";
    if (adjust) adjust(*session);
    auto slot = library->lock_recorder_slot();
    **slot = session;
  }
};

TEST_F(MeetingsCommands, ListIsEveryMeetingNewestFirst) {
  // An empty library lists as an empty array, not an error.
  auto empty = list_meetings(*library);
  ASSERT_TRUE(empty);
  EXPECT_EQ(json_text(to_json(*empty)), "[]");

  add_meeting("b", "2024-02-01T00:00:00Z");
  add_meeting("c", "2024-03-01T00:00:00Z", "ready");
  add_meeting("a", "2024-01-01T00:00:00Z", "recording");
  // Meetings come back by startedAt, newest first, whatever their insert order or status.
  auto all = list_meetings(*library);
  ASSERT_TRUE(all);
  EXPECT_EQ(json_text(to_json(*all)),
            R"([{"id":"c","title":"","origin":"recorded","status":"ready","startedAt":"2024-03-01T00:00:00Z",)"
            R"("endedAt":null,"durationMs":0,"audioPath":"/gravacoes/c.wav","micDevice":"","systemDevice":null,)"
            R"("caseId":null,"ingestedDocumentId":null,"systemAudioMissing":false},)"
            R"({"id":"b","title":"","origin":"recorded","status":"processing","startedAt":"2024-02-01T00:00:00Z",)"
            R"("endedAt":null,"durationMs":0,"audioPath":"/gravacoes/b.wav","micDevice":"","systemDevice":null,)"
            R"("caseId":null,"ingestedDocumentId":null,"systemAudioMissing":false},)"
            R"({"id":"a","title":"","origin":"recorded","status":"recording","startedAt":"2024-01-01T00:00:00Z",)"
            R"("endedAt":null,"durationMs":0,"audioPath":"/gravacoes/a.wav","micDevice":"","systemDevice":null,)"
            R"("caseId":null,"ingestedDocumentId":null,"systemAudioMissing":false}])");
}

TEST_F(MeetingsCommands, GetAnswersTheDetail) {
  EXPECT_EQ(meetings_get(*library, "nobody").error(), "reunião não encontrada");

  add_meeting("m1", "2024-01-01T00:00:00Z");
  // A meeting with nothing attached answers empty segments, an empty speakers object and null
  // minutes.
  auto bare = meetings_get(*library, "m1");
  ASSERT_TRUE(bare);
  EXPECT_EQ(json_text(to_json(*bare)),
            R"({"meeting":{"id":"m1","title":"","origin":"recorded","status":"processing",)"
            R"("startedAt":"2024-01-01T00:00:00Z","endedAt":null,"durationMs":0,"audioPath":"/gravacoes/m1.wav",)"
            R"("micDevice":"","systemDevice":null,"caseId":null,"ingestedDocumentId":null,)"
            R"("systemAudioMissing":false},"segments":[],"speakers":{},"minutes":null})");

  fix_clock(kSaveTime);
  fill("m1");
  // After fill the status reads ready, segments are ordered by tStartMs, speakers map key to name,
  // and minutes is the latest version, 2.
  auto detail = meetings_get(*library, "m1");
  ASSERT_TRUE(detail);
  EXPECT_EQ(json_text(to_json(*detail)),
            R"({"meeting":{"id":"m1","title":"","origin":"recorded","status":"ready",)"
            R"("startedAt":"2024-01-01T00:00:00Z","endedAt":null,"durationMs":0,"audioPath":"/gravacoes/m1.wav",)"
            R"("micDevice":"","systemDevice":null,"caseId":null,"ingestedDocumentId":null,)"
            R"("systemAudioMissing":false},"segments":[)"
            R"({"id":2,"meetingId":"m1","tStartMs":0,"tEndMs":900,"channel":"mic","speakerKey":"eu","text":"olá",)"
            R"("uncertain":false,"engine":"motor"},)"
            R"({"id":1,"meetingId":"m1","tStartMs":1000,"tEndMs":2000,"channel":"system","speakerKey":"remoto",)"
            R"("text":"bom dia","uncertain":false,"engine":"motor"}],)"
            R"("speakers":{"eu":"Advogada","remoto":"Cliente"},)"
            R"("minutes":{"version":2,"markdown":"v2","createdAt":"2024-05-06T07:08:09Z","edited":true}})");
}

TEST_F(MeetingsCommands, DeleteRemovesRowsAndRecording) {
  const auto audio = audio_dir() / "m1.wav";
  add_meeting("m1", "2024-01-01T00:00:00Z", "processing", audio.string());
  add_meeting("m2", "2024-01-01T00:00:00Z", "processing", (audio_dir() / "m2.wav").string());
  write_bytes(audio, interrupted_recording(10));
  write_bytes(audio_dir() / "m2.wav", "other");
  fill("m1");
  fill("m2");

  // Deleting m1 removes its recording and every row tied to it; m2's 1 meeting, 2 segments, 2
  // speakers and 2 minutes remain, hence "1|2|2|2", and m2's file is untouched.
  ASSERT_TRUE(meetings_delete(*library, "m1"));
  EXPECT_FALSE(std::filesystem::exists(audio));
  EXPECT_EQ(rows("SELECT (SELECT count(*) FROM meetings), (SELECT count(*) FROM segments),"
                 " (SELECT count(*) FROM speakers), (SELECT count(*) FROM minutes)"),
            "1|2|2|2\n");
  EXPECT_EQ(rows("SELECT DISTINCT meeting_id FROM segments"), "m2\n");
  EXPECT_EQ(read_bytes(audio_dir() / "m2.wav"), "other");

  // An unknown id and a recording already gone are no errors.
  ASSERT_TRUE(meetings_delete(*library, "nobody"));
  std::filesystem::remove(audio_dir() / "m2.wav");
  ASSERT_TRUE(meetings_delete(*library, "m2"));
  EXPECT_EQ(rows("SELECT count(*) FROM meetings"), "0\n");
}

TEST_F(MeetingsCommands, RecordingThatCannotBeRemovedLeavesTheRowsGone) {
  const auto audio = audio_dir() / "m1.wav";
  add_meeting("m1", "2024-01-01T00:00:00Z", "processing", audio.string());
  fill("m1");
  // A non-empty directory at the recording path makes removing it fail.
  std::filesystem::create_directories(audio / "inside");

  // The rows go before the file, so the failure says the record was deleted but not the audio, the
  // meeting is no longer found, and the directory stays.
  auto deleted = meetings_delete(*library, "m1");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), "registro apagado, mas o áudio não: Is a directory");
  EXPECT_EQ(meetings_get(*library, "m1").error(), "reunião não encontrada");
  EXPECT_EQ(rows("SELECT (SELECT count(*) FROM segments) + (SELECT count(*) FROM speakers) +"
                 " (SELECT count(*) FROM minutes)"),
            "0\n");
  EXPECT_TRUE(std::filesystem::is_directory(audio / "inside"));
}

struct DeleteRefusal {
  const char* name;
  friend void PrintTo(const DeleteRefusal& c, std::ostream* os) { *os << c.name; }
  std::function<void(RecordingSession&)> session;  // the session in the slot; none for a database failure
  const char* expected;
};

class DeleteRefused : public MeetingsCommands, public ::testing::WithParamInterface<DeleteRefusal> {};

TEST_P(DeleteRefused, ChangesNothing) {
  const auto audio = audio_dir() / "m1.wav";
  add_meeting("m1", "2024-01-01T00:00:00Z", "recording", audio.string());
  write_bytes(audio, "sound");
  // A session for m1 in the slot refuses the delete even once ended_ok is set; with no session, a
  // trigger makes the DELETE statement itself fail.
  if (GetParam().session) set_session(GetParam().session);
  else
    SideConnection(database()).exec(
        "CREATE TRIGGER refuse BEFORE DELETE ON meetings BEGIN SELECT RAISE(ABORT, 'recusado'); END");
  auto deleted = meetings_delete(*library, "m1");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), GetParam().expected);
  // Either way neither the row nor the recording changed, so each refusal comes before anything is
  // deleted.
  EXPECT_EQ(rows("SELECT id FROM meetings"), "m1\n");
  EXPECT_EQ(read_bytes(audio), "sound");
}

INSTANTIATE_TEST_SUITE_P(
    Meetings, DeleteRefused,
    ::testing::Values(
        DeleteRefusal{"meeting_being_recorded", [](RecordingSession&) {},
                      "encerre a gravação antes de apagar a reunião"},
        DeleteRefusal{"ended_recording_still_in_slot", [](RecordingSession& s) { s.ended_ok->store(true); },
                      "encerre a gravação antes de apagar a reunião"},
        DeleteRefusal{"delete_statement_fails", nullptr, "falha ao apagar a reunião: recusado"}),
    [](const ::testing::TestParamInfo<DeleteRefusal>& info) { return std::string(info.param.name); });

// A session for m1 does not block deleting another meeting.
TEST_F(MeetingsCommands, DeleteOfAnotherMeetingWhileRecordingGoesOn) {
  add_meeting("m2", "2024-01-01T00:00:00Z");
  set_session();
  EXPECT_TRUE(meetings_delete(*library, "m2"));
}

TEST_F(MeetingsCommands, SetCaseLinksClearsAndAnswersTheMeeting) {
  add_meeting("m1", "2024-01-01T00:00:00Z");
  auto linked = meetings_set_case(*library, "m1", std::string("caso-1"));
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->case_id, "caso-1");
  EXPECT_EQ(rows("SELECT case_id FROM meetings"), "caso-1\n");
  // An empty case id is stored as empty text and reads back as an empty row; only nullopt stores
  // NULL and answers caseId null.
  auto empty = meetings_set_case(*library, "m1", std::string(""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(rows("SELECT case_id FROM meetings"), "\n");
  auto cleared = meetings_set_case(*library, "m1", std::nullopt);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(json_text(to_json(*cleared)),
            R"({"id":"m1","title":"","origin":"recorded","status":"processing","startedAt":"2024-01-01T00:00:00Z",)"
            R"("endedAt":null,"durationMs":0,"audioPath":"/gravacoes/m1.wav","micDevice":"","systemDevice":null,)"
            R"("caseId":null,"ingestedDocumentId":null,"systemAudioMissing":false})");
}

TEST_F(MeetingsCommands, MarkIngestedAndRenameSpeakerStoreTheirValues) {
  add_meeting("m1", "2024-01-01T00:00:00Z");
  ASSERT_TRUE(meetings_mark_ingested(*library, "m1", "doc-1"));
  // Marking an unknown meeting succeeds and changes no row.
  ASSERT_TRUE(meetings_mark_ingested(*library, "nobody", "doc-2"));
  EXPECT_EQ(rows("SELECT ingested_document_id FROM meetings"), "doc-1\n");

  ASSERT_TRUE(meetings_rename_speaker(*library, "m1", "eu", "Ana"));
  // A second rename of the same key replaces the name; any key and an empty name are accepted.
  ASSERT_TRUE(meetings_rename_speaker(*library, "m1", "eu", "Ana Paula"));
  ASSERT_TRUE(meetings_rename_speaker(*library, "m1", "qualquer coisa", ""));
  EXPECT_EQ(rows("SELECT speaker_key, display_name FROM speakers ORDER BY speaker_key"),
            "eu|Ana Paula\nqualquer coisa|\n");
}

struct CommandFailure {
  const char* name;
  friend void PrintTo(const CommandFailure& c, std::ostream* os) { *os << c.name; }
  const char* trigger;  // makes the command's own statement fail; empty for none
  // Returns a Status so commands with different result types share one signature, wrapped through
  // as_status.
  std::function<Status(MeetingsLibrary&)> run;
  const char* expected;
};

class CommandFails : public MeetingsCommands, public ::testing::WithParamInterface<CommandFailure> {};

TEST_P(CommandFails, WithItsText) {
  add_meeting("m1", "2024-01-01T00:00:00Z");
  // A trigger is installed only when the case names one.
  if (*GetParam().trigger) SideConnection(database()).exec(GetParam().trigger);
  auto status = GetParam().run(*library);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), GetParam().expected);
}

// Keeps only success or the error text of a Result<T>.
template <class T>
Status as_status(const Result<T>& result) {
  if (result) return {};
  return fail(result.error());
}

// Statement failures carry the command's own prefix, while an unreadable column value surfaces as
// the reader's text with no prefix; saving or renaming for an unknown meeting fails on the foreign
// key.
INSTANTIATE_TEST_SUITE_P(
    Meetings, CommandFails,
    ::testing::Values(
        CommandFailure{"get_unknown", "", [](auto& l) { return as_status(meetings_get(l, "x")); },
                       "reunião não encontrada"},
        CommandFailure{"set_case_unknown", "", [](auto& l) { return as_status(meetings_set_case(l, "x", "c")); },
                       "reunião não encontrada"},
        CommandFailure{"set_case_statement",
                       "CREATE TRIGGER t BEFORE UPDATE OF case_id ON meetings BEGIN SELECT RAISE(ABORT, 'não'); END",
                       [](auto& l) { return as_status(meetings_set_case(l, "m1", "c")); },
                       "falha ao associar o caso: não"},
        CommandFailure{"save_minutes_unknown", "",
                       [](auto& l) { return as_status(save_minutes(l, "x", "# ata", std::nullopt)); },
                       "falha ao salvar a ata: FOREIGN KEY constraint failed"},
        CommandFailure{"mark_ingested_statement",
                       "CREATE TRIGGER t BEFORE UPDATE OF ingested_document_id ON meetings"
                       " BEGIN SELECT RAISE(ABORT, 'não'); END",
                       [](auto& l) { return meetings_mark_ingested(l, "m1", "d"); },
                       "falha ao registrar a ingestão: não"},
        CommandFailure{"rename_speaker_unknown", "", [](auto& l) { return meetings_rename_speaker(l, "x", "eu", "A"); },
                       "falha ao renomear o falante: FOREIGN KEY constraint failed"},
        CommandFailure{"list_unreadable_row", "UPDATE meetings SET started_at = x'37'",
                       [](auto& l) { return as_status(list_meetings(l)); },
                       "Invalid column type Blob at index: 4, name: started_at"},
        CommandFailure{"get_unreadable_minutes",
                       "INSERT INTO minutes (meeting_id, version, markdown, created_at) VALUES ('m1', 1, x'00', 't')",
                       [](auto& l) { return as_status(meetings_get(l, "m1")); },
                       "Invalid column type Blob at index: 1, name: markdown"}),
    [](const ::testing::TestParamInfo<CommandFailure>& info) { return std::string(info.param.name); });

// A save that cannot begin or cannot read the stored versions also says it was the save (the statements of the
// transaction itself are refused in turn below).
struct SaveFailure {
  const char* name;
  friend void PrintTo(const SaveFailure& c, std::ostream* os) { *os << c.name; }
  const char* side;  // run on the side connection, whose "BEGIN" stays open through the save
  const char* expected;
  // The minutes rows expected once the side transaction has been rolled back.
  const char* minutes_after;
};

class SaveMinutesFails : public MeetingsCommands, public ::testing::WithParamInterface<SaveFailure> {};

TEST_P(SaveMinutesFails, WithThePrefix) {
  add_meeting("m1", "2024-01-01T00:00:00Z", "processing");
  ASSERT_TRUE(save_minutes(*library, "m1", "v1", std::nullopt));
  // Puts the status back to processing after the first save made it ready, so the final check
  // shows the failed save changed nothing.
  ASSERT_TRUE(set_meeting_status(*library, "m1", "processing"));
  {
    // A busy database answers at once instead of after the library's wait.
    auto held = library->lock_library();
    ASSERT_TRUE(held);
    // With a zero busy time-out on the library's own handle, set under lock_library, a locked
    // database fails the save at once rather than after the library's wait.
    sqlite3_busy_timeout((*held)->handle(), 0);
  }
  SideConnection side(database());
  // The side transaction stays open while the save runs: BEGIN IMMEDIATE holds the write lock, and
  // the other case commits a non-integer version before its BEGIN, so reading the next version
  // number fails.
  side.exec(GetParam().side);
  auto saved = save_minutes(*library, "m1", "v2", std::nullopt);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), GetParam().expected);
  // The side transaction ends only after the save has failed; the committed 1.5 stays, and the
  // busy case leaves version 1 as it was.
  side.exec("ROLLBACK");
  EXPECT_EQ(rows("SELECT version, canonical, markdown FROM minutes"), GetParam().minutes_after);
  EXPECT_EQ(rows("SELECT status FROM meetings"), "processing\n");
}

INSTANTIATE_TEST_SUITE_P(
    Meetings, SaveMinutesFails,
    ::testing::Values(SaveFailure{"busy", "BEGIN IMMEDIATE", "falha ao salvar a ata: database is locked", "1|1|v1\n"},
                      SaveFailure{"versions_unreadable", "UPDATE minutes SET version = 1.5; BEGIN",
                                  "falha ao salvar a ata: Invalid column type Real at index: 0, name: "
                                  "COALESCE(MAX(version), 0) + 1",
                                  "1.5|1|v1\n"}),
    [](const ::testing::TestParamInfo<SaveFailure>& info) { return std::string(info.param.name); });

TEST_F(MeetingsCommands, MinutesVersionsOneTwoThreeOnlyTheLastCanonical) {
  add_meeting("m1", "2024-01-01T00:00:00Z", "processing");
  fix_clock(kSaveTime);
  struct Save {
    std::optional<bool> edited;
    const char* answer;
  } saves[] = {
      {std::nullopt, R"({"version":1,"markdown":"# v1","createdAt":"2024-05-06T07:08:09Z","edited":false})"},
      {true, R"({"version":2,"markdown":"# v2","createdAt":"2024-05-06T07:08:10Z","edited":true})"},
      {false, R"({"version":3,"markdown":"# v3","createdAt":"2024-05-06T07:08:11Z","edited":false})"},
  };
  int n = 0;
  for (const auto& save : saves) {
    // The clock moves one second per save, so createdAt reads 07:08:09, :10 and :11, while ++n
    // numbers the markdown # v1 to # v3.
    fix_clock(kSaveTime + n);
    auto minutes = save_minutes(*library, "m1", "# v" + std::to_string(++n), save.edited);
    ASSERT_TRUE(minutes) << minutes.error();
    EXPECT_EQ(json_text(to_json(*minutes)), save.answer);
  }
  // Versions count up from 1, only the newest is canonical, and a missing edited flag is stored as
  // false.
  EXPECT_EQ(rows("SELECT version, canonical, edited, markdown FROM minutes ORDER BY id"),
            "1|0|0|# v1\n2|0|1|# v2\n3|1|0|# v3\n");
  EXPECT_EQ(meetings_get(*library, "m1")->minutes->version, 3);
  EXPECT_EQ(rows("SELECT status FROM meetings"), "ready\n");
}

TEST_F(MeetingsCommands, MinutesOnlyMoveProcessingToReady) {
  // Each meeting's id is its status name, so the rows, ordered by id, show that only processing
  // became ready.
  for (const char* status : {"recording", "processing", "ready", "error", "recovered"})
    add_meeting(status, "2024-01-01T00:00:00Z", status);
  for (const char* status : {"recording", "processing", "ready", "error", "recovered"})
    ASSERT_TRUE(save_minutes(*library, status, "m", std::nullopt));
  EXPECT_EQ(rows("SELECT id, status FROM meetings ORDER BY id"),
            "error|error\nprocessing|ready\nready|ready\nrecording|recording\nrecovered|recovered\n");
}

struct Rollback {
  const char* name;
  friend void PrintTo(const Rollback& c, std::ostream* os) { *os << c.name; }
  const char* trigger;
  const char* expected;
};

class FailedSave : public MeetingsCommands, public ::testing::WithParamInterface<Rollback> {};

TEST_P(FailedSave, LeavesThePreviousCanonicalMinutes) {
  add_meeting("m1", "2024-01-01T00:00:00Z", "processing");
  // Each save is followed by a reset to processing, so a failed save that left its status update
  // in place would show a ready meeting.
  ASSERT_TRUE(save_minutes(*library, "m1", "v1", std::nullopt));
  ASSERT_TRUE(set_meeting_status(*library, "m1", "processing"));
  ASSERT_TRUE(save_minutes(*library, "m1", "v2", std::nullopt));
  ASSERT_TRUE(set_meeting_status(*library, "m1", "processing"));
  SideConnection(database()).exec(GetParam().trigger);

  // Whichever statement of the save the trigger refuses, the whole save is undone: v2 stays
  // canonical, its markdown is still answered and the status stays processing.
  auto failed = save_minutes(*library, "m1", "boom", true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), GetParam().expected);
  EXPECT_EQ(rows("SELECT version, canonical FROM minutes ORDER BY id"), "1|0\n2|1\n");
  EXPECT_EQ(meetings_get(*library, "m1")->minutes->markdown, "v2");
  EXPECT_EQ(rows("SELECT status FROM meetings"), "processing\n");

  // The connection is usable afterwards, and the next save takes the next number.
  SideConnection(database()).exec("DROP TRIGGER refuse");
  auto next = save_minutes(*library, "m1", "v3", std::nullopt);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->version, 3);
  EXPECT_EQ(rows("SELECT version, canonical FROM minutes ORDER BY id"), "1|0\n2|0\n3|1\n");
}

INSTANTIATE_TEST_SUITE_P(
    Meetings, FailedSave,
    ::testing::Values(Rollback{"insert_refused",
                               "CREATE TRIGGER refuse BEFORE INSERT ON minutes BEGIN SELECT RAISE(ABORT, 'ata recusada');"
                               " END",
                               "falha ao salvar a ata: ata recusada"},
                      Rollback{"canonical_flag_refused",
                               "CREATE TRIGGER refuse BEFORE UPDATE OF canonical ON minutes"
                               " BEGIN SELECT RAISE(ABORT, 'marca recusada'); END",
                               "falha ao salvar a ata: marca recusada"},
                      Rollback{"status_refused",
                               "CREATE TRIGGER refuse BEFORE UPDATE OF status ON meetings"
                               " BEGIN SELECT RAISE(ABORT, 'estado recusado'); END",
                               "falha ao salvar a ata: estado recusado"}),
    [](const ::testing::TestParamInfo<Rollback>& info) { return std::string(info.param.name); });

struct StatusCase {
  const char* name;
  friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
  std::function<void(MeetingsCommands&)> prepare;
  std::optional<std::string> env;  // QUILLMORA_MEETINGS_DEV_ENGINE
  std::string expected;
};

// kAbsentModel and kReadyModel end with two braces, closing both the model object and the whole
// status, so they must come last.
const std::string kNotProvisioned = R"("engineError":")" + std::string(kModelNotProvisionedText) + "\"";
const std::string kAbsentModel = R"("model":{"state":"absent","bytesDone":0,"bytesTotal":0,"error":null}})";
const std::string kReadyModel = R"("model":{"state":"ready","bytesDone":5,"bytesTotal":5,"error":null}})";

class EngineStatusCase : public MeetingsCommands, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(EngineStatusCase, AnswersWithoutFailing) {
  GetParam().prepare(*this);
  // The variable is set only when the case gives a value.
  if (GetParam().env) ::setenv("QUILLMORA_MEETINGS_DEV_ENGINE", GetParam().env->c_str(), 1);
  EXPECT_EQ(json_text(to_json(meetings_status(*library))), GetParam().expected);
}

// Only the exact value "1" turns the development engine on; " 1", "true" and "" do not, and model
// files for another revision count as absent. activeId names the slot's meeting until ended_ok or
// ended_err is set, even after stop was asked, and an available engine answers engineError null.
INSTANTIATE_TEST_SUITE_P(
    Meetings, EngineStatusCase,
    ::testing::Values(
        StatusCase{"idle_model_absent", [](auto&) {}, std::nullopt,
                   R"({"activeId":null,"engineAvailable":false,)" + kNotProvisioned + "," + kAbsentModel},
        StatusCase{"development_engine", [](auto&) {}, "1",
                   R"({"activeId":null,"engineAvailable":true,"engineError":null,)" + kAbsentModel},
        StatusCase{"switch_with_space", [](auto&) {}, " 1",
                   R"({"activeId":null,"engineAvailable":false,)" + kNotProvisioned + "," + kAbsentModel},
        StatusCase{"switch_word", [](auto&) {}, "true",
                   R"({"activeId":null,"engineAvailable":false,)" + kNotProvisioned + "," + kAbsentModel},
        StatusCase{"switch_empty", [](auto&) {}, "",
                   R"({"activeId":null,"engineAvailable":false,)" + kNotProvisioned + "," + kAbsentModel},
        StatusCase{"model_ready", [](auto& t) { provision_model_files(t.model_dir()); }, std::nullopt,
                   R"({"activeId":null,"engineAvailable":true,"engineError":null,)" + kReadyModel},
        StatusCase{"model_for_another_revision",
                   [](auto& t) {
                     provision_model_files(t.model_dir(), ModelIdentity{kTestIdentity.repository, std::string(40, 'f')});
                   },
                   std::nullopt,
                   R"({"activeId":null,"engineAvailable":false,)" + kNotProvisioned + "," + kAbsentModel},
        StatusCase{"recording", [](auto& t) { t.set_session({}); }, "1",
                   R"({"activeId":"m1","engineAvailable":true,"engineError":null,)" + kAbsentModel},
        StatusCase{"asked_to_stop_still_active", [](auto& t) { t.set_session([](auto& s) { s.stop->store(true); }); },
                   "1", R"({"activeId":"m1","engineAvailable":true,"engineError":null,)" + kAbsentModel},
        StatusCase{"ended_normally", [](auto& t) { t.set_session([](auto& s) { s.ended_ok->store(true); }); }, "1",
                   R"({"activeId":null,"engineAvailable":true,"engineError":null,)" + kAbsentModel},
        StatusCase{"ended_with_failure", [](auto& t) { t.set_session([](auto& s) { s.ended_err->store(true); }); }, "1",
                   R"({"activeId":null,"engineAvailable":true,"engineError":null,)" + kAbsentModel}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::meetings
