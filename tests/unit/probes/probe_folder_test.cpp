/*
 * Tests where probe output goes and what is written there. resolve_gate_audio_dir_from picks a
 * folder from an optional variable value and a list of start folders, and resolve_gate_audio_dir
 * feeds it from the process environment and current directory. finish_probe_report turns a probe
 * result into a report and appends its JSON line to records.jsonl. save_probe_audio writes a float
 * WAV and a manifest.jsonl line. FixedClock pins the instant used in file names and recordedAt
 * stamps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "gate/probes/probe_folder.hpp"
#include "gate/probes/probe_report.hpp"
#include "probe_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qm::probes;
using namespace qm::probes::testing;

// Seconds handed to FixedClock. The expected file-name stamps and recordedAt values are this
// instant.
constexpr std::int64_t kMarch5 = 1772719629;  // 2026-03-05T14:07:09Z
// Error text expected whenever no checkout root is found.
constexpr const char* kNoRoot = "raiz do repositório não encontrada (sem .git acima do diretório atual)";

// Creates parent folders first, then writes the text. It serves both for .git files and for plain
// files that block folder creation.
void touch(const fs::path& path, std::string_view text = "") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Reads bytes at an offset through memcpy into host byte order, so no unaligned pointer access is
// needed.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}
std::uint16_t u16_at(const std::string& bytes, std::size_t at) {
  std::uint16_t v = 0;
  std::memcpy(&v, bytes.data() + at, 2);
  return v;
}

// A set variable is returned unchanged, even when empty or pointing nowhere. Otherwise each start
// folder is walked upward for a .git folder or file, the first start that finds one yields
// root/data/gate-audio, and none at all yields kNoRoot.
TEST(ProbeFolder, ResolvesFromTheVariableOrTheNearestCheckout) {
  TempDir tmp;
  const fs::path repo = tmp.path() / "app";
  fs::create_directories(repo / ".git");
  fs::create_directories(repo / "target" / "debug");
  const fs::path worktree = tmp.path() / "linked";
  // A .git file, not a folder, marks this checkout root.
  touch(worktree / ".git", "gitdir: elsewhere\n");
  fs::create_directories(worktree / "src" / "deep");
  const fs::path outside = tmp.path() / "outside" / "place";
  fs::create_directories(outside);

  struct Case {
    const char* name;
    std::optional<std::string> variable;
    std::vector<fs::path> starts;
    std::optional<fs::path> folder;  // nullopt: no root
  };
  const Case cases[] = {
      {"variable wins, taken unchanged", "/no/such/folder/", {repo / "target" / "debug"}, fs::path("/no/such/folder/")},
      {"empty variable is the current directory", "", {repo}, fs::path("")},
      {"checkout above the current directory", std::nullopt, {repo / "target" / "debug"}, repo / "data/gate-audio"},
      {"the checkout folder itself", std::nullopt, {repo}, repo / "data/gate-audio"},
      {"a .git file counts", std::nullopt, {worktree / "src" / "deep"}, worktree / "data/gate-audio"},
      {"first start folder wins", std::nullopt, {worktree / "src", repo}, worktree / "data/gate-audio"},
      {"program folder when the current one is outside", std::nullopt, {outside, repo / "target"},
       repo / "data/gate-audio"},
      {"no checkout anywhere", std::nullopt, {outside}, std::nullopt},
      {"no start folder at all", std::nullopt, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = resolve_gate_audio_dir_from(c.variable, c.starts);
    if (c.folder) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().text();
      EXPECT_EQ(got->native(), c.folder->native()) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name << ": " << *got;
      EXPECT_EQ(got.error().text(), kNoRoot) << c.name;
    }
  }
}

// Switches the whole process's current directory and switches it back at the end, so anything else
// relying on the current directory must not run meanwhile.
TEST(ProbeFolder, TheProcessLooksAtItsVariableThenItsCurrentDirectory) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "repo" / ".git");
  fs::create_directories(tmp.path() / "repo" / "build");
  const fs::path before = fs::current_path();
  fs::current_path(tmp.path() / "repo" / "build");
  {
    ScopedEnv unset("QUILLMORA_GATE_AUDIO_DIR", std::nullopt);
    auto found = resolve_gate_audio_dir();
    ASSERT_TRUE(found) << found.error().text();
    // The root is compared in canonical form, so any symlinks in the temporary path are resolved
    // in the result.
    EXPECT_EQ(*found, fs::canonical(tmp.path() / "repo") / "data/gate-audio");
    EXPECT_FALSE(fs::exists(*found)) << "resolving creates nothing";
  }
  {
    ScopedEnv set("QUILLMORA_GATE_AUDIO_DIR", "relative/probes");
    // A relative value comes back as given, not made absolute.
    EXPECT_EQ(resolve_gate_audio_dir().value(), fs::path("relative/probes"));
  }
  fs::current_path(before);
}

// The folder does not exist yet, so the first report has to create it. Each report becomes one
// newline-terminated line, in call order, identical to what to_json returns.
TEST(ProbeRecords, ReportsAreAppendedAsCompactLinesTheSameAsThePageGets) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "not" / "yet" / "there";
  ScopedEnv env("QUILLMORA_GATE_AUDIO_DIR", folder.string());
  FixedClock clock(kMarch5);

  auto first = finish_probe_report(ProbeKind::overlay, ProbeResult::success("linha 1\nlinha 2 · ção \"x\""));
  auto second = finish_probe_report(ProbeKind::microphone,
                                    ProbeResult::success("gravado", fs::path("/tmp/áudio/microphone-x.wav")));
  auto third = finish_probe_report(ProbeKind::shortcuts, ProbeResult::failure("não pressionado"));

  const std::string expected[] = {
      R"({"platform":"other","capability":"overlay","outcome":"worked","evidence":"linha 1\nlinha 2 · ção \"x\"","audioPath":null,"recordedAt":"2026-03-05T14:07:09Z"})",
      R"({"platform":"other","capability":"microphone","outcome":"worked","evidence":"gravado","audioPath":"/tmp/áudio/microphone-x.wav","recordedAt":"2026-03-05T14:07:09Z"})",
      R"({"platform":"other","capability":"shortcuts","outcome":"did_not_work","evidence":"não pressionado","audioPath":null,"recordedAt":"2026-03-05T14:07:09Z"})",
  };
  EXPECT_EQ(qm::json_text(to_json(first)), expected[0]);
  EXPECT_EQ(qm::json_text(to_json(second)), expected[1]);
  EXPECT_EQ(qm::json_text(to_json(third)), expected[2]);
  EXPECT_EQ(read_file(folder / "records.jsonl"),
            expected[0] + "\n" + expected[1] + "\n" + expected[2] + "\n");
}

// A plain file blocks creating the folder. The report still says worked, and only the evidence it
// returns gains the write error.
TEST(ProbeRecords, AnUnwritableRecordIsNotedOnlyInThePagesCopy) {
  TempDir tmp;
  touch(tmp.path() / "plain-file");
  ScopedEnv env("QUILLMORA_GATE_AUDIO_DIR", (tmp.path() / "plain-file" / "probes").string());
  FixedClock clock(kMarch5);
  auto report = finish_probe_report(ProbeKind::overlay, ProbeResult::success("janela aberta"));
  EXPECT_TRUE(report.worked);
  EXPECT_EQ(report.evidence, "janela aberta · registro não gravado: falha de escrita: Not a directory (os error 20)");
  EXPECT_EQ(report.audio_path, std::nullopt);
}

// 288000 samples at 48000 Hz in stereo is 144000 frames, or 3000 ms. The file should be 68 header
// bytes plus 4 bytes per sample.
TEST(ProbeAudio, ACaptureIsKeptAsAFloatWavWithItsManifestLine) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "gate-audio";
  FixedClock clock(kMarch5);
  std::vector<float> samples(288000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::sin(static_cast<float>(i) * 0.01f) * 0.5f;

  auto saved = save_probe_audio(folder, ProbeKind::system_audio, samples, 48000, 2);
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(*saved, folder / "system_audio-20260305T140709Z.wav");

  const std::string bytes = read_file(*saved);
  ASSERT_EQ(bytes.size(), 68 + samples.size() * 4);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // The RIFF size leaves out the first 8 bytes: data bytes plus 60.
  EXPECT_EQ(u32_at(bytes, 4), samples.size() * 4 + 60);
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  // A 40-byte fmt chunk with tag 0xFFFE. Byte rate is 48000×2×4 = 384000, block align 2×4 = 8,
  // then 32 bits, 22 extension bytes, 32 valid bits, and mask 0x3 for two channels.
  EXPECT_EQ(u32_at(bytes, 16), 40u);
  EXPECT_EQ(u16_at(bytes, 20), 0xFFFE);
  EXPECT_EQ(u16_at(bytes, 22), 2);
  EXPECT_EQ(u32_at(bytes, 24), 48000u);
  EXPECT_EQ(u32_at(bytes, 28), 384000u);
  EXPECT_EQ(u16_at(bytes, 32), 8);
  EXPECT_EQ(u16_at(bytes, 34), 32);
  EXPECT_EQ(u16_at(bytes, 36), 22);
  EXPECT_EQ(u16_at(bytes, 38), 32);
  EXPECT_EQ(u32_at(bytes, 40), 0x3u);
  const unsigned char guid[16] = {0x03, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71};
  // Sixteen subformat bytes at offset 44 must equal the table above.
  EXPECT_EQ(std::memcmp(bytes.data() + 44, guid, 16), 0);
  EXPECT_EQ(bytes.substr(60, 4), "data");
  // The data size counts sample bytes only, and the samples follow unchanged as raw floats.
  EXPECT_EQ(u32_at(bytes, 64), samples.size() * 4);
  EXPECT_EQ(std::memcmp(bytes.data() + 68, samples.data(), samples.size() * 4), 0);

  EXPECT_EQ(read_file(folder / "manifest.jsonl"),
            R"({"platform":"other","capability":"system_audio","file":"system_audio-20260305T140709Z.wav","durationMs":3000,"sampleRate":48000,"channels":2,"sampleFormat":"f32","recordedAt":"2026-03-05T14:07:09Z"})"
            "\n");
}

// The mask sets one low bit per channel (1 gives 0x1, 2 gives 0x3, 6 gives 0x3F), but 20 channels
// give 0x3FFFF, only 18 bits. Duration is samples / channels / rate in milliseconds: 8000/1/16000
// = 500, 160/20/8000 = 1, and 6/6/48000 ≈ 0.02, which comes out as 0.
TEST(ProbeAudio, ChannelMaskAndDurationFollowTheChannelCount) {
  struct Case {
    std::uint16_t channels;
    std::uint32_t rate;
    std::size_t samples;
    std::uint32_t mask;
    std::uint64_t duration_ms;
  };
  const Case cases[] = {
      {1, 16000, 8000, 0x1, 500}, {2, 44100, 44100, 0x3, 500}, {20, 8000, 20 * 8, 0x3FFFF, 1}, {6, 48000, 6, 0x3F, 0},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    auto saved = save_probe_audio(tmp.path(), ProbeKind::microphone, std::vector<float>(c.samples, 0.25f), c.rate,
                                  c.channels);
    ASSERT_TRUE(saved) << saved.error().text();
    const std::string bytes = read_file(*saved);
    EXPECT_EQ(u32_at(bytes, 40), c.mask) << c.channels;
    auto line = qm::parse_json(lines_of(tmp.path() / "manifest.jsonl").at(0));
    ASSERT_TRUE(line);
    EXPECT_EQ((*line)["durationMs"], c.duration_ms) << c.channels;
    EXPECT_EQ((*line)["channels"], c.channels);
  }
}

// Both saves fall in the same second, so they share a name and the later file (68 + 960×4 bytes)
// replaces the first. The manifest keeps both lines: 480/48000 = 10 ms and 960/48000 = 20 ms.
TEST(ProbeAudio, TwoSavesInOneSecondShareTheNameAndBothAreListed) {
  TempDir tmp;
  FixedClock clock(kMarch5);
  auto first = save_probe_audio(tmp.path(), ProbeKind::microphone, std::vector<float>(480, 0.1f), 48000, 1);
  auto second = save_probe_audio(tmp.path(), ProbeKind::microphone, std::vector<float>(960, 0.2f), 48000, 1);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(read_file(*second).size(), 68u + 960 * 4) << "the later capture replaced the earlier one";
  auto lines = lines_of(tmp.path() / "manifest.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\"durationMs\":10,"), std::string::npos);
  EXPECT_NE(lines[1].find("\"durationMs\":20,"), std::string::npos);
}

TEST(ProbeAudio, FailuresSayWhichStepFailedAndKeepWhatWasWritten) {
  TempDir tmp;
  FixedClock clock(kMarch5);
  // A cut frame: the file keeps its samples and sizes, but is not listed.
  auto cut = save_probe_audio(tmp.path(), ProbeKind::microphone, std::vector<float>(3, 0.5f), 48000, 2);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().text(),
            "falha ao gravar o WAV: The number of samples written is not a multiple of the number of channels.");
  const std::string bytes = read_file(tmp.path() / "microphone-20260305T140709Z.wav");
  ASSERT_EQ(bytes.size(), 68u + 12);
  EXPECT_EQ(u32_at(bytes, 64), 12u);
  EXPECT_FALSE(fs::exists(tmp.path() / "manifest.jsonl"));

  touch(tmp.path() / "file");
  // A plain file where a folder is needed makes the write fail with the system's error text.
  auto blocked = save_probe_audio(tmp.path() / "file" / "sub", ProbeKind::microphone, std::vector<float>(2), 48000, 1);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().text(), "falha de escrita: Not a directory (os error 20)");

  // The manifest path is a folder, so the WAV is written but appending its line fails.
  fs::create_directories(tmp.path() / "folder" / "manifest.jsonl");  // the manifest cannot be opened
  auto unlisted = save_probe_audio(tmp.path() / "folder", ProbeKind::transcription, std::vector<float>(2), 48000, 1);
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(unlisted.error().text(), "falha de escrita: Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "folder" / "transcription-20260305T140709Z.wav"));
}

}  // namespace
