#pragma once
// What the model loader needs from a started runtime. Internal to the speech code.
#include "meetings/parakeet/ort_api.hpp"

namespace qm::meetings {

using AppendCpuProvider = OrtStatus* (*)(OrtSessionOptions* options, int use_arena);

struct StartedRuntime {
  Ort::Env* environment = nullptr;
  AppendCpuProvider append_cpu_provider = nullptr;
};

// The started runtime, or nullptr before a successful start.
const StartedRuntime* started_runtime() noexcept;

}  // namespace qm::meetings
