/*
 * Checks that the probe functions turn captured audio, transcription windows, latencies and thrown
 * exceptions into the exact Portuguese evidence texts the gate shows. Capture tests point
 * QUILLMORA_GATE_AUDIO_DIR at a temporary folder and hold the wall clock, so any kept file lands
 * in a known place and can be sized. The cases call summarize_probe_capture, measure_levels with
 * level_text, describe_probe_window, summarize_latencies and run_probe_body, then compare whole
 * strings. One test switches LC_NUMERIC to a decimal-comma locale to prove that figures still
 * print with a point, and it skips when no such locale can be had.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <regex>
#include <stdexcept>
#include <vector>

#include "gate/probes/audio_probes.hpp"
#include "gate/probes/probe_report.hpp"
#include "gate/probes/transcription_probe.hpp"
#include "probe_support.hpp"

// Declared so that posix_spawnp hands localedef the test process's own environment.
extern "C" char** environ;

namespace {

namespace fs = std::filesystem;
using namespace qm::probes;
using namespace qm::probes::testing;

// Appears in the expected text of each capture whose peak is -180.0 dBFS, whether that comes from
// zeros or from no samples at all.
constexpr const char* kSilenceNote = " · sem sinal (silêncio ou permissão negada pelo sistema)";

TEST(ProbeSummary, EvidenceDescribesTheCaptureAndNamesTheKeptFile) {
  TempDir tmp;
  ScopedEnv env("QUILLMORA_GATE_AUDIO_DIR", tmp.path().string());
  FixedClock clock(1772719629);

  struct Case {
    const char* name;
    CapturedAudio captured;
    bool worked;
    std::string evidence;  // without the file note of a success
  };
  // Worked figures: 288000 samples over 2 channels at 48000 Hz give 3000 ms, and 0.5 gives
  // 20·log10(0.5) ≈ -6.02, shown as -6.0. In the last case, 10 samples with rate and channels
  // taken as one give 10000 ms and 0.1 gives -20.0, yet the header still prints the raw 0 Hz and 0
  // channels.
  const Case cases[] = {
      {"half-scale stereo, 3 s",
       {"Microphone", "f32", 48000, 2, std::vector<float>(288000, 0.5f)},
       true,
       "microfone: Microphone · 48000 Hz · 2 canal(is) · formato entregue f32 · 3000 ms · pico -6.0 dBFS · RMS -6.0 "
       "dBFS"},
      {"digital silence is kept, with the note",
       {"Microphone", "i16", 44100, 1, std::vector<float>(44100, 0.0f)},
       true,
       std::string("microfone: Microphone · 44100 Hz · 1 canal(is) · formato entregue i16 · 1000 ms · pico -180.0 "
                   "dBFS · RMS -180.0 dBFS") + kSilenceNote},
      {"nothing captured",
       {"Microphone", "f32", 48000, 2, {}},
       false,
       std::string("microfone: Microphone · 48000 Hz · 2 canal(is) · formato entregue f32 · 0 ms · pico -180.0 dBFS · "
                   "RMS -180.0 dBFS") + kSilenceNote + " · nenhuma amostra foi capturada"},
      {"rate and channel count of zero count as one",
       {"x", "u8", 0, 0, std::vector<float>(10, 0.1f)},
       true,
       "microfone: x · 0 Hz · 0 canal(is) · formato entregue u8 · 10000 ms · pico -20.0 dBFS · RMS -20.0 dBFS"},
  };
  for (const auto& c : cases) {
    auto result = summarize_probe_capture(ProbeKind::microphone, "microfone", c.captured);
    EXPECT_EQ(result.worked, c.worked) << c.name;
    // A failed capture keeps no file, so its evidence has no file note and audio stays empty.
    if (!c.worked) {
      EXPECT_EQ(result.evidence, c.evidence) << c.name;
      EXPECT_EQ(result.audio, std::nullopt) << c.name;
      continue;
    }
    ASSERT_TRUE(result.audio) << c.name;
    EXPECT_EQ(result.evidence, c.evidence + " · áudio local em " + result.audio->string()) << c.name;
    EXPECT_EQ(result.audio->parent_path(), tmp.path()) << c.name;
    // Each sample takes 4 bytes on top of 68 fixed bytes, so 288000 samples give 1152068 bytes and
    // 44100 give 176468.
    EXPECT_EQ(fs::file_size(*result.audio), 68 + c.captured.samples.size() * 4) << c.name;
  }
}

TEST(ProbeSummary, ANanSampleIsLeftOutOfThePeak) {
  const float samples[] = {0.25f, std::numeric_limits<float>::quiet_NaN(), -0.5f};
  // The peak skips the NaN and takes the larger magnitude, 0.5, which gives -6.0.
  EXPECT_EQ(level_text(measure_levels(samples).peak_dbfs), "-6.0");
  // The RMS gets no such skip: the NaN enters the sum of squares and comes out as the text "NaN".
  EXPECT_EQ(level_text(measure_levels(samples).rms_dbfs), "NaN");
}

// Switches LC_NUMERIC to Brazilian Portuguese (decimal comma) for the scope, as the toolkit does at start-up on a
// Portuguese desktop: the installed locale when there is one, else one compiled into `scratch`.
class DecimalCommaLocale {
 public:
  explicit DecimalCommaLocale(const fs::path& scratch) {
    // If an installed locale is found, nothing is compiled and LOCPATH is left alone.
    if (std::setlocale(LC_NUMERIC, "pt_BR.UTF-8")) return;
    std::string out = (scratch / "pt_BR.utf8").string();
    char* argv[] = {const_cast<char*>("localedef"), const_cast<char*>("-i"), const_cast<char*>("pt_BR"),
                    const_cast<char*>("-f"), const_cast<char*>("UTF-8"), out.data(), nullptr};
    pid_t pid = -1;
    // If spawning fails, the locale stays unchanged, active() returns false and the test skips.
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Makes glibc look for locales in scratch. ScopedEnv puts the old LOCPATH back when this
    // member is destroyed, which happens after the destructor body has reset the locale.
    locpath_.emplace("LOCPATH", scratch.string());
    std::setlocale(LC_NUMERIC, "pt_BR.UTF-8");
  }
  // Resets LC_NUMERIC to "C", not to whatever was active before.
  ~DecimalCommaLocale() { std::setlocale(LC_NUMERIC, "C"); }
  bool active() const { return std::string(std::localeconv()->decimal_point) == ","; }

 private:
  std::optional<ScopedEnv> locpath_;
};

TEST(ProbeTexts, DecimalsKeepTheirPointWhateverTheLocale) {
  TempDir tmp;
  DecimalCommaLocale comma(tmp.path());
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma could be had";
  std::uint32_t counter = 0;
  // 24000 mono samples at 48000 Hz give 0.5 s, and 0.1 gives -20.0 dBFS. Both must print with a
  // point even under the comma locale. The counter goes from 0 to 1, hence "parcial 1".
  EXPECT_EQ(describe_probe_window(counter, std::vector<float>(24000, 0.1f), 48000, 1),
            "parcial 1 · 0.5 s de áudio · nível -20.0 dBFS (RMS) (motor substituto; palavras são da entrada 1.4)");
  EXPECT_EQ(level_text(-180.0f), "-180.0");
  // -6.0206 rounds to one decimal as -6.0.
  EXPECT_EQ(level_text(-6.0206f), "-6.0");
}

TEST(ProbeSummary, AudioThatCannotBeKeptFailsTheProbe) {
  TempDir tmp;
  // A plain file sits where a folder is needed, so keeping the audio below it fails with ENOTDIR.
  std::ofstream(tmp.path() / "file") << "x";
  ScopedEnv env("QUILLMORA_GATE_AUDIO_DIR", (tmp.path() / "file" / "probes").string());
  // 9600 zero samples in stereo at 48000 Hz give 100 ms of silence. The write failure turns a
  // capture that would otherwise be kept into a failed probe.
  CapturedAudio captured{"áudio de sistema via monitor do PulseAudio (Speakers)", "f32 (conversão do PulseAudio)", 48000,
                         2, std::vector<float>(9600, 0.0f)};
  auto result = summarize_probe_capture(ProbeKind::system_audio, "áudio de sistema", captured);
  EXPECT_FALSE(result.worked);
  EXPECT_EQ(result.evidence,
            std::string("áudio de sistema: áudio de sistema via monitor do PulseAudio (Speakers) · 48000 Hz · 2 "
                        "canal(is) · formato entregue f32 (conversão do PulseAudio) · 100 ms · pico -180.0 dBFS · RMS "
                        "-180.0 dBFS") +
                kSilenceNote + " · áudio não preservado: falha de escrita: Not a directory (os error 20)");
}

TEST(TranscriptionWindows, EachWindowIsNumberedAndDescribed) {
  struct Case {
    std::vector<float> samples;
    std::uint32_t rate;
    std::uint16_t channels;
    const char* text;
  };
  // Unlike the capture summary, a rate of zero gives 0.0 s here rather than being counted as one.
  // Stereo 48000 samples at 48000 Hz give 0.5 s, as do 8000 mono samples at 16000 Hz. All-zero or
  // empty windows read "silêncio" instead of a level.
  const Case cases[] = {
      {std::vector<float>(24000, 0.1f), 48000, 1,
       "parcial 1 · 0.5 s de áudio · nível -20.0 dBFS (RMS) (motor substituto; palavras são da entrada 1.4)"},
      {std::vector<float>(48000, 0.1f), 48000, 2,
       "parcial 2 · 0.5 s de áudio · nível -20.0 dBFS (RMS) (motor substituto; palavras são da entrada 1.4)"},
      {std::vector<float>(8000, 0.0f), 16000, 1,
       "parcial 3 · 0.5 s de áudio · silêncio (motor substituto; palavras são da entrada 1.4)"},
      {std::vector<float>(100, 0.5f), 0, 1,
       "parcial 4 · 0.0 s de áudio · nível -6.0 dBFS (RMS) (motor substituto; palavras são da entrada 1.4)"},
      {{}, 48000, 1, "parcial 5 · 0.0 s de áudio · silêncio (motor substituto; palavras são da entrada 1.4)"},
  };
  std::uint32_t counter = 0;
  // One counter is shared by all calls, and each call raises it by one, so the windows are
  // numbered 1 to 5.
  for (const auto& c : cases) EXPECT_EQ(describe_probe_window(counter, c.samples, c.rate, c.channels), c.text);
  EXPECT_EQ(counter, 5u);
}

TEST(TranscriptionWindows, LatencyFiguresAndTheirWording) {
  struct Case {
    std::vector<std::uint64_t> latencies;
    std::uint64_t min, p50, max;
  };
  // The p50 is the element at index size/2 of the sorted list. For example, {2,0,8,1,1} sorts to
  // 0,1,1,2,8 and gives 1, and {9,5} gives 9.
  const Case cases[] = {{{3, 1, 2, 4}, 1, 3, 4}, {{7}, 7, 7, 7}, {{9, 5}, 5, 9, 9}, {{2, 0, 8, 1, 1}, 0, 1, 8}};
  for (const auto& c : cases) {
    auto got = summarize_latencies(c.latencies);
    EXPECT_EQ(got.min, c.min);
    EXPECT_EQ(got.p50, c.p50);
    EXPECT_EQ(got.max, c.max);
  }
  EXPECT_EQ(transcription_evidence_suffix(12, {1, 3, 4}),
            " · motor local substituto: segmentador de energia (substituto local, descartável) · 12 janelas de 500 ms "
            "· latência medida da janela fechada até o evento sair para o webview          (motor + entrega do "
            "evento; o tempo até a tela é medido pelo painel ao receber) — min/p50/máx: 1/3/4 ms");
  // Fields are serialized in the order index, latencyMs, windowClosedAtMs, text, with the
  // millisecond timestamp kept whole.
  EXPECT_EQ(qm::json_text(serialize_transcription_partial({3, 2, 1772719629123, "parcial 3"})),
            R"({"index":3,"latencyMs":2,"windowClosedAtMs":1772719629123,"text":"parcial 3"})");
}

TEST(ProbeBody, AnAbnormalEndBecomesAFailedProbeNotAFailedCommand) {
  // A std::exception's message is quoted after "panicked with message". The task number varies, so
  // it is matched with \d+.
  auto thrown = run_probe_body([]() -> ProbeResult { throw std::runtime_error("sem dispositivo"); });
  EXPECT_FALSE(thrown.worked);
  EXPECT_TRUE(std::regex_match(thrown.evidence,
                               std::regex(R"(a sondagem falhou ao executar: task \d+ panicked with message "sem dispositivo")")))
      << thrown.evidence;
  // A thrown value that is not a std::exception still yields a failed probe, only without the
  // message part.
  auto odd = run_probe_body([]() -> ProbeResult { throw 42; });
  EXPECT_TRUE(std::regex_match(odd.evidence, std::regex(R"(a sondagem falhou ao executar: task \d+ panicked)")))
      << odd.evidence;
  // A body that returns normally passes its result through untouched.
  EXPECT_EQ(run_probe_body([] { return ProbeResult::success("ok"); }).evidence, "ok");
}

}  // namespace
