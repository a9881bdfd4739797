/*
 * Checks recovery on open of meetings left in the recording status. Each one becomes recovered,
 * takes its duration from its WAV, keeps a stored ended_at or else takes the start time, and adds
 * one diagnostic line. The WAV header is rewritten only for a regular file with one name, reached
 * through no link, inside the audio folder; every other case recovers with 0 ms and a reason.
 * Meetings in other statuses are untouched. A database failure ends the open, and the next open
 * continues with whatever is still recording.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <sys/stat.h>

#include "integration/meetings/library_fixture.hpp"
#include "wav/wav_file.hpp"

namespace qm::meetings {
namespace {

using namespace test;

// With no ended_at stored, the expected rows show this start time as the ended_at written by
// recovery.
constexpr const char* kStarted = "2024-03-04T10:00:00Z";

// A recording as a run leaves it, in a folder beside the audio folder, for a link to lead to.
std::filesystem::path outside_recording(const std::filesystem::path& audio_folder) {
  // audio_folder.parent_path() is the meetings folder, so the file lies outside the audio folder
  // but inside the temporary tree.
  const auto elsewhere = audio_folder.parent_path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  // Per the valid_recording case, 384000 here reads as 1000 ms, so recovering this file directly
  // would visibly change it.
  write_bytes(elsewhere / "m1.wav", interrupted_recording(384000));
  return elsewhere / "m1.wav";
}

struct RecoveryCase {
  const char* name;
  friend void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }
  std::function<void(const std::filesystem::path& audio)> prepare;  // the meeting's recording
  std::optional<std::string> ended_at;                                // already stored before the start
  const char* row;                                                    // status|duration_ms|ended_at afterwards
  const char* line;
  bool file_repaired;  // the bytes at the path (through any link) changed
  const char* audio_name = "m1.wav";  // the stored path, below the audio folder
};

class Recovery : public LibraryTest, public ::testing::WithParamInterface<RecoveryCase> {};

// Each case inserts m1 as recording, may store ended_at, prepares the file, snapshots it and
// reopens. It then compares the row, the single line and whether the bytes changed.
TEST_P(Recovery, MeetingLeftRecordingIsRecoveredAndNeverBlocksTheStart) {
  const RecoveryCase& c = GetParam();
  const auto audio = audio_dir() / c.audio_name;
  add_meeting("m1", kStarted, "recording", audio.string());
  // Written through a side connection so recovery finds ended_at already stored. The case expects
  // it kept.
  if (c.ended_at) SideConnection(database()).exec("UPDATE meetings SET ended_at = '" + *c.ended_at + "'");
  c.prepare(audio);
  // Missing paths, FIFOs and folders snapshot as empty.
  const std::string before = std::filesystem::is_regular_file(audio) ? read_bytes(audio) : "";

  auto opened = reopen();
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(SideConnection(database()).query("SELECT status, duration_ms, ended_at FROM meetings"), c.row);
  EXPECT_EQ(lines, std::vector<std::string>{c.line});
  // is_regular_file follows symlinks, so for link cases this reads the outside file and proves it
  // kept its bytes.
  if (std::filesystem::is_regular_file(audio)) {
    EXPECT_EQ(read_bytes(audio) != before, c.file_repaired);
  }
}

// 384000 reads as 1000 ms and 768000 as 2000 ms, or 384 per millisecond. Every case that cannot be
// read or must not be touched stores 0 ms and falls back to the start time for ended_at.
INSTANTIATE_TEST_SUITE_P(
    Meetings, Recovery,
    ::testing::Values(
        RecoveryCase{"valid_recording", [](auto& a) { write_bytes(a, interrupted_recording(384000)); }, std::nullopt,
                     "recovered|1000|2024-03-04T10:00:00Z\n",
                     "[meetings] reunião interrompida recuperada: m1 (1000 ms)", true},
        RecoveryCase{"ended_at_kept", [](auto& a) { write_bytes(a, interrupted_recording(768000)); },
                     "2024-03-04T11:00:00Z", "recovered|2000|2024-03-04T11:00:00Z\n",
                     "[meetings] reunião interrompida recuperada: m1 (2000 ms)", true},
        RecoveryCase{"recording_missing", [](auto&) {}, std::nullopt, "recovered|0|2024-03-04T10:00:00Z\n",
                     "[meetings] reunião interrompida recuperada: m1 (0 ms)", false},
        RecoveryCase{"recording_empty", [](auto& a) { write_bytes(a, ""); }, std::nullopt,
                     "recovered|0|2024-03-04T10:00:00Z\n",
                     "[meetings] reunião interrompida recuperada: m1 (0 ms) — o arquivo de áudio não é um WAV "
                     "reconhecível",
                     false},
        RecoveryCase{"recording_header_cut", [](auto& a) { write_bytes(a, interrupted_recording(0).substr(0, 50)); },
                     std::nullopt, "recovered|0|2024-03-04T10:00:00Z\n",
                     "[meetings] reunião interrompida recuperada: m1 (0 ms) — cabeçalho WAV fora do layout "
                     "esperado; nada foi corrigido",
                     false},
        RecoveryCase{"recording_is_a_fifo", [](auto& a) { ::mkfifo(a.c_str(), 0644); }, std::nullopt,
                     "recovered|0|2024-03-04T10:00:00Z\n",
                     "[meetings] reunião interrompida recuperada: m1 (0 ms) — o arquivo de áudio não é um WAV "
                     "reconhecível",
                     false},
        RecoveryCase{"recording_unreadable", [](auto& a) { std::filesystem::create_directory(a); }, std::nullopt,
                     "recovered|0|2024-03-04T10:00:00Z\n",
                     "[meetings] reunião interrompida recuperada: m1 (0 ms) — falha ao ler o áudio: Is a directory (os error 21)",
                     false},
        // Links are never followed, so a file elsewhere is never rewritten.
        RecoveryCase{"recording_is_a_link",
                     [](auto& a) { std::filesystem::create_symlink(outside_recording(a.parent_path()), a); },
                     std::nullopt,
                     "recovered|0|2024-03-04T10:00:00Z\n",
                     "[meetings] reunião interrompida recuperada: m1 (0 ms) — o áudio é um link simbólico; nada foi "
                     "corrigido",
                     false},
        // A second name of a file elsewhere: the path shows no link, and the file there keeps every byte.
        RecoveryCase{"recording_is_a_hard_link",
                     [](auto& a) { std::filesystem::create_hard_link(outside_recording(a.parent_path()), a); },
                     std::nullopt,
                     "recovered|0|2024-03-04T10:00:00Z\n",
                     "[meetings] reunião interrompida recuperada: m1 (0 ms) — o áudio tem mais de um nome (link "
                     "físico); nada foi corrigido",
                     false},
        RecoveryCase{"folder_on_the_way_is_a_link",
                     [](auto& a) {
                       // The audio path is audio/linked/m1.wav. linked becomes a directory link to
                       // meetings/elsewhere, so the file itself is regular but a folder on its
                       // path is a link.
                       const auto target = outside_recording(a.parent_path().parent_path()).parent_path();
                       std::filesystem::create_directory_symlink(target, a.parent_path());
                     },
                     std::nullopt, "recovered|0|2024-03-04T10:00:00Z\n",
                     "[meetings] reunião interrompida recuperada: m1 (0 ms) — o áudio é um link simbólico; nada foi "
                     "corrigido",
                     false, "linked/m1.wav"},
        RecoveryCase{"recording_outside_the_folder",
                     [](auto& a) {
                       // The stored path climbs two levels from the audio folder to
                       // data/elsewhere/m1.wav. It is a valid recording, yet it is left
                       // unrepaired.
                       std::filesystem::create_directories(a.parent_path());
                       write_bytes(a, interrupted_recording(384000));
                     },
                     std::nullopt,
                     "recovered|0|2024-03-04T10:00:00Z\n",
                     "[meetings] reunião interrompida recuperada: m1 (0 ms) — o áudio está fora da pasta de "
                     "gravações; nada foi corrigido",
                     false, "../../elsewhere/m1.wav"}),
    [](const ::testing::TestParamInfo<RecoveryCase>& info) { return std::string(info.param.name); });

using MeetingsRecoveryLarge = LibraryTest;

// A recording killed after passing 4 GiB: its reserved header chunk becomes the RF64 size table, so the whole
// length stays readable and the duration counts every byte (a plain RIFF header could only clamp at 4 GiB). The
// file is sparse: recovery reads and writes the header only.
TEST_F(MeetingsRecoveryLarge, GrowableRecordingPast4GiBBecomesRf64WithItsWholeDuration) {
  // The header is built as the recorder writes it: zero RIFF and data sizes, and a 28-byte zero
  // JUNK chunk reserved ahead of fmt.
  const auto audio = audio_dir() / "big.wav";
  add_meeting("big", kStarted, "recording", audio.string());
  std::string header = "RIFF";
  put_le32(header, 0);
  header += "WAVE";
  header += chunk("JUNK", std::string(28, '\0'));
  header += chunk("fmt ", recorder_fmt_body());
  header += "data";
  put_le32(header, 0);
  ASSERT_EQ(header.size(), wav::kGrowableHeaderBytes);
  write_bytes(audio, header);
  // The data length is just over 4 GiB, so a 32-bit size field cannot hold it.
  const std::uint64_t data = (std::uint64_t{1} << 32) + 384000;
  // resize_file only extends the file, so the data bytes are never written.
  std::filesystem::resize_file(audio, header.size() + data);

  ASSERT_TRUE(reopen());
  // (2^32 + 384000) / 384 = 11185810.67, kept as 11185810 ms: the same rate as the small cases,
  // rounded down.
  EXPECT_EQ(SideConnection(database()).query("SELECT status, duration_ms FROM meetings"), "recovered|11185810\n");
  EXPECT_EQ(lines, std::vector<std::string>{"[meetings] reunião interrompida recuperada: big (11185810 ms)"});
  auto info = wav::read_wav_info(audio);
  ASSERT_TRUE(info) << wav::wav_error_text(info.error());
  EXPECT_TRUE(info->rf64);
  // The full 64-bit length is declared rather than a value clamped to 32 bits.
  EXPECT_EQ(info->declared_data_bytes, data);
  EXPECT_EQ(info->duration_ms(), 11185810u);
}

using MeetingsRecoveryOrder = LibraryTest;

// a is unreadable and b holds 38400, which reads as 100 ms. c is processing and must not be
// recovered even though it has a valid recording.
TEST_F(MeetingsRecoveryOrder, EveryMeetingInTurnAndOnlyThoseRecording) {
  add_meeting("a", kStarted, "recording", (audio_dir() / "a.wav").string());
  add_meeting("b", kStarted, "recording", (audio_dir() / "b.wav").string());
  add_meeting("c", kStarted, "processing", (audio_dir() / "c.wav").string());
  write_bytes(audio_dir() / "a.wav", "not a wav at all, but long enough to be looked at");
  write_bytes(audio_dir() / "b.wav", interrupted_recording(38400));
  write_bytes(audio_dir() / "c.wav", interrupted_recording(38400));

  ASSERT_TRUE(reopen());
  EXPECT_EQ(SideConnection(database()).query("SELECT id, status, duration_ms FROM meetings ORDER BY id"),
            "a|recovered|0\nb|recovered|100\nc|processing|0\n");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[meetings] reunião interrompida recuperada: a (0 ms) — o arquivo de áudio não é um WAV "
                       "reconhecível",
                       "[meetings] reunião interrompida recuperada: b (100 ms)"}));
  // Unchanged bytes show that c's header was never rewritten.
  EXPECT_EQ(read_bytes(audio_dir() / "c.wav"), interrupted_recording(38400));
}

// Both meetings have no audio file, so each recovers at 0 ms and only the database update can
// fail.
TEST_F(MeetingsRecoveryOrder, DatabaseFailureEndsTheOpenAndTheNextStartFinishesTheRest) {
  add_meeting("a", kStarted, "recording");
  add_meeting("b", kStarted, "recording");
  // The trigger aborts only b's update, so a's recovery is already stored when the open fails.
  SideConnection(database()).exec(
      "CREATE TRIGGER refuse_b BEFORE UPDATE ON meetings WHEN NEW.id = 'b' BEGIN SELECT RAISE(ABORT, 'recusado'); END");

  auto failed = reopen();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "falha ao recuperar a reunião: recusado");
  // a's line is written before b fails, and b keeps recording.
  EXPECT_EQ(lines, std::vector<std::string>{"[meetings] reunião interrompida recuperada: a (0 ms)"});
  EXPECT_EQ(SideConnection(database()).query("SELECT id, status FROM meetings ORDER BY id"),
            "a|recovered\nb|recording\n");

  SideConnection(database()).exec("DROP TRIGGER refuse_b");
  ASSERT_TRUE(reopen());
  // a is no longer recording, so the second open recovers only b.
  EXPECT_EQ(lines, std::vector<std::string>{"[meetings] reunião interrompida recuperada: b (0 ms)"});
}

// 1.5 is stored as REAL in an INTEGER column. Reading the row fails with index 6, which is
// duration_ms in the schema's order, and the text has no recovery step prefix.
TEST_F(MeetingsRecoveryOrder, RowThatCannotBeReadEndsTheOpenWithTheMappingText) {
  add_meeting("a", kStarted, "recording");
  SideConnection(database()).exec("UPDATE meetings SET duration_ms = 1.5");
  auto failed = reopen();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Invalid column type Real at index: 6, name: duration_ms");
}

}  // namespace
}  // namespace qm::meetings
