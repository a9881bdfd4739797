/*
 * Decides which engine a recording gets. The dev variable selects the scripted engine before
 * anything else. Otherwise the supplied check must report the model folder ready, and an empty
 * check counts as not ready.
 */
#include "meetings/engines/speech_engine.hpp"

#include <cstdlib>
#include <cstring>

namespace qm::meetings {

bool dev_engine_selected() {
  const char* value = std::getenv(kDevEngineVariable);
  return value != nullptr && std::strcmp(value, "1") == 0;
}

Result<std::unique_ptr<SpeechEngine>> create_speech_engine(const std::filesystem::path& model_dir,
                                                           const ModelReadyCheck& model_ready) {
  if (dev_engine_selected()) return std::make_unique<ScriptedEngine>();
  if (!model_ready || !model_ready(model_dir)) return fail(kModelNotProvisionedText);
  auto engine = ParakeetEngine::load(model_dir);
  if (!engine) return fail(std::move(engine.error()));
  // Converts the ParakeetEngine pointer to the base-class pointer the Result holds.
  return std::unique_ptr<SpeechEngine>(std::move(*engine));
}

Status check_speech_engine(const std::filesystem::path& model_dir, const ModelReadyCheck& model_ready) {
  if (dev_engine_selected()) return {};
  if (!model_ready || !model_ready(model_dir)) return fail(kModelNotProvisionedText);
  return {};
}

bool speech_engine_available(const std::filesystem::path& model_dir, const ModelReadyCheck& model_ready) {
  return dev_engine_selected() || (model_ready && model_ready(model_dir));
}

}  // namespace qm::meetings
