/*
 * Tests how a speech engine is chosen and how audio is prepared for it. The cases cover the
 * environment switch that selects a scripted engine, that engine's fixed phrases, the cutting of
 * samples into windows for a recogniser, and linear resampling. DevSwitch sets or clears the
 * switch variable per case and clears it after each test, so no value leaks into the next test.
 * WindowRun records window sizes and hands out answers from a list, letting the windowing tests
 * check both the cut and the joined text.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "meetings/mixer/mixer.hpp"
#include "meetings/engines/speech_engine.hpp"
#include "meetings/parakeet/window.hpp"

namespace {

using qm::meetings::kDevEngineVariable;
using qm::meetings::kModelNotProvisionedText;

class DevSwitch : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv(kDevEngineVariable); }
  static void set(const std::optional<std::string>& value) {
    if (value)
      ::setenv(kDevEngineVariable, value->c_str(), 1);
    else
      ::unsetenv(kDevEngineVariable);
  }
};

// Only the exact text "1" turns the switch on; unset, empty, padded, other spellings and a lone
// invalid byte all leave it off.
TEST_F(DevSwitch, OnlyTheSingleCharacterOneSelectsTheScriptedEngine) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, false}, {"", false}, {"1", true}, {"true", false}, {" 1", false},
      {"1 ", false},         {"01", false}, {"0", false}, {"\xff", false}};
  for (const auto& [value, on] : cases) {
    set(value);
    EXPECT_EQ(qm::meetings::dev_engine_selected(), on) << value.value_or("<unset>");
  }
}

// With the switch on, a recording may start and the scripted engine is created even when the ready
// check reports no model; with it off and no model, all three calls fail with
// kModelNotProvisionedText. Any directory the ready check is asked about must be the one passed
// in.
TEST_F(DevSwitch, DecidesWhetherARecordingMayStart) {
  const auto dir = std::filesystem::path("/nonexistent/model");
  struct Case {
    std::optional<std::string> value;
    bool ready;
    bool available;
    bool scripted;  // create_speech_engine gives the scripted engine (else it fails without the model)
  };
  const std::vector<Case> cases = {
      {"1", false, true, true}, {"1", true, true, true}, {"true", false, false, false}, {std::nullopt, false, false, false}};
  for (const auto& c : cases) {
    set(c.value);
    std::vector<std::filesystem::path> asked;
    auto ready = [&](const std::filesystem::path& d) {
      asked.push_back(d);
      return c.ready;
    };
    EXPECT_EQ(qm::meetings::speech_engine_available(dir, ready), c.available);
    auto check = qm::meetings::check_speech_engine(dir, ready);
    EXPECT_EQ(check.has_value(), c.available);
    if (!check) {
      EXPECT_EQ(check.error(), kModelNotProvisionedText);
    }
    auto engine = qm::meetings::create_speech_engine(dir, ready);
    if (c.scripted) {
      ASSERT_TRUE(engine);
      EXPECT_EQ((*engine)->name(), "scripted de desenvolvimento (não é transcrição real)");
    } else {
      ASSERT_FALSE(engine);
      EXPECT_EQ(engine.error(), kModelNotProvisionedText);
    }
    for (const auto& d : asked) EXPECT_EQ(d, dir);
  }
}

TEST(ScriptedEngine, AnswersThePhrasesInTurnCountingEveryCall) {
  // Pins the length of the shared not-provisioned text, so any edit to it is noticed here.
  EXPECT_EQ(std::string(kModelNotProvisionedText).size(), 355u);
  qm::meetings::ScriptedEngine engine;
  const std::vector<float> samples(480, 0.25f);
  const std::vector<float> none;
  // The empty input gives an empty text, yet call_count must still equal all seven calls.
  const std::vector<std::pair<const std::vector<float>*, std::string>> calls = {
      {&samples, "confirmando os pontos da conversa"},
      {&none, ""},
      {&samples, "vou revisar o documento e retorno"},
      {&samples, "ficou definido o valor de entrada"},
      {&samples, "preciso dos comprovantes atualizados"},
      {&samples, "confirmando os pontos da conversa"},
      {&samples, "o prazo combinado é a próxima semana"},
  };
  for (const auto& [input, phrase] : calls) EXPECT_EQ(engine.transcribe(*input, 8000), phrase);
  EXPECT_EQ(engine.call_count(), calls.size());
}

// The windowing of the local engine, with a recogniser that records what it was given.
struct WindowRun {
  std::vector<std::size_t> sizes;
  std::vector<qm::Result<std::string>> answers;
  // Answers are handed out in call order; at() throws if the windowing asks for more windows than
  // answers exist.
  qm::meetings::WindowRecognizer recognizer() {
    return [this](std::span<const float> window) -> qm::Result<std::string> {
      sizes.push_back(window.size());
      return answers.at(sizes.size() - 1);
    };
  }
};

// 2w + 1 samples give windows of w, w and 1; the empty second text is dropped, so one space joins
// the other two.
TEST(Windows, CutsTwentySecondWindowsAndJoinsNonEmptyTexts) {
  const std::size_t w = qm::meetings::kWindowSamples;
  const std::vector<float> samples(2 * w + 1, 0.0f);
  WindowRun run{{}, {std::string("primeiro"), std::string(), std::string("terceiro")}};
  auto text = qm::meetings::transcribe_in_windows(samples, run.recognizer());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "primeiro terceiro");
  EXPECT_EQ(run.sizes, (std::vector<std::size_t>{w, w, 1}));

  // Exactly 2w samples cut no trailing empty window, and texts keep their own spaces: " a " and
  // "b" join to " a  b".
  WindowRun exact{{}, {std::string(" a "), std::string("b")}};
  EXPECT_EQ(qm::meetings::transcribe_in_windows(std::vector<float>(2 * w, 0.0f), exact.recognizer()).value_or("?"),
            " a  b");  // texts are joined as they are
  EXPECT_EQ(exact.sizes, (std::vector<std::size_t>{w, w}));
}

// The second window fails, so the third is never requested and the recogniser's error text is
// returned as is.
TEST(Windows, FirstFailureEndsTheCall) {
  const std::size_t w = qm::meetings::kWindowSamples;
  WindowRun run{{}, {std::string("primeiro"), qm::fail("encoder falhou: x"), std::string("terceiro")}};
  auto text = qm::meetings::transcribe_in_windows(std::vector<float>(2 * w + 1, 0.0f), run.recognizer());
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "encoder falhou: x");
  EXPECT_EQ(run.sizes.size(), 2u);
}

// From 48 kHz to 16 kHz each output lands exactly on every third input, so on a ramp output i
// equals input 3i. From 44.1 kHz to 48 kHz, 4410 samples become 4800, and up[1] sits 44100/48000 =
// 0.91875 of the way from sample 0, value 0, to sample 1, value 1.
TEST(Resample, LinearWithoutFiltering) {
  using qm::mixer::resample_linear;
  std::vector<float> ramp(48000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 48000.0f;
  auto down = resample_linear(ramp, 48000, 16000);
  ASSERT_EQ(down.size(), 16000u);
  for (std::size_t i = 0; i < down.size(); i += 997) EXPECT_EQ(down[i], ramp[3 * i]);

  std::vector<float> cd(4410);
  for (std::size_t i = 0; i < cd.size(); ++i) cd[i] = static_cast<float>(i);
  auto up = resample_linear(cd, 44100, 48000);
  ASSERT_EQ(up.size(), 4800u);
  EXPECT_EQ(up.back(), cd.back());  // the last position falls past the last sample and keeps its value
  EXPECT_FLOAT_EQ(up[1], 0.91875f);

  // One sample becomes six at 8 kHz to 48 kHz; equal rates and a zero source rate return the input
  // unchanged; empty input stays empty.
  EXPECT_EQ(resample_linear(std::vector<float>{0.5f}, 8000, 48000), std::vector<float>(6, 0.5f));
  EXPECT_EQ(resample_linear(std::vector<float>{1, 2}, 16000, 16000), (std::vector<float>{1, 2}));
  EXPECT_EQ(resample_linear(std::vector<float>{1, 2}, 0, 16000), (std::vector<float>{1, 2}));
  EXPECT_TRUE(resample_linear({}, 48000, 16000).empty());
}

}  // namespace
