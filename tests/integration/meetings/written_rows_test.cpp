// The list and the detail of meetings as the commands answer them, written straight from the rows, against the
// records read into values and written by json_text: over rows that damage, stretch or break every column, both
// give the same text or the same error. And a stored row with ill-formed UTF-8 never breaks the library.
#include <gtest/gtest.h>

#include <ostream>

#include "integration/meetings/library_fixture.hpp"

namespace qm::meetings {
namespace {

using namespace test;

// Two meetings with segments, speaker names and minutes; the case then changes the rows from the side.
class WrittenRows : public LibraryTest {
 protected:
  void fill() {
    add_meeting("m1", "2024-01-01T00:00:00Z", "processing", (audio_dir() / "m1.wav").string());
    add_meeting("m2", "2024-02-01T00:00:00Z", "ready", (audio_dir() / "m2.wav").string());
    ASSERT_TRUE(insert_segment(*library, "m1", 1000, 2000, "system", "remoto", "bom dia", false, "motor"));
    ASSERT_TRUE(insert_segment(*library, "m1", 0, 900, "mic", "eu", "olá", true, "motor"));
    ASSERT_TRUE(meetings_rename_speaker(*library, "m1", "remoto", "Cliente"));
    ASSERT_TRUE(meetings_rename_speaker(*library, "m1", "eu", "Advogada"));
    ASSERT_TRUE(save_minutes(*library, "m1", "# ata", std::nullopt));
  }

  // The text of the value, or the error, as the page would receive either.
  template <class T>
  static std::string from_value(const Result<T>& result) {
    return result ? json_text(to_json(*result)) : "error: " + result.error();
  }
  static std::string from_text(const Result<std::string>& result) {
    return result ? *result : "error: " + result.error();
  }
};

struct RowCase {
  const char* name;
  friend void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }
  const char* tamper;       // SQL on the side connection
  const char* list_answer;  // what the list answers (a prefix; empty: not checked beyond the comparison)
};

class WrittenRowCases : public WrittenRows, public ::testing::WithParamInterface<RowCase> {};

TEST_P(WrittenRowCases, SameTextOrErrorAsTheValues) {
  fill();
  SideConnection(database()).exec(GetParam().tamper);
  const std::string list = from_text(meetings_list_json(*library));
  EXPECT_EQ(list, from_value(list_meetings(*library)));
  EXPECT_TRUE(list.starts_with(GetParam().list_answer)) << list;
  for (const char* id : {"m1", "m2", "nobody"}) {
    EXPECT_EQ(from_text(meetings_get_json(*library, id)), from_value(meetings_get(*library, id))) << id;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Meetings, WrittenRowCases,
    ::testing::Values(
        RowCase{"as_stored", "SELECT 1", "[{\"id\":\"m2\""},
        RowCase{"ill_formed_utf8_everywhere",
                "UPDATE meetings SET title = CAST(x'41ff42' AS TEXT), origin = CAST(x'e282' AS TEXT),"
                " mic_device = CAST(x'eda080' AS TEXT), system_device = CAST(x'c0af' AS TEXT),"
                " case_id = CAST(x'f4908080' AS TEXT), audio_path = CAST(x'2fe0808078' AS TEXT);"
                "UPDATE segments SET text = CAST(x'c328' AS TEXT), engine = CAST(x'80' AS TEXT);"
                "UPDATE speakers SET display_name = CAST(x'f09f98' AS TEXT);"
                "UPDATE minutes SET markdown = CAST(x'2320ff' AS TEXT)",
                "[{\"id\":\"m2\",\"title\":\"A\xEF\xBF\xBD" "B\",\"origin\":\"\xEF\xBF\xBD\""},
        RowCase{"keys_that_become_the_same_after_repair",
                "INSERT INTO speakers VALUES ('m1', CAST(x'61ff' AS TEXT), 'primeiro'),"
                " ('m1', CAST(x'61fe' AS TEXT), 'segundo')",
                ""},
        RowCase{"escapes_controls_and_nul",
                "UPDATE meetings SET title = 'aspas \" barra \\ /' || char(8, 9, 10, 12, 13, 1, 31, 127) ||"
                " CAST(x'00' AS TEXT) || 'fim'; UPDATE segments SET speaker_key = char(10) || 'eu'",
                ""},
        RowCase{"stretched_numbers_and_flags",
                "UPDATE meetings SET duration_ms = -9223372036854775808, system_audio_missing = -1;"
                "UPDATE segments SET t_start_ms = 9223372036854775807, uncertain = 2",
                ""},
        RowCase{"every_optional_set",
                "UPDATE meetings SET ended_at = 'e', system_device = 's', case_id = 'c', ingested_document_id = 'd'",
                ""},
        RowCase{"empty_texts", "UPDATE meetings SET title = '', mic_device = ''; UPDATE segments SET text = ''", ""},
        RowCase{"blob_in_a_text", "UPDATE meetings SET title = x'41' WHERE id = 'm1'",
                "error: Invalid column type Blob at index: 1, name: title"},
        RowCase{"real_in_an_integer", "UPDATE meetings SET duration_ms = 2.5 WHERE id = 'm2'",
                "error: Invalid column type Real at index: 6, name: duration_ms"},
        RowCase{"text_in_a_flag", "UPDATE meetings SET system_audio_missing = 'x'",
                "error: Invalid column type Text at index: 12"},
        RowCase{"blob_in_an_optional_text", "UPDATE meetings SET case_id = x'00'", "error: Invalid column type Blob"},
        RowCase{"damaged_segment", "UPDATE segments SET t_end_ms = 'x' WHERE t_start_ms = 0", "[{"},
        RowCase{"damaged_minutes", "UPDATE minutes SET markdown = x'00'", "[{"}),
    [](const ::testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

TEST_F(WrittenRows, AnEmptyLibraryAndAMeetingWithNothingYet) {
  EXPECT_EQ(from_text(meetings_list_json(*library)), "[]");
  add_meeting("m1", "2024-01-01T00:00:00Z");
  const std::string detail = from_text(meetings_get_json(*library, "m1"));
  EXPECT_EQ(detail, from_value(meetings_get(*library, "m1")));
  EXPECT_TRUE(detail.ends_with(R"("segments":[],"speakers":{},"minutes":null})")) << detail;
}

// A title with ill-formed UTF-8 on a meeting a run left recording (its id damaged too): the program starts, the
// meeting is recovered, and the list shows it with replacement characters.
TEST_F(WrittenRows, AnIllFormedRowNeverBlocksTheStartOrTheList) {
  add_meeting("m1", "2024-01-01T00:00:00Z", "recording", (audio_dir() / "m1.wav").string());
  write_bytes(audio_dir() / "m1.wav", interrupted_recording(384000));
  SideConnection(database()).exec("UPDATE meetings SET title = CAST(x'52c3a9756e69e36f' AS TEXT),"
                                  " id = CAST(x'6d31ff' AS TEXT)");

  auto opened = reopen();
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(lines, std::vector<std::string>{"[meetings] reunião interrompida recuperada: m1\xEF\xBF\xBD (1000 ms)"});
  EXPECT_EQ(SideConnection(database()).query("SELECT status, duration_ms FROM meetings"), "recovered|1000\n");
  auto list = meetings_list_json(*library);
  ASSERT_TRUE(list) << list.error();
  EXPECT_TRUE(list->starts_with("[{\"id\":\"m1\xEF\xBF\xBD\",\"title\":\"R\xC3\xA9uni\xEF\xBF\xBDo\","
                                "\"origin\":\"recorded\",\"status\":\"recovered\""))
      << *list;
}

}  // namespace
}  // namespace qm::meetings
