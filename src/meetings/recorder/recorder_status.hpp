#pragma once
// Whether a recording could start now, as the recording page asks before offering one: the speech engines decide
// (the development engine switch, or the model's manifest on disk, a download in progress counting as not ready);
// loading the model is not tried here.
#include "common/result.hpp"
#include "meetings/engines/speech_engine.hpp"
#include "meetings/library/meetings_library.hpp"
#include "meetings/library/records.hpp"
#include "meetings/models/model_status.hpp"

namespace qm::meetings {

// Ready when the model folder's manifest names this identity and every listed file is there with its length.
ModelReadyCheck model_ready_check(const ModelIdentity& identity);

// Success when a recording may start; otherwise the not-provisioned text.
Status engine_check(const ModelProvisioner& provisioner);

// The active recording, whether the engine is available and the model's state. Never fails and starts no download.
EngineStatus meetings_status(MeetingsLibrary& library);

}  // namespace qm::meetings
