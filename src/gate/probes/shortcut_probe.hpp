#pragma once
// The shortcut probe: does a system-wide shortcut reach the program while another application has the focus.
// It registers one fixed combination, waits for a press, unregisters it and tells how long the press took.
#include <chrono>

#include "gate/probes/probe_report.hpp"
#include "app/shortcut_service.hpp"

namespace qm::probes {

inline constexpr std::string_view kProbeShortcut = "CmdOrCtrl+Shift+Y";
inline constexpr std::chrono::seconds kShortcutWait{30};

// Blocks the calling thread for up to `wait` (whole seconds, printed in the timeout text). Only a press ends the
// wait; releases and later presses are ignored. Between runs the combination is not registered unless
// unregistering failed, which the evidence then says.
ProbeResult run_shortcut_probe(app::GlobalShortcuts& service, std::chrono::seconds wait = kShortcutWait);

}  // namespace qm::probes
