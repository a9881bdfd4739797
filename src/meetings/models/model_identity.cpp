/*
 * Builds the pinned repository and revision once, on first use, from build settings.
 */
#include "meetings/models/model_identity.hpp"

namespace qm::meetings {

const ModelIdentity& pinned_model_identity() {
  static const ModelIdentity identity{QM_MODEL_REPOSITORY, QM_MODEL_REVISION};
  return identity;
}

}  // namespace qm::meetings
