#pragma once
// "plugin:window|…": the window operations and queries pages may be granted. A call names its window with
// `label` (the calling window when absent); closing and dragging act only on the caller's own window. The access
// rules decide beforehand which window may call what.
#include "app/window_host.hpp"
#include "shell/shell_plugin.hpp"

namespace qm::shell {

// Settles call.reply with what the windows answer and answers true, or answers false for a name that is not a
// window command.
bool answer_window_call(app::WindowHost& windows, const ShellCall& call);

class WindowCommands final : public ShellPlugin {
 public:
  std::string_view area() const override { return "window"; }
  bool handle(AppHandle& app, const ShellCall& call) override;
};

}  // namespace qm::shell
