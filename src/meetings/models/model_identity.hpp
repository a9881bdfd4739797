#pragma once
// Which snapshot of which model repository the program provisions and accepts as its speech model.
#include <string>

namespace qm::meetings {

struct ModelIdentity {
  std::string repository;  // "owner/name" on the model hub
  std::string revision;    // a full commit id: 40 lower-case hexadecimal characters
};

// The identity this program was built for (the build settings QM_MODEL_REPOSITORY and QM_MODEL_REVISION).
const ModelIdentity& pinned_model_identity();

}  // namespace qm::meetings
