#pragma once
// System-wide keyboard shortcuts for the program's own use: the accelerator syntax, the service interface the
// portable code registers through, and the shell plugin that provides it (pages may call none of its commands).
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qm::shell {

class ShellPlugin;

enum Modifier : unsigned {
  kShift = 1u << 0,
  kControl = 1u << 1,
  kAlt = 1u << 2,
  kSuper = 1u << 3,
};

// "CmdOrCtrl+Shift+Y" read as modifiers and one key. `key` is the key's canonical name: "A"…"Z", "0"…"9",
// "F1"…"F24", or a named key such as "Space", "Enter", "PageUp", "Comma".
struct Accelerator {
  unsigned modifiers = 0;
  std::string key;
  bool operator==(const Accelerator&) const = default;
};

// Parts are separated by "+" and compared without regard to case; modifiers may come in any order, exactly one
// key is named. CmdOrCtrl (and its spellings) is Control on this platform, as Cmd/Command/Meta/Super are the Super
// key. The error names what was wrong and the text as given.
Result<Accelerator> parse_accelerator(std::string_view text);

// The canonical text: "Control+Shift+Y"; two texts naming the same combination give the same canonical text.
std::string canonical_text(const Accelerator& accelerator);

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

// The service of a shell that has none: every call fails. Defined here so that code using only the AppHandle
// interface needs no library of the shell.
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

// The platform's global-shortcut plugin (area "global-shortcut"); it also implements GlobalShortcuts, which the
// shell's AppHandle::global_shortcuts() answers once the plugin is installed.
std::unique_ptr<ShellPlugin> make_global_shortcut_plugin();

}  // namespace qm::shell
