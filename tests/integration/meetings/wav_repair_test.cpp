/*
 * Checks the WAV header repair that start-up recovery runs on interrupted recordings. Each case
 * writes bytes to a temporary file, repairs it through repair_for_recovery, and compares the
 * duration or error text, then the file itself. A successful repair may change only the size
 * fields the case lists; a refused file must stay byte for byte, and no file changes length.
 * Builders produce a plain 44-byte header, a header with a chunk between fmt and data, and the
 * RF64 form. Two further tests cover a path that cannot be read and a file that cannot be written.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <sys/stat.h>

#include "wav/wav_file.hpp"
#include "unit/meetings/meetings_test_support.hpp"

namespace qm::meetings {
namespace {

using namespace test;

// One expected field after a repair: its byte offset, its value, and its width in bytes, 4 or 8.
struct Expect {
  std::size_t at;
  std::uint64_t value;
  int width = 4;
};

struct RepairCase {
  const char* name;
  friend void PrintTo(const RepairCase& c, std::ostream* os) { *os << c.name; }
  std::string bytes;
  std::variant<std::uint64_t, std::string> result;  // duration in ms, or the error text
  std::vector<Expect> fields;                        // size fields after a repair
};

// Both size fields are 0, and n payload bytes follow a 44-byte header, so the repair writes 36 + n
// at 4 and n at 40; 48000 bytes of mono 16-bit at 16000 Hz are 32000 bytes a second, hence 1500
// ms.
std::string plain_recording(std::size_t n, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  std::string out = "RIFF";
  put_le32(out, 0);
  out += "WAVE";
  out += chunk("fmt ", plain_fmt_body(channels, rate, bits));
  out += "data";
  put_le32(out, 0);
  return out + std::string(n, '\x22');
}

// The data chunk starts at 82: 60 bytes up to the end of fmt, then 8 + 13 + 1 for LIST with its
// pad byte, so the data size field sits at 86.
std::string with_chunks_before_data(std::size_t n) {
  std::string out = "RIFF";
  put_le32(out, 0);
  out += "WAVE";
  out += chunk("fmt ", recorder_fmt_body());
  out += chunk("LIST", std::string(13, 'i'));  // odd length: one pad byte follows
  out += "data";
  put_le32(out, 0xFFFFFFFF);
  return out + std::string(n, '\x33');
}

// The large-file form: RF64 with the real sizes in the ds64 chunk that follows "WAVE".
std::string rf64_recording(std::size_t n, bool with_ds64) {
  // ds64 carries three 64-bit fields and a 32-bit one, all zero; placed at 12, its fields sit at
  // 20, 28 and 36, and the data size field at 100 keeps 0xFFFFFFFF.
  std::string out = "RF64";
  put_le32(out, 0xFFFFFFFF);
  out += "WAVE";
  if (with_ds64) {
    std::string ds64;
    put_le64(ds64, 0);
    put_le64(ds64, 0);
    put_le64(ds64, 0);
    put_le32(ds64, 0);
    out += chunk("ds64", ds64);
  }
  out += chunk("fmt ", recorder_fmt_body());
  out += "data";
  put_le32(out, 0xFFFFFFFF);
  return out + std::string(n, '\x44');
}

std::string cut(std::string bytes, std::size_t length) {
  bytes.resize(length);
  return bytes;
}

// What start-up recovery takes from the repair: the duration, or the text of why the file was left alone.
Result<std::uint64_t> repair_for_recovery(const std::filesystem::path& path) {
  // Failures become the text recovery reports, so each case compares plain strings.
  auto repaired = wav::repair_wav_header(path);
  if (!repaired) return fail(wav::wav_error_text(repaired.error()));
  return repaired->duration_ms();
}

const std::string kNotWav = "o arquivo de áudio não é um WAV reconhecível";
const std::string kLayout = "cabeçalho WAV fora do layout esperado; nada foi corrigido";

class WavRepair : public ::testing::TestWithParam<RepairCase> {};

TEST_P(WavRepair, WritesTheSizesOrLeavesTheFileAlone) {
  TempDir dir;
  const auto path = dir.path() / "rec.wav";
  const RepairCase& c = GetParam();
  write_bytes(path, c.bytes);
  // For the recorder layout 384000 payload bytes give 1000 ms, and 384005 still give 1000 ms: the
  // 5 leftover bytes add no millisecond, though the data size field records them all.
  auto result = repair_for_recovery(path);
  const std::string after = read_bytes(path);
  // Checked for every case: a repair neither truncates nor extends the file.
  ASSERT_EQ(after.size(), c.bytes.size());
  // A string result means refusal, and then the bytes must be untouched.
  if (auto* text = std::get_if<std::string>(&c.result)) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), *text);
    EXPECT_EQ(after, c.bytes) << "a refused file must stay byte for byte";
    return;
  }
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, std::get<std::uint64_t>(c.result));
  std::string expected = c.bytes;
  // Each listed field is read at its width and copied into the expected bytes, so the final
  // comparison catches any other byte that moved.
  for (const auto& f : c.fields) {
    EXPECT_EQ(f.width == 4 ? le32_at(after, f.at) : le64_at(after, f.at), f.value) << "field at " << f.at;
    for (int i = 0; i < f.width; ++i) expected[f.at + i] = after[f.at + i];
  }
  EXPECT_EQ(after, expected) << "only the size fields may change";
}

INSTANTIATE_TEST_SUITE_P(
    Meetings, WavRepair,
    ::testing::Values(
        RepairCase{"recorder_layout_one_second", interrupted_recording(384000), std::uint64_t{1000},
                   {{4, 60 + 384000}, {64, 384000}}},
        RepairCase{"recorder_layout_cut_mid_frame", interrupted_recording(384005), std::uint64_t{1000},
                   {{4, 60 + 384005}, {64, 384005}}},
        RepairCase{"recorder_layout_no_samples", interrupted_recording(0), std::uint64_t{0}, {{4, 60}, {64, 0}}},
        RepairCase{"plain_layout_uses_its_own_rate", plain_recording(48000, 1, 16000, 16), std::uint64_t{1500},
                   {{4, 36 + 48000}, {40, 48000}}},
        RepairCase{"chunks_between_fmt_and_data", with_chunks_before_data(38400), std::uint64_t{100},
                   {{4, 82 + 38400}, {86, 38400}}},
        RepairCase{"rf64_sizes_go_to_ds64", rf64_recording(768000, true), std::uint64_t{2000},
                   {{4, 0xFFFFFFFF}, {20, 36 + 68 + 768000 - 8, 8}, {28, 768000, 8}, {36, 96000, 8},
                    {100, 0xFFFFFFFF}}},
        RepairCase{"already_complete", [] {
                     // The header already holds 860 and 800, the values the repair writes for 800
                     // bytes, so the file comes out identical and 800 bytes at 384000 a second
                     // round down to 2 ms.
                     std::string b = interrupted_recording(800);
                     std::string fixed = b;
                     fixed.replace(4, 4, std::string("\x5C\x03\x00\x00", 4));
                     fixed.replace(64, 4, std::string("\x20\x03\x00\x00", 4));
                     return fixed;
                   }(),
                   std::uint64_t{2}, {{4, 860}, {64, 800}}},
        RepairCase{"empty", "", kNotWav, {}},
        RepairCase{"thirty_bytes", cut(interrupted_recording(0), 30), kNotWav, {}},
        RepairCase{"not_riff", "RIFX" + interrupted_recording(100).substr(4), kNotWav, {}},
        RepairCase{"not_wave", interrupted_recording(100).replace(8, 4, "AVI "), kNotWav, {}},
        RepairCase{"fifty_bytes_recorder_layout", cut(interrupted_recording(0), 50), kLayout, {}},
        RepairCase{"data_chunk_missing", interrupted_recording(100).replace(60, 4, "junk"), kLayout, {}},
        RepairCase{"data_before_fmt",
                   [] {
                     // The data chunk comes before any fmt chunk, which must be refused with the
                     // layout error.
                     std::string out = "RIFF";
                     put_le32(out, 0);
                     out += "WAVE";
                     out += "data";
                     put_le32(out, 0);
                     return out + std::string(100, 'x');
                   }(),
                   kLayout, {}},
        RepairCase{"fmt_size_past_the_end", interrupted_recording(100).replace(16, 4, "\xF0\xFF\xFF\xFF"), kLayout,
                   {}},
        RepairCase{"rf64_without_ds64", rf64_recording(1000, false), kLayout, {}},
        RepairCase{"zeros_instead_of_a_data_chunk", interrupted_recording(0).substr(0, 60) + std::string(64 * 1024, '\0'),
                   kLayout, {}}),
    [](const ::testing::TestParamInfo<RepairCase>& info) { return std::string(info.param.name); });

TEST(MeetingsWavRepairFailures, UnreadableFile) {
  TempDir dir;
  // A directory as the path fails at reading, with the OS error text after the prefix.
  auto result = repair_for_recovery(dir.path());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "falha ao ler o áudio: Is a directory (os error 21)");
}

TEST(MeetingsWavRepairFailures, FileThatCannotBeWrittenIsLeftAsItWas) {
  TempDir dir;
  const auto path = dir.path() / "rec.wav";
  const std::string bytes = interrupted_recording(3840);
  write_bytes(path, bytes);
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(path.c_str(), 0444);
  // Root would ignore the mode bits, so the repair runs as an unprivileged user and hands back its
  // result as text.
  auto answer = run_unprivileged([&] {
    auto result = repair_for_recovery(path);
    return result ? std::to_string(*result) : result.error();
  });
  // Without such a user the case cannot be shown, so it is skipped rather than failed.
  if (!answer) GTEST_SKIP() << "no unprivileged user can be taken on here";
  EXPECT_EQ(*answer, "falha ao corrigir o áudio: Permission denied (os error 13)");
  // The refused write must leave the original bytes in place.
  EXPECT_EQ(read_bytes(path), bytes);
}

}  // namespace
}  // namespace qm::meetings
