#pragma once
// Whether a recording could start now, as the recording page asks before offering one. Decided from the model's
// manifest on disk (a download in progress counts as not ready) or the development engine switch; loading the
// model is not tried here. When the speech engines arrive, this is the one place that asks them instead.
#include <string_view>

#include "common/result.hpp"
#include "meetings/models/model_status.hpp"

namespace qm::meetings {

inline constexpr std::string_view kModelNotProvisionedText =
    "o modelo local (Parakeet pt-BR, veredito 1.4 / regra 14) não está provisionado nesta máquina. O download "
    "acontece no onboarding (decisão N6) — acompanhe o cartão de modelo e inicie a gravação quando ele mostrar "
    "pronto. Para desenvolver o pipeline sem o modelo, defina QUILLMORA_MEETINGS_DEV_ENGINE=1 (engine scripted, "
    "rotula cada frase como tal).";

// True only when QUILLMORA_MEETINGS_DEV_ENGINE is exactly "1"; read afresh on every call.
bool development_engine_selected();

// Success when a recording may start; otherwise the text that says why not.
Status engine_check(const ModelProvisioner& provisioner);

}  // namespace qm::meetings
