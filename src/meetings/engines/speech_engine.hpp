#pragma once
// Speech engines: what the recorder hands an utterance to. One engine belongs to one recording and is used by its
// recorder thread only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "common/result.hpp"
#include "meetings/parakeet/model_handle.hpp"

namespace qm::meetings {

class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;
  // A fixed label, stored with every transcript segment the engine produced.
  virtual std::string name() const = 0;
  // Mono samples at sample_rate → text. Never fails: a failure gives the empty text.
  virtual std::string transcribe(std::span<const float> samples, std::uint32_t sample_rate) = 0;
};

inline constexpr const char* kScriptedEngineName = "scripted de desenvolvimento (não é transcrição real)";
inline constexpr const char* kParakeetEngineName = "parakeet-ptbr-int8 (QUENTOVA, on-device)";
inline constexpr const char* kDevEngineVariable = "QUILLMORA_MEETINGS_DEV_ENGINE";
inline constexpr const char* kModelNotProvisionedText =
    "o modelo local (Parakeet pt-BR, veredito 1.4 / regra 14) não está provisionado nesta máquina. O download "
    "acontece no onboarding (decisão N6) — acompanhe o cartão de modelo e inicie a gravação quando ele mostrar "
    "pronto. Para desenvolver o pipeline sem o modelo, defina QUILLMORA_MEETINGS_DEV_ENGINE=1 (engine scripted, "
    "rotula cada frase como tal).";

// Answers one of five fixed phrases in turn, so the recording pipeline can run on a machine without the model.
class ScriptedEngine final : public SpeechEngine {
 public:
  std::string name() const override;
  std::string transcribe(std::span<const float> samples, std::uint32_t sample_rate) override;
  std::uint64_t call_count() const { return call_count_; }

 private:
  std::uint64_t call_count_ = 0;
};

// Recognises on this machine with the shared speech model.
class ParakeetEngine final : public SpeechEngine {
 public:
  explicit ParakeetEngine(SharedParakeetModel model) : model_(std::move(model)) {}
  // An engine on the process-wide model, loaded from model_dir by the first engine of the process.
  static Result<std::unique_ptr<ParakeetEngine>> load(const std::filesystem::path& model_dir);

  std::string name() const override;
  std::string transcribe(std::span<const float> samples, std::uint32_t sample_rate) override;

 private:
  SharedParakeetModel model_;
};

// Recognises one window of at most 20 s (kWindowSamples) at 16 kHz.
using WindowRecognizer = std::function<Result<std::string>(std::span<const float> window)>;

// Cuts 16 kHz audio into windows of 20 s (the last one shorter), recognises them in order and joins the
// non-empty texts with one space. The first failing window ends the call with its error; later ones are not run.
Result<std::string> transcribe_in_windows(std::span<const float> samples, const WindowRecognizer& recognize);

// True only when QUILLMORA_MEETINGS_DEV_ENGINE is exactly "1"; read afresh on every call.
bool dev_engine_selected();

// Whether the model folder holds a complete model according to its manifest on disk (the model status reader's
// answer "ready"); supplied by the caller so the engines do not depend on the download code.
using ModelReadyCheck = std::function<bool(const std::filesystem::path& model_dir)>;

// The engine for a recording that starts now: scripted when selected, else the local model when it is ready on
// disk (its load error passed on unchanged), else the not-provisioned text.
Result<std::unique_ptr<SpeechEngine>> create_speech_engine(const std::filesystem::path& model_dir,
                                                           const ModelReadyCheck& model_ready);
// The same decision without loading anything (a failed runtime start is not consulted).
Status check_speech_engine(const std::filesystem::path& model_dir, const ModelReadyCheck& model_ready);
// Whether a recording may start: the scripted engine is selected or the model is ready on disk.
bool speech_engine_available(const std::filesystem::path& model_dir, const ModelReadyCheck& model_ready);

}  // namespace qm::meetings
