#pragma once
// The application menu and the gate panel it opens.
#include <string_view>

#include "common/result.hpp"
#include "app/window_host.hpp"
#include "shell/app_handle.hpp"
#include "shell/menu_model.hpp"

namespace qm::app {

inline constexpr std::string_view kGatePanelLabel = "gate-panel";

// "Quillmora" (About, Hide, Quit), "Editar" (Undo, Redo, Cut, Copy, Paste, Select All) and "Janela"
// ("Gate do desktop", Minimize, Close Window).
Result<shell::MenuDescription> build_app_menu(shell::AppHandle& app);

// The application-wide menu listener: "gate-panel" opens the gate panel; every other id is ignored.
void handle_menu_event(shell::AppHandle& app, std::string_view id);

// Focuses the gate panel when it is open, otherwise builds it; errors are dropped.
void open_gate_panel(app::WindowHost& windows);

app::WindowOptions gate_panel_window();

}  // namespace qm::app
