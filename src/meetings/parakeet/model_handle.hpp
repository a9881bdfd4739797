#pragma once
// The shared handle to the speech model, without the runtime headers: enough for code that only passes it on.
#include <memory>

#include "common/broken_lock.hpp"

namespace qm::meetings {

struct ParakeetModel;

// Every holder shares one model; its lock is taken for a whole transcription call.
using SharedParakeetModel = std::shared_ptr<BreakableMutex<ParakeetModel>>;

}  // namespace qm::meetings
