#pragma once
// Starting the background download of the speech model: one run at a time on the thread
// "meeting-model-provisioner", its first "downloading" status published before the thread exists, its final
// "ready" or "error" status published by the thread when the run ends.
#include <memory>

#include "common/result.hpp"
#include "meetings/download/provision_model.hpp"

namespace qm::meetings {

inline constexpr const char* kProvisionerThreadName = "meeting-model-provisioner";

// Nothing happens when the model is ready or a run is active (success either way). Otherwise publishes
// {downloading, 0, the last total or 0} and starts the run, returning at once. The thread keeps its own reference
// to the provisioner; `events` must outlive the run (the shell's lives as long as the process).
// A thread that cannot start fails with "não foi possível iniciar o baixador do modelo: {}", leaving no run
// marked active and that text published as the error state.
Status start_model_provisioning(const std::shared_ptr<ModelProvisioner>& provisioner, app::EventSink& events,
                                const ProvisionOptions& options = {});

// The thread's body: the run, then `running` cleared, then the final status published.
void model_provisioner_main(const std::shared_ptr<ModelProvisioner>& provisioner, app::EventSink& events,
                            const ProvisionOptions& options);

}  // namespace qm::meetings
