#include "meetings/library/engine_check.hpp"

#include <cstdlib>
#include <cstring>

namespace qm::meetings {

bool development_engine_selected() {
  const char* value = std::getenv("QUILLMORA_MEETINGS_DEV_ENGINE");
  return value && std::strcmp(value, "1") == 0;
}

Status engine_check(const ModelProvisioner& provisioner) {
  if (development_engine_selected()) return {};
  if (read_model_status(provisioner.model_dir, provisioner.identity).state == ModelState::ready) return {};
  return fail(std::string(kModelNotProvisionedText));
}

}  // namespace qm::meetings
