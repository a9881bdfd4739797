/*
 * Builds the readiness test from the provisioner's model identity and returns whatever
 * check_speech_engine answers for the provisioner's model folder.
 */
#include "meetings/library/engine_check.hpp"

namespace qm::meetings {

ModelReadyCheck model_ready_check(const ModelIdentity& identity) {
  return [identity](const std::filesystem::path& model_dir) {
    return read_model_status(model_dir, identity).state == ModelState::ready;
  };
}

Status engine_check(const ModelProvisioner& provisioner) {
  return check_speech_engine(provisioner.model_dir, model_ready_check(provisioner.identity));
}

}  // namespace qm::meetings
