/*
 * Registers one fixed global shortcut and blocks until its handler reports a press or the wait
 * runs out. It then unregisters the shortcut and reports how long the press took. The handler runs
 * on the shell's event thread and meets the waiting probe only through a shared PressSignal.
 */
#include "gate/probes/shortcut_probe.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace qm::probes {
namespace {

// Presses travel from the shell's event thread to the waiting probe. The handler may outlive the run (a press
// already on its way when the combination is unregistered), so both sides share this.
struct PressSignal {
  std::mutex mutex;
  std::condition_variable arrived;
  bool pressed = false;
};

}  // namespace

ProbeResult run_shortcut_probe(app::GlobalShortcuts& service, std::chrono::seconds wait) {
  const std::string shortcut(kProbeShortcut);
  auto signal = std::make_shared<PressSignal>();
  // The handler keeps its own copy of the shared pointer, so a late press after this function has
  // returned still writes to live memory.
  auto registered = service.register_shortcut(shortcut, [signal](app::ShortcutState state) {
    if (state != app::ShortcutState::pressed) return;
    {
      std::lock_guard hold(signal->mutex);
      signal->pressed = true;
    }
    signal->arrived.notify_all();
  });
  if (!registered) return ProbeResult::failure("o registro do atalho global " + shortcut + " falhou: " + registered.error());

  const auto start = std::chrono::steady_clock::now();
  bool pressed = false;
  {
    std::unique_lock hold(signal->mutex);
    // The predicate covers spurious wakeups and a press that arrived before the wait began.
    // wait_for returns the predicate's value, so false means the whole wait passed with no press.
    pressed = signal->arrived.wait_for(hold, wait, [&] { return signal->pressed; });
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);

  // Unregistering runs on both paths. Its outcome is only appended as a note and never changes
  // whether the probe worked.
  auto unregistered = service.unregister_shortcut(shortcut);
  const std::string note = unregistered ? " · " + shortcut + " desregistrado ao fim da sondagem"
                                        : " · o atalho não pôde ser desregistrado: " + unregistered.error();
  if (pressed)
    return ProbeResult::success("atalho global " + shortcut + " registrado; a combinação chegou ao app após " +
                                std::to_string(elapsed.count()) +
                                " ms (o teste vale com o foco em outro aplicativo)" + note);
  return ProbeResult::failure("atalho global " + shortcut + " registrado, mas não foi pressionado em " +
                              std::to_string(wait.count()) +
                              " s (com o foco em outro aplicativo, pressione a combinação e repita a sondagem)" + note);
}

}  // namespace qm::probes
