#pragma once
// The page commands of the capability probes. A probe never fails as a command: whatever happens inside, the page
// gets a report, "did_not_work" when the probe failed. Only gate_audio_dir and gate_overlay_close answer errors.
#include "app/commands.hpp"

namespace qm::probes {

// gate_audio_dir, gate_microphone_probe, gate_system_audio_probe, gate_overlay_probe, gate_overlay_close,
// gate_transcription_probe and gate_shortcut_probe.
void bind_probe_commands(app::CommandTable& table);

}  // namespace qm::probes
