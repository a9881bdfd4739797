/*
 * Decides whether a recording could start by combining the recorder slot, a readiness check built
 * from the model identity, and the provisioner's refreshed model state.
 */
#include "meetings/recorder/recorder_status.hpp"

namespace qm::meetings {

ModelReadyCheck model_ready_check(const ModelIdentity& identity) {
  // The identity is captured by value, so the check outlives the caller's copy.
  return [identity](const std::filesystem::path& model_dir) {
    return read_model_status(model_dir, identity).state == ModelState::ready;
  };
}

Status engine_check(const ModelProvisioner& provisioner) {
  return check_speech_engine(provisioner.model_dir, model_ready_check(provisioner.identity));
}

EngineStatus meetings_status(MeetingsLibrary& library) {
  EngineStatus status;
  {
    // A broken slot reads as no active recording: the status page must keep working.
    auto slot = library.lock_recorder_slot();
    // Any empty level leaves active_id unset: the failed lock, an empty slot, or a session that is
    // no longer active.
    if (slot && **slot && (**slot)->active()) status.active_id = (**slot)->meeting_id;
  }
  auto engine = engine_check(library.provisioner());
  status.engine_available = engine.has_value();
  if (!engine) status.engine_error = std::move(engine.error());
  status.model = refresh_model_status(library.provisioner());
  return status;
}

}  // namespace qm::meetings
