/*
 * Runs the speech model path end to end against small model variants from the test support. The
 * cases cover opening and caching a model, transcribing single windows, refusing damaged model
 * folders, and the engine that resamples and windows audio. TinyModel starts the runtime and, when
 * test hooks are built in, empties the model cache before each test, so every test loads afresh.
 * In both tables an expected text ending in "…" is compared as a prefix. The engine tests show a
 * failing window written to stderr with empty text returned, and a lock marked broken refusing
 * every later call.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "meetings/engines/speech_engine.hpp"
#include "meetings/parakeet/model.hpp"
#include "meetings/parakeet/window.hpp"
#include "speech_support.hpp"

namespace {

namespace sp = qm::test::speech;
namespace fs = std::filesystem;
using qm::meetings::SharedParakeetModel;

class TinyModel : public ::testing::Test {
 protected:
  void SetUp() override {
    sp::start_runtime();
#ifdef QM_TEST_HOOKS
    qm::meetings::testing::empty_model_cache();
#endif
  }

  // A failed open is recorded as a test failure and null is returned, so callers can ASSERT on the
  // pointer.
  static SharedParakeetModel open(const fs::path& dir) {
    auto model = qm::meetings::open_parakeet_model(dir);
    EXPECT_TRUE(model) << model.error();
    return model ? *model : nullptr;
  }

  // The model's lock is taken and held for the whole window, because transcribe_window works on
  // the locked model.
  static qm::Result<std::string> window(const SharedParakeetModel& model, const std::vector<float>& samples) {
    auto held = model->lock();
    EXPECT_TRUE(held);
    return qm::meetings::transcribe_window(**held, samples);
  }
};

// One window through a model variant: what comes out for a given waveform.
struct WindowCase {
  std::string name;
  std::string variant;
  std::function<std::vector<float>()> samples;
  bool ok;
  std::string expected;  // the text, or the error text (a prefix when it ends in "…")
};
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class TinyModelWindow : public TinyModel, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(TinyModelWindow, GivesItsTextOrError) {
  const WindowCase& c = GetParam();
  auto model = open(sp::tiny_model(c.variant));
  ASSERT_TRUE(model);
  auto text = window(model, c.samples());
  ASSERT_EQ(text.has_value(), c.ok) << (text ? *text : text.error());
  const std::string& got = text ? *text : text.error();
  // Drops the three UTF-8 bytes of the ellipsis and requires the text to start with what remains.
  if (c.expected.ends_with("…"))
    EXPECT_EQ(got.rfind(c.expected.substr(0, c.expected.size() - 3), 0), 0u) << got;
  else
    EXPECT_EQ(got, c.expected);
}

std::vector<float> sentence() { return sp::sentence_samples(); }
// Too short to yield a frame: one case expects empty text from it, and the no-state-input case
// uses it to show the state check runs even with no frames.
std::vector<float> short_of_a_frame() { return std::vector<float>(639, 0.3f); }

// An encoder reporting more frames than it returns still gives the sentence, while zero or
// negative counts give empty text. A window over kWindowSamples, 320000 samples, is refused, as is
// an empty one. Preprocessor, encoder and decoder/joint shape problems each end the window with
// their own text, and the decoder state errors match the unit decoding tests.
INSTANTIATE_TEST_SUITE_P(
    Table, TinyModelWindow,
    ::testing::Values(
        WindowCase{"sentence", "good", sentence, true, sp::kSentence},
        WindowCase{"one_frame", "good", [] { return sp::frames_at({0.3f}); }, true, "três"},
        WindowCase{"shorter_than_a_frame_is_empty_text", "good", short_of_a_frame, true, ""},
        WindowCase{"silence", "good", [] { return std::vector<float>(16000, 0.0f); }, true, ""},
        WindowCase{"whole_window", "good",
                   [] {
                     auto s = sp::sentence_samples();
                     s.resize(qm::meetings::kWindowSamples, 0.0f);
                     return s;
                   },
                   true, sp::kSentence},
        WindowCase{"empty_window_refused", "good", [] { return std::vector<float>(); }, false,
                   "janela de áudio vazia: nada para transcrever"},
        WindowCase{"over_long_window_refused", "good",
                   [] { return std::vector<float>(qm::meetings::kWindowSamples + 1, 0.0f); }, false,
                   "janela de áudio longa demais: 320001 amostras (o máximo é 320000)"},
        WindowCase{"encoder_reporting_more_frames_than_it_returns", "over-length", sentence, true, sp::kSentence},
        WindowCase{"encoder_reporting_no_frames", "zero-length", sentence, true, ""},
        WindowCase{"encoder_reporting_a_negative_count", "negative-length", sentence, true, ""},
        WindowCase{"preprocessor_without_lengths", "no-features-lens", sentence, false,
                   "saída 'features_lens' ausente no pré-processador"},
        WindowCase{"encoder_with_empty_batch", "empty-batch", sentence, false,
                   "o encoder não devolveu nenhuma sequência"},
        WindowCase{"encoder_output_of_rank_two", "rank2-encoder", sentence, false,
                   "saída 'outputs' do encoder com 2 dimensões; esperadas 3 (lote, largura, quadros)"},
        WindowCase{"decoder_without_state_input_even_with_no_frames", "no-state-input", short_of_a_frame, false,
                   "entrada 'input_states_1' ausente no decoder/joint"},
        WindowCase{"decoder_with_dynamic_state_layers", "dynamic-state", sentence, false,
                   "forma inesperada da entrada 'input_states_1': [-1, -1, 8]"},
        WindowCase{"decoder_with_sequence_state", "sequence-state", sentence, false,
                   "entrada 'input_states_1' não é um tensor"},
        WindowCase{"decoder_returning_rank_two_state", "rank2-state", sentence, false,
                   "formato incompatível de 'output_states_1': esperado um estado de 3 dimensões, veio 2"},
        WindowCase{"decoder_without_second_state_output", "no-state-output", sentence, false,
                   "saída 'output_states_2' ausente no decoder/joint"}),
    [](const auto& info) { return info.param.name; });

// A model folder damaged in one way, and the load error it gives.
struct DamageCase {
  std::string name;
  std::function<void(const fs::path&)> damage;
  std::string error;  // a prefix when it ends in "…"
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamagedModel : public TinyModel, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedModel, FailsToLoadWithAClearText) {
  const DamageCase& c = GetParam();
  // Each case damages its own copy of the good model, so the shared variant stays intact for the
  // final check.
  const fs::path dir = sp::copy_model("good", "model");
  c.damage(dir);
  auto model = qm::meetings::load_parakeet_model(dir);
  ASSERT_FALSE(model);
  if (c.error.ends_with("…"))
    EXPECT_EQ(model.error().rfind(c.error.substr(0, c.error.size() - 3), 0), 0u) << model.error();
  else
    EXPECT_EQ(model.error(), c.error);
  // Nothing was cached: the intact model loads afterwards.
  EXPECT_TRUE(qm::meetings::load_parakeet_model(sp::tiny_model("good")));
}

// Replaces the file's whole contents with the given bytes.
void write(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

// With the whole folder gone the encoder is the file reported missing, while with only the
// preprocessor removed the preprocessor is reported. Unloadable files give a fixed prefix followed
// by the runtime's own message. Vocabulary errors name the cause: invalid UTF-8 with its byte
// offset, no <blk> token, or an id the decoder/joint does not score. In that row the decoder
// scores 13 outputs, so valid ids run 0 to 12 and 13 is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, DamagedModel,
    ::testing::Values(
        DamageCase{"missing_preprocessor", [](const fs::path& d) { fs::remove(d / "nemo128.onnx"); },
                   "arquivo do modelo ausente: nemo128.onnx (o provisionamento do onboarding deveria tê-lo baixado)"},
        DamageCase{"missing_folder", [](const fs::path& d) { fs::remove_all(d); },
                   "arquivo do modelo ausente: encoder-model.int8.onnx (o provisionamento do onboarding deveria "
                   "tê-lo baixado)"},
        DamageCase{"truncated_encoder",
                   [](const fs::path& d) {
                     auto file = d / "encoder-model.int8.onnx";
                     fs::resize_file(file, fs::file_size(file) / 2);
                   },
                   "falha ao carregar encoder-model.int8.onnx: …"},
        DamageCase{"decoder_of_random_bytes",
                   [](const fs::path& d) { write(d / "decoder_joint-model.int8.onnx", std::string("\x13\x99\xfe\x01garbage", 11)); },
                   "falha ao carregar decoder_joint-model.int8.onnx: …"},
        DamageCase{"missing_vocabulary", [](const fs::path& d) { fs::remove(d / "vocab.txt"); },
                   "falha ao ler vocab.txt do modelo: No such file or directory"},
        DamageCase{"vocabulary_not_utf8", [](const fs::path& d) { write(d / "vocab.txt", "a 0\n\xff 1\n<blk> 2\n"); },
                   "falha ao ler vocab.txt do modelo: o conteúdo não é UTF-8 válido (byte 4)"},
        DamageCase{"vocabulary_without_blank", [](const fs::path& d) { write(d / "vocab.txt", "a 0\nb 1\n"); },
                   "vocab.txt sem o token <blk> — não é o vocabulário esperado"},
        DamageCase{"vocabulary_beyond_the_decoder_outputs",
                   [](const fs::path& d) { write(d / "vocab.txt", "a 0\nb 13\n<blk> 7\n"); },
                   "vocab.txt lista o id 13, mas o decoder/joint só pontua 13 saídas — não é o vocabulário deste "
                   "modelo"}),
    [](const auto& info) { return info.param.name; });

// Lines with no id, a negative id or a non-numeric id are skipped instead of failing the load, and
// the sentence still decodes.
TEST_F(TinyModel, VocabularyLinesThatDoNotParseAreSkipped) {
  const fs::path dir = sp::copy_model("good", "model");
  std::ifstream in(dir / "vocab.txt");
  std::string vocab((std::istreambuf_iterator<char>(in)), {});
  write(dir / "vocab.txt", "sem id\nx -1\ny abc\n" + vocab);
  auto model = open(dir);
  ASSERT_TRUE(model);
  EXPECT_EQ(window(model, sp::sentence_samples()).value_or("erro"), sp::kSentence);
}

// Once a model is cached, a load from the deleted folder and one from an empty folder both return
// the first model, so the cache does not depend on the path.
TEST_F(TinyModel, CachedModelIsReusedWithoutReadingFiles) {
  const fs::path dir = sp::copy_model("good", "model");
  auto first = qm::meetings::load_parakeet_model(dir);
  ASSERT_TRUE(first) << first.error();
  fs::remove_all(dir);
  auto second = qm::meetings::load_parakeet_model(dir);
  auto elsewhere = qm::meetings::load_parakeet_model(sp::scratch_dir("nothing-here"));
  ASSERT_TRUE(second);
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(second->get(), first->get());
  EXPECT_EQ(elsewhere->get(), first->get());
}

// Four threads load at once after SetUp emptied the cache, and all must end up with the same model
// pointer.
TEST_F(TinyModel, ConcurrentFirstLoadsShareOneModel) {
  std::vector<SharedParakeetModel> got(4);
  std::vector<std::thread> threads;
  for (auto& slot : got)
    threads.emplace_back([&slot] {
      auto model = qm::meetings::load_parakeet_model(sp::tiny_model("good"));
      if (model) slot = *model;
    });
  for (auto& t : threads) t.join();
  for (const auto& model : got) {
    ASSERT_TRUE(model);
    EXPECT_EQ(model.get(), got.front().get());
  }
}

// Through the engine: resampling, windows of 20 s and the joined text.
class TinyModelEngine : public TinyModel {};

// Repeats each sample factor times, so 16 kHz audio repeated three times plays as 48 kHz.
std::vector<float> repeated(const std::vector<float>& samples, int factor) {
  std::vector<float> out;
  for (float s : samples) out.insert(out.end(), factor, s);
  return out;
}

// Both rates give the sentence, so the engine brings 48 kHz input down to the model's rate; empty
// input returns empty text without writing to stderr.
TEST_F(TinyModelEngine, RecognisesSamplesGivenAtAnyRate) {
  auto engine = qm::meetings::create_speech_engine(sp::tiny_model("good"), [](const fs::path&) { return true; });
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ((*engine)->name(), "parakeet-ptbr-int8 (QUENTOVA, on-device)");
  EXPECT_EQ((*engine)->transcribe(sp::sentence_samples(), 16000), sp::kSentence);
  EXPECT_EQ((*engine)->transcribe(repeated(sp::sentence_samples(), 3), 48000), sp::kSentence);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ((*engine)->transcribe({}, 48000), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(TinyModelEngine, EveryWindowStartsAfreshAndEmptyWindowsAreDropped) {
  auto engine = qm::meetings::ParakeetEngine::load(sp::tiny_model("good"));
  ASSERT_TRUE(engine) << engine.error();
  // Window 1: the sentence then silence; window 2: silence; window 3: the sentence again. The marker of window 3
  // appears only if its decoder starts again from zero states.
  std::vector<float> samples = sp::sentence_samples();
  // The sentence padded with silence to two full windows, then the sentence again as the third
  // window.
  samples.resize(2 * qm::meetings::kWindowSamples, 0.0f);
  auto tail = sp::sentence_samples();
  samples.insert(samples.end(), tail.begin(), tail.end());
  // The silent middle window's empty text adds no separator, so the two sentences are joined by
  // one space.
  EXPECT_EQ((*engine)->transcribe(samples, 16000), std::string(sp::kSentence) + " " + sp::kSentence);
}

TEST_F(TinyModelEngine, FailingWindowWritesOneLineAndGivesNoText) {
  auto model = open(sp::tiny_model("no-state-output"));
  ASSERT_TRUE(model);
  // Builds the engine from a model already opened, so this test can use the failing variant
  // directly.
  qm::meetings::ParakeetEngine engine(model);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(engine.transcribe(sp::sentence_samples(), 16000), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[meetings] janela de transcrição falhou: saída 'output_states_2' ausente no decoder/joint\n");
  // The model stays usable: the same failure again, not a broken lock.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(engine.transcribe(sp::sentence_samples(), 16000), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[meetings] janela de transcrição falhou: saída 'output_states_2' ausente no decoder/joint\n");
}

// A lock marked broken stays broken: each call is refused with the same message instead of running
// the model.
TEST_F(TinyModelEngine, BrokenModelLockRefusesEveryLaterCall) {
  auto model = open(sp::tiny_model("good"));
  ASSERT_TRUE(model);
  qm::meetings::ParakeetEngine engine(model);
  {
    auto held = model->lock();
    ASSERT_TRUE(held);
    // The lock is marked broken while held, and the guard ends at the closing brace so the engine
    // can try the lock afterwards.
    held->mark_broken();
  }
  for (int call = 0; call < 2; ++call) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(engine.transcribe(sp::sentence_samples(), 16000), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[meetings] janela de transcrição falhou: o modelo de transcrição está travado por uma falha anterior\n");
  }
}

}  // namespace
