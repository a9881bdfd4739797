/*
 * Drives the meetings statements against a real database through LibraryTest: each test writes
 * with the library calls, then checks the rows through a SideConnection, a second connection that
 * can also plant triggers or wrong-typed values. The parameterised suites pair one refused write
 * or one planted column with the exact outcome. For a write that is the statement's own prefix
 * followed by SQLite's message; for a read it is an error or "ok". Reading is also held to three
 * tolerances: an unknown id gives nothing, ill-formed UTF-8 is replaced, and any non-zero flag
 * counts as true.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "integration/meetings/library_fixture.hpp"

namespace qm::meetings {
namespace {

using namespace test;

using MeetingsStatements = LibraryTest;

TEST_F(MeetingsStatements, InsertStoresRecordingWithTheGivenValues) {
  // An empty title and an empty mic device are stored as empty text, while std::nullopt for the
  // system device leaves that column as ∅ in the dump below.
  ASSERT_TRUE(insert_meeting(*library, NewMeeting{"m1", "Título", "recorded", "2024-01-01T00:00:00Z", "/a/m1.wav",
                                                  "", std::nullopt}));
  ASSERT_TRUE(insert_meeting(*library, NewMeeting{"m2", "", "imported", "2024-01-02T00:00:00Z", "/a/m2.wav", "Mic",
                                                  "captura de sistema"}));
  // The positions in this dump are the ones the read errors below name: title is column 1,
  // duration_ms column 6 and case_id column 10, counting from 0.
  EXPECT_EQ(SideConnection(database()).query("SELECT * FROM meetings ORDER BY id"),
            "m1|Título|recorded|recording|2024-01-01T00:00:00Z|∅|0|/a/m1.wav||∅|∅|∅|0\n"
            "m2||imported|recording|2024-01-02T00:00:00Z|∅|0|/a/m2.wav|Mic|captura de sistema|∅|∅|0\n");
}

TEST_F(MeetingsStatements, UpdatesStoreTheirValuesAndIgnoreUnknownIds) {
  add_meeting("m1", "2024-01-01T00:00:00Z", "recording");
  ASSERT_TRUE(set_meeting_devices(*library, "m1", "Mic USB", "captura de sistema"));
  // The second call passes std::nullopt for the system device, so the dump shows it cleared to ∅
  // rather than kept from the first call.
  ASSERT_TRUE(set_meeting_devices(*library, "m1", "Mic USB", std::nullopt));
  // Finishing moves the status from recording to processing and stores true as 1 in
  // system_audio_missing.
  ASSERT_TRUE(finish_meeting(*library, "m1", "2024-01-01T01:00:00Z", 3600000, true));
  // Writes to an id with no row still succeed; the single row in the dump shows they touched
  // nothing.
  ASSERT_TRUE(finish_meeting(*library, "nobody", "x", 1, false));
  ASSERT_TRUE(set_meeting_status(*library, "nobody", "error"));
  EXPECT_EQ(SideConnection(database()).query(
                "SELECT status, ended_at, duration_ms, mic_device, system_device, system_audio_missing FROM meetings"),
            "processing|2024-01-01T01:00:00Z|3600000|Mic USB|∅|1\n");
  // A finished meeting can still be moved to error; no status order is enforced by this call.
  ASSERT_TRUE(set_meeting_status(*library, "m1", "error"));
  EXPECT_EQ(SideConnection(database()).query("SELECT status FROM meetings"), "error\n");
}

TEST_F(MeetingsStatements, SegmentsComeByStartThenRowIdWithIncreasingIds) {
  add_meeting("m1", "2024-01-01T00:00:00Z", "recording");
  std::vector<std::int64_t> ids;
  // Inserted out of start order, so ids follow insertion (1, 2, 3) while the listing must follow
  // start time.
  for (auto [start, text, uncertain] : {std::tuple{500, "b", false}, {0, "a", true}, {500, "c", false}}) {
    auto id = insert_segment(*library, "m1", start, start + 100, "mic", "eu", text, uncertain, "motor");
    ASSERT_TRUE(id) << id.error();
    ids.push_back(*id);
  }
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3}));
  auto segments = list_segments(*library, "m1");
  ASSERT_TRUE(segments);
  std::string order;
  // Each segment becomes its id, its text and a ? when uncertain.
  for (const auto& s : *segments) order += std::to_string(s.id) + s.text + (s.uncertain ? "?" : "") + " ";
  // Start 0 comes first as 2a?; the two starts of 500 tie and fall back to row id, giving 1b
  // before 3c.
  EXPECT_EQ(order, "2a? 1b 3c ");
  // A meeting with no segments gives an empty list, not an error.
  EXPECT_EQ(list_segments(*library, "other")->size(), 0u);
}

TEST_F(MeetingsStatements, GetMeetingOfUnknownIdIsNothingNotAnError) {
  // Ok holding an empty optional, so a caller can tell a missing meeting from a failed query.
  auto none = get_meeting(*library, "nobody");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

struct WriteFailure {
  const char* name;
  // Makes gtest print the case name instead of the raw bytes of the struct.
  friend void PrintTo(const WriteFailure& c, std::ostream* os) { *os << c.name; }
  std::function<Status(MeetingsLibrary&)> run;
  const char* expected;
};

// Each parameter runs one write against a library whose row "locked" refuses every update through
// a trigger.
class StatementFailure : public LibraryTest, public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(StatementFailure, CarriesItsPrefixAndSqlitesMessage) {
  add_meeting("m1", "2024-01-01T00:00:00Z", "recording");
  // Every write to the meetings row of "locked" is refused, as a full disk or a constraint would.
  SideConnection(database()).exec(
      "INSERT INTO meetings (id, status, started_at, audio_path) VALUES ('locked', 'recording', 't', 'p');"
      "CREATE TRIGGER refuse_update BEFORE UPDATE ON meetings WHEN OLD.id = 'locked'"
      " BEGIN SELECT RAISE(ABORT, 'disco cheio'); END;");
  auto status = GetParam().run(*library);
  ASSERT_FALSE(status);
  // The error must be exactly the statement's prefix, a colon, and SQLite's own text.
  EXPECT_EQ(status.error(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Meetings, StatementFailure,
    ::testing::Values(
        WriteFailure{"insert_existing_id",
                     [](auto& l) { return insert_meeting(l, NewMeeting{"m1", "", "recorded", "t", "p", "", {}}); },
                     "falha ao registrar a reunião: UNIQUE constraint failed: meetings.id"},
        WriteFailure{"devices", [](auto& l) { return set_meeting_devices(l, "locked", "mic", std::nullopt); },
                     "falha ao registrar os dispositivos: disco cheio"},
        WriteFailure{"finish", [](auto& l) { return finish_meeting(l, "locked", "t", 1, false); },
                     "falha ao encerrar a reunião: disco cheio"},
        WriteFailure{"status", [](auto& l) { return set_meeting_status(l, "locked", "error"); },
                     "falha ao atualizar o estado da reunião: disco cheio"},
        WriteFailure{"segment_of_unknown_meeting",
                     [](auto& l) -> Status {
                       // No meeting "nobody" exists, so the foreign key refuses the row; on
                       // success the new id is dropped because only a Status is compared.
                       auto id = insert_segment(l, "nobody", 0, 1, "mic", "eu", "t", false, "e");
                       if (id) return {};
                       return fail(id.error());
                     },
                     "falha ao gravar a transcrição: FOREIGN KEY constraint failed"}),
    [](const ::testing::TestParamInfo<WriteFailure>& info) { return std::string(info.param.name); });

// Pairs SQL that plants a wrong-typed value in one stored column with what reading the meeting and
// its segments then returns.
struct RowCase {
  const char* name;
  friend void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }
  const char* tamper;  // SQL run on the side connection
  const char* expected;
};

class RowReading : public LibraryTest, public ::testing::WithParamInterface<RowCase> {};

// Meeting and segments are read separately, so a bad column in one table leaves the other read ok;
// the expected text joins both outcomes with a slash.
TEST_P(RowReading, StoredValuesMustFitTheirFields) {
  add_meeting("m1", "2024-01-01T00:00:00Z", "recording");
  ASSERT_TRUE(insert_segment(*library, "m1", 0, 1, "mic", "eu", "t", false, "e"));
  // Runs after the segment is inserted so the segment updates have a row to change.
  SideConnection(database()).exec(GetParam().tamper);
  auto meeting = get_meeting(*library, "m1");
  auto segments = list_segments(*library, "m1");
  std::string outcome = (meeting ? std::string("meeting ok") : meeting.error()) + " / " +
                        (segments ? std::string("segments ok") : segments.error());
  EXPECT_EQ(outcome, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Meetings, RowReading,
    ::testing::Values(
        RowCase{"blob_in_text", "UPDATE meetings SET title = x'41'",
                "Invalid column type Blob at index: 1, name: title / segments ok"},
        RowCase{"real_in_integer", "UPDATE meetings SET duration_ms = 2.5",
                "Invalid column type Real at index: 6, name: duration_ms / segments ok"},
        RowCase{"text_in_integer", "UPDATE segments SET t_end_ms = 'x'",
                "meeting ok / Invalid column type Text at index: 3, name: t_end_ms"},
        RowCase{"blob_in_optional_text", "UPDATE meetings SET case_id = x'00'",
                "Invalid column type Blob at index: 10, name: case_id / segments ok"},
        RowCase{"invalid_utf8_text", "UPDATE segments SET text = CAST(x'C328' AS TEXT)", "meeting ok / segments ok"}),
    [](const ::testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

// Stored text that is not well-formed UTF-8 is read, never refused: each ill-formed part becomes U+FFFD.
TEST_F(MeetingsStatements, IllFormedTextIsReadWithReplacementCharacters) {
  add_meeting("m1", "2024-01-01T00:00:00Z", "recording");
  ASSERT_TRUE(insert_segment(*library, "m1", 0, 1, "mic", "eu", "t", false, "e"));
  // A required text column, an optional one and a segment's text are all damaged at once.
  SideConnection(database()).exec("UPDATE meetings SET title = CAST(x'4fff6c61' AS TEXT),"
                                  " case_id = CAST(x'e282' AS TEXT);"
                                  "UPDATE segments SET text = CAST(x'c328e0808061' AS TEXT)");
  auto meeting = get_meeting(*library, "m1");
  // On failure the message shows the read's error; when the meeting was not found it shows "none".
  ASSERT_TRUE(meeting && *meeting) << (meeting ? "none" : meeting.error());
  EXPECT_EQ((*meeting)->title, "O\xEF\xBF\xBDla");
  EXPECT_EQ((*meeting)->case_id, "\xEF\xBF\xBD");
  auto segments = list_segments(*library, "m1");
  ASSERT_TRUE(segments) << segments.error();
  // The literal is split before "a" because the hex escape would otherwise take the letter a as
  // one more hex digit.
  EXPECT_EQ((*segments)[0].text, "\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "a");
}

TEST_F(MeetingsStatements, NonZeroFlagsReadAsTrue) {
  add_meeting("m1", "2024-01-01T00:00:00Z", "recording");
  ASSERT_TRUE(insert_segment(*library, "m1", 0, 1, "mic", "eu", "t", false, "e"));
  // 2 and -1 are values a bool write never produces; both must still read as true.
  SideConnection(database()).exec("UPDATE meetings SET system_audio_missing = 2; UPDATE segments SET uncertain = -1");
  EXPECT_TRUE((*get_meeting(*library, "m1"))->system_audio_missing);
  EXPECT_TRUE((*list_segments(*library, "m1"))[0].uncertain);
}

}  // namespace
}  // namespace qm::meetings
