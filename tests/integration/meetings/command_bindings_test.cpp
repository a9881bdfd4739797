/*
 * Checks the meetings library commands as the front end meets them: bound into an
 * app::CommandTable and run through app::dispatch_command. call builds one invocation with fake
 * event and window hosts and records the answer through RecordingReply, while library_table binds
 * the commands over a given library pointer. With an empty pointer every bound command fails with
 * one text; with the fixture's library each parameter case checks the JSON answer and, when it
 * names a query, the rows the call left in the database.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "integration/meetings/library_fixture.hpp"
#include "app/dispatch.hpp"
#include "meetings/library/command_bindings.hpp"
#include "support/fake_event_sink.hpp"
#include "support/fake_window_host.hpp"

namespace qm::meetings {
namespace {

using namespace test;

// Keeps the last delivered answer; text starts as "<no answer>" so a command that never replies
// shows as such in a failed comparison.
class RecordingReply : public app::Reply {
 public:
  bool ok = false;
  std::string text = "<no answer>";

 protected:
  void deliver(bool success, std::string json) override {
    ok = success;
    text = std::move(json);
  }
};

struct Answered {
  bool handled;
  bool ok;
  std::string text;
};

// Fresh fakes and reply for each call; handled is what dispatch_command returns, while ok and text
// come from the reply, with error texts arriving as JSON string literals.
Answered call(const app::CommandTable& table, const std::string& command, const Json& payload) {
  qm::test::FakeEventSink events;
  qm::test::FakeWindowHost windows;
  auto reply = std::make_shared<RecordingReply>();
  bool handled = app::dispatch_command(table, {events, windows, app::unavailable_global_shortcuts()},
                                       app::Invocation{command, payload, "main", reply});
  return {handled, reply->ok, reply->text};
}

// The commands over `registered`, where the program keeps its library.
app::CommandTable library_table(const std::shared_ptr<MeetingsLibrary>& registered) {
  app::CommandTable table;
  bind_library_commands(table, registered);
  return table;
}

// The eight commands bind_library_commands is expected to add; the next test also checks that
// three other meetings commands stay out of the table.
constexpr const char* kBoundCommands[] = {"meetings_list",          "meetings_get",          "meetings_delete",
                                          "meetings_set_case",      "meetings_save_minutes", "meetings_mark_ingested",
                                          "meetings_rename_speaker", "meetings_model_status"};

TEST(MeetingsLibraryBindings, BeforeTheLibraryIsRegisteredEveryCommandFails) {
  const std::shared_ptr<MeetingsLibrary> unregistered;
  auto table = library_table(unregistered);
  for (const char* command : kBoundCommands) {
    // The payload holds every field any of these commands reads, so each failure comes from the
    // missing library rather than from a missing argument.
    auto answer = call(table, command,
                       Json{{"meetingId", "m1"}, {"markdown", "x"}, {"documentId", "d"}, {"speakerKey", "eu"},
                            {"displayName", "A"}});
    EXPECT_TRUE(answer.handled) << command;
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_EQ(answer.text, "\"state not managed for field `meetings`\"") << command;
  }
  EXPECT_EQ(table.find("meetings_start"), nullptr);
  EXPECT_EQ(table.find("meetings_status"), nullptr);
  EXPECT_EQ(table.find("meetings_model_provision"), nullptr);
}

struct BindingCase {
  const char* name;
  friend void PrintTo(const BindingCase& c, std::ostream* os) { *os << c.name; }
  const char* command;
  Json payload;
  bool ok;
  std::string answer;
  // Empty means the case checks no rows.
  const char* after_sql = "";  // what the call left in the database
  const char* after_rows = "";
};

// How the meeting added as "m1" with start 2024-01-01T00:00:00Z is answered; the binding test adds
// that meeting and one segment before each case.
const std::string kMeetingJson =
    R"({"id":"m1","title":"","origin":"recorded","status":"processing","startedAt":"2024-01-01T00:00:00Z",)"
    R"("endedAt":null,"durationMs":0,"audioPath":"/gravacoes/m1.wav","micDevice":"","systemDevice":null,)"
    R"("caseId":null,"ingestedDocumentId":null,"systemAudioMissing":false})";

// Replaces the first occurrence of from, which must occur in kMeetingJson; set_case uses it to
// expect the same meeting with caseId set.
std::string meeting_with(const std::string& from, const std::string& to) {
  std::string json = kMeetingJson;
  json.replace(json.find(from), from.size(), to);
  return json;
}

class LibraryBinding : public LibraryTest, public ::testing::WithParamInterface<BindingCase> {};

TEST_P(LibraryBinding, AnswersThroughTheDispatcher) {
  const BindingCase& c = GetParam();
  add_meeting("m1", "2024-01-01T00:00:00Z");
  ASSERT_TRUE(insert_segment(*library, "m1", 0, 10, "mic", "eu", "oi", false, "motor"));
  // The fixed clock makes saved minutes carry createdAt 2024-05-06T07:08:09Z, as the save cases
  // expect.
  fix_clock(1714979289);
  auto answer = call(library_table(library), c.command, c.payload);
  EXPECT_TRUE(answer.handled);
  EXPECT_EQ(answer.ok, c.ok);
  EXPECT_EQ(answer.text, c.answer);
  // The query runs over a side connection, so it sees only what the command committed.
  if (*c.after_sql) {
    EXPECT_EQ(SideConnection(database()).query(c.after_sql), c.after_rows);
  }
}

// Unknown meetings fail with an error text, delete, mark_ingested and rename_speaker answer null,
// and model_status reports the model absent in this fixture.
INSTANTIATE_TEST_SUITE_P(
    Meetings, LibraryBinding,
    ::testing::Values(
        BindingCase{"list", "meetings_list", Json::object(), true, "[" + kMeetingJson + "]"},
        BindingCase{"get", "meetings_get", Json{{"meetingId", "m1"}}, true,
                    R"({"meeting":)" + kMeetingJson +
                        R"(,"segments":[{"id":1,"meetingId":"m1","tStartMs":0,"tEndMs":10,"channel":"mic",)"
                        R"("speakerKey":"eu","text":"oi","uncertain":false,"engine":"motor"}],)"
                        R"("speakers":{},"minutes":null})"},
        BindingCase{"get_unknown", "meetings_get", Json{{"meetingId", "m9"}}, false, "\"reunião não encontrada\""},
        BindingCase{"delete", "meetings_delete", Json{{"meetingId", "m1"}}, true, "null",
                    "SELECT count(*) FROM meetings", "0\n"},
        BindingCase{"set_case", "meetings_set_case", Json{{"meetingId", "m1"}, {"caseId", "caso-1"}}, true,
                    meeting_with(R"("caseId":null)", R"("caseId":"caso-1")")},
        BindingCase{"clear_case", "meetings_set_case", Json{{"meetingId", "m1"}, {"caseId", nullptr}}, true,
                    kMeetingJson, "SELECT case_id IS NULL FROM meetings", "1\n"},
        BindingCase{"save_minutes_edited", "meetings_save_minutes",
                    Json{{"meetingId", "m1"}, {"markdown", "# ata"}, {"edited", true}}, true,
                    R"({"version":1,"markdown":"# ata","createdAt":"2024-05-06T07:08:09Z","edited":true})",
                    "SELECT m.status, n.edited FROM meetings m JOIN minutes n ON n.meeting_id = m.id", "ready|1\n"},
        BindingCase{"save_minutes_without_edited", "meetings_save_minutes",
                    Json{{"meetingId", "m1"}, {"markdown", ""}}, true,
                    R"({"version":1,"markdown":"","createdAt":"2024-05-06T07:08:09Z","edited":false})"},
        BindingCase{"save_minutes_unknown", "meetings_save_minutes", Json{{"meetingId", "m9"}, {"markdown", "x"}},
                    false, "\"falha ao salvar a ata: FOREIGN KEY constraint failed\""},
        BindingCase{"mark_ingested", "meetings_mark_ingested", Json{{"meetingId", "m1"}, {"documentId", "doc-1"}},
                    true, "null", "SELECT ingested_document_id FROM meetings", "doc-1\n"},
        BindingCase{"rename_speaker", "meetings_rename_speaker",
                    Json{{"meetingId", "m1"}, {"speakerKey", "remoto"}, {"displayName", "Cliente"}}, true, "null",
                    "SELECT meeting_id, speaker_key, display_name FROM speakers", "m1|remoto|Cliente\n"},
        BindingCase{"rename_speaker_unknown", "meetings_rename_speaker",
                    Json{{"meetingId", "m9"}, {"speakerKey", "eu"}, {"displayName", "A"}}, false,
                    "\"falha ao renomear o falante: FOREIGN KEY constraint failed\""},
        BindingCase{"model_status", "meetings_model_status", Json::object(), true,
                    R"({"state":"absent","bytesDone":0,"bytesTotal":0,"error":null})"}),
    [](const ::testing::TestParamInfo<BindingCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::meetings
