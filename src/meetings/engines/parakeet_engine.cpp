/*
 * Runs the shared speech model over a recording. load wraps the process-wide model in an engine.
 * transcribe holds the model's lock, resamples the audio to the model's rate and passes it window
 * by window through transcribe_in_windows. Every failure, whether a broken lock, a failing window
 * or an exception, is written as a speech diagnostic and becomes the empty text.
 */
#include "meetings/engines/speech_engine.hpp"

#include "meetings/mixer/mixer.hpp"
#include "meetings/parakeet/diagnostic_line.hpp"
#include "meetings/parakeet/window.hpp"

namespace qm::meetings {

Result<std::unique_ptr<ParakeetEngine>> ParakeetEngine::load(const std::filesystem::path& model_dir) {
  auto model = load_parakeet_model(model_dir);
  if (!model) return fail(std::move(model.error()));
  return std::make_unique<ParakeetEngine>(std::move(*model));
}

std::string ParakeetEngine::name() const { return kParakeetEngineName; }

Result<std::string> transcribe_in_windows(std::span<const float> samples, const WindowRecognizer& recognize) {
  std::string joined;
  // Each step advances one full window and the last takes only what remains: 45 s at 16 kHz gives
  // windows of 20 s, 20 s and 5 s.
  for (std::size_t start = 0; start < samples.size(); start += kWindowSamples) {
    auto text = recognize(samples.subspan(start, std::min(kWindowSamples, samples.size() - start)));
    if (!text) return fail(std::move(text.error()));
    // Skipped before the separator, so an empty window never leaves a doubled space.
    if (text->empty()) continue;
    if (!joined.empty()) joined.push_back(' ');
    joined += *text;
  }
  return joined;
}

std::string ParakeetEngine::transcribe(std::span<const float> samples, std::uint32_t sample_rate) {
  constexpr std::string_view kWindowFailed = "janela de transcrição falhou: ";
  try {
    // Held across every window of the call: the engines of all recordings share this one model.
    auto model = model_->lock();
    if (!model) {
      write_speech_diagnostic(std::string(kWindowFailed) + model.error());
      return {};
    }
    const std::vector<float> audio = mixer::resample_linear(samples, sample_rate, kModelSampleRate);
    // Audio that resamples to nothing gives the empty text without running the model or writing a
    // diagnostic.
    if (audio.empty()) return {};
    auto text = transcribe_in_windows(audio, [&](std::span<const float> window) {
      return transcribe_window(**model, window);
    });
    if (!text) {
      write_speech_diagnostic(std::string(kWindowFailed) + text.error());
      return {};
    }
    return std::move(*text);
  } catch (const std::exception& e) {
    // The lock, if held, is now broken: the model may be half-way through a run.
    write_speech_diagnostic(std::string(kWindowFailed) + e.what());
    return {};
  }
}

}  // namespace qm::meetings
