#pragma once
// System-wide keyboard shortcuts as the program's own code registers them: the service the shell provides, and
// the one a shell without such a service answers with. The accelerator syntax and the platform's plugin are the
// shell's (shell/global_shortcuts.hpp).
#include <functional>
#include <string_view>

#include "common/result.hpp"

namespace qm::app {

enum class ShortcutState { pressed, released };
using ShortcutHandler = std::function<void(ShortcutState)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Both may be called from any thread and answer once the system has accepted or refused the change. The
  // handler runs on the main thread for every press and release of the combination while it is registered.
  virtual Status register_shortcut(std::string_view accelerator, ShortcutHandler handler) = 0;
  virtual Status unregister_shortcut(std::string_view accelerator) = 0;
};

// The service of a shell that has none: every call fails.
class UnavailableGlobalShortcuts final : public GlobalShortcuts {
 public:
  Status register_shortcut(std::string_view, ShortcutHandler) override {
    return fail("global shortcuts are not available in this program");
  }
  Status unregister_shortcut(std::string_view) override {
    return fail("global shortcuts are not available in this program");
  }
};

inline GlobalShortcuts& unavailable_global_shortcuts() {
  static UnavailableGlobalShortcuts none;
  return none;
}

}  // namespace qm::app
