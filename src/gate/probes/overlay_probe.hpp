#pragma once
// The overlay probe: can the program put a small window of its own above other applications, how long does that
// take, and does the platform accept a transparent one. The window stays open until the page closes it.
#include <optional>
#include <string>

#include "common/result.hpp"
#include "gate/probes/probe_report.hpp"
#include "app/window_host.hpp"

namespace qm::probes {

inline constexpr std::string_view kOverlayLabel = "gate-overlay";
inline constexpr std::string_view kOverlayPage = "overlay.html";
inline constexpr std::string_view kOverlayTitle = "Quillmora — overlay do gate";
inline constexpr int kOverlayWidth = 380;
inline constexpr int kOverlayHeight = 200;

struct OverlayPosition {
  double x = 24.0;
  double y = 24.0;
};

// 24 logical pixels from the right edge of the primary monitor, 48 below its top; (24, 24) when no primary
// monitor is known. x keeps its fraction.
OverlayPosition overlay_position(const Result<app::MonitorFacts>& primary);

app::WindowOptions overlay_window_options(double x, double y, bool transparent);

// Asks the shell to create and show the overlay window; the error is the shell's text.
Status build_overlay_window(app::WindowHost& windows, double x, double y, bool transparent);

// Replaces an overlay left open by an earlier run, measures creating and showing the new one (retrying opaque when
// transparency is refused) and describes what the shell reports about it.
ProbeResult open_probe_overlay(app::WindowHost& windows);

// Closes the overlay if one is open; the error is "não foi possível fechar o overlay: <reason>".
Status close_probe_overlay(app::WindowHost& windows);

// A whole number, an exact half going to the even neighbour ("1302.67" → "1303", "2.5" → "2").
std::string rounded_half_even(double value);

}  // namespace qm::probes
