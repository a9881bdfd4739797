#pragma once
// System-wide keyboard shortcuts for the program's own use: the accelerator syntax and the shell plugin that
// provides the service the portable code registers through (app/shortcut_service.hpp); pages may call none of its
// commands.
#include <memory>
#include <string>
#include <string_view>

#include "app/shortcut_service.hpp"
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

// The platform's global-shortcut plugin (area "global-shortcut"); it also implements app::GlobalShortcuts, which
// the shell's AppHandle::global_shortcuts() answers once the plugin is installed.
std::unique_ptr<ShellPlugin> make_global_shortcut_plugin();

}  // namespace qm::shell
