/*
 * Runs the overlay probe against the window host. The position is derived from the primary
 * monitor, the options describe a small undecorated, always-on-top, unfocused window, and
 * open_probe_overlay creates it (transparent first, opaque on refusal), waits for its layout and
 * describes what the host reports. close_probe_overlay closes the same labelled window later.
 */
#include "gate/probes/overlay_probe.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace qm::probes {
namespace {

constexpr double kRightMargin = 24.0;
constexpr double kTopMargin = 48.0;
// A new toolkit window gets its real size at the toolkit's next layout pass, after the shell has answered; the
// description waits that long for it at most, so it tells the size the user sees rather than a placeholder.
constexpr std::chrono::milliseconds kLayoutWait{2000};
constexpr std::chrono::milliseconds kLayoutPoll{20};

// A width or height of 1 or less is taken as the placeholder size before the toolkit's layout
// pass.
bool laid_out(const app::WindowFacts& facts) { return facts.inner_width > 1 && facts.inner_height > 1; }

}  // namespace

OverlayPosition overlay_position(const Result<app::MonitorFacts>& primary) {
  if (!primary) return {};
  // A non-positive scale factor counts as 1 so the division below stays meaningful.
  const double scale = primary->scale_factor > 0 ? primary->scale_factor : 1.0;
  // Example: width 2560 at scale 2 gives 1280 logical, minus 380 and 24, so x is 876; a monitor
  // narrower than that is clamped to 0.
  return {std::max(0.0, primary->width / scale - kOverlayWidth - kRightMargin), kTopMargin};
}

app::WindowOptions overlay_window_options(double x, double y, bool transparent) {
  app::WindowOptions options;
  options.label = kOverlayLabel;
  options.page = kOverlayPage;
  options.title = kOverlayTitle;
  options.width = kOverlayWidth;
  options.height = kOverlayHeight;
  options.menu = false;
  options.x = x;
  options.y = y;
  options.decorations = false;
  options.resizable = false;
  options.always_on_top = true;
  options.skip_taskbar = true;
  options.all_workspaces = true;
  options.focus = false;
  options.transparent = transparent;
  return options;
}

Status build_overlay_window(app::WindowHost& windows, double x, double y, bool transparent) {
  return windows.create_window(overlay_window_options(x, y, transparent));
}

std::string rounded_half_even(double value) {
  // nearbyint follows the default rounding mode: to nearest, ties to even.
  return std::to_string(static_cast<long long>(std::nearbyint(value)));
}

ProbeResult open_probe_overlay(app::WindowHost& windows) {
  // The shell destroys the window before answering, so the label is free for the new one.
  if (windows.has_window(kOverlayLabel)) (void)windows.destroy_window(kOverlayLabel);
  const OverlayPosition at = overlay_position(windows.primary_monitor());

  const auto start = std::chrono::steady_clock::now();
  std::optional<std::string> refusal;
  if (auto transparent = build_overlay_window(windows, at.x, at.y, true); !transparent) {
    if (auto opaque = build_overlay_window(windows, at.x, at.y, false); !opaque)
      return ProbeResult::failure("a janela de overlay não pôde ser criada: " + opaque.error());
    refusal = "transparência recusada pela plataforma (" + transparent.error() + "); janela opaca";
  }
  // The measured time covers both creation attempts when transparency is refused, but not the
  // layout wait that follows.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);

  auto facts = windows.window_facts(kOverlayLabel);
  // Polls every 20 ms for at most 2000 ms, and stops at once if the host can no longer report the
  // window.
  for (auto waited = std::chrono::milliseconds::zero(); facts && !laid_out(*facts) && waited < kLayoutWait;
       waited += kLayoutPoll) {
    std::this_thread::sleep_for(kLayoutPoll);
    facts = windows.window_facts(kOverlayLabel);
  }
  const bool visible = facts && facts->visible;
  const double scale = facts && facts->scale_factor > 0 ? facts->scale_factor : 1.0;
  // A window never laid out is described by its nominal size; a laid-out one is converted to
  // logical pixels by the scale.
  const double width = facts && laid_out(*facts) ? facts->inner_width / scale : kOverlayWidth;
  const double height = facts && laid_out(*facts) ? facts->inner_height / scale : kOverlayHeight;

  std::string evidence = "janela própria " + rounded_half_even(width) + "×" + rounded_half_even(height) +
                         " (lógico) criada e mostrada em " + std::to_string(elapsed.count()) + " ms na posição " +
                         rounded_half_even(at.x) + "," + rounded_half_even(at.y) +
                         " (lógica); sempre no topo, sem decorações, sem foco; visível: " +
                         (visible ? "true" : "false");
  // The evidence ends with either the refusal and its reason or the note that the window is
  // transparent.
  evidence += refusal ? " · " + *refusal : std::string("; transparente");
  evidence += " · interferência visual e latência são a medida; exclusão de captura não é medida nem prometida "
              "(regra 26)";
  return ProbeResult::success(std::move(evidence));
}

Status close_probe_overlay(app::WindowHost& windows) {
  // No open overlay counts as success, so closing twice is harmless.
  if (!windows.has_window(kOverlayLabel)) return {};
  if (auto closed = windows.close_window(kOverlayLabel); !closed)
    return fail("não foi possível fechar o overlay: " + closed.error());
  return {};
}

}  // namespace qm::probes
