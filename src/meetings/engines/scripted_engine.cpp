#include "meetings/engines/speech_engine.hpp"

#include <array>

namespace qm::meetings {
namespace {

constexpr std::array<const char*, 5> kPhrases = {
    "confirmando os pontos da conversa",
    "o prazo combinado é a próxima semana",
    "vou revisar o documento e retorno",
    "ficou definido o valor de entrada",
    "preciso dos comprovantes atualizados",
};

}  // namespace

std::string ScriptedEngine::name() const { return kScriptedEngineName; }

std::string ScriptedEngine::transcribe(std::span<const float> samples, std::uint32_t) {
  // Every call counts, an empty one too, so the phrase order follows the calls and not the audio.
  const std::uint64_t n = call_count_++;
  if (samples.empty()) return {};
  return kPhrases[n % kPhrases.size()];
}

}  // namespace qm::meetings
