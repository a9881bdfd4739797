#pragma once
// The setup step: runs once on the main thread when the event loop is ready, before any window exists.
#include <string_view>

#include "common/result.hpp"
#include "main/program_state.hpp"
#include "shell/app_handle.hpp"

namespace qm::app {

inline constexpr std::string_view kMainWindowLabel = "main";

// Label "main", "login.html", title "Quillmora", page area 1280×800, never smaller than 960×640.
app::WindowOptions main_window();

// Menu, installed as the application menu, the speech runtime (never fatal), the meetings library (registered in
// the state), then the main window. The first failing step ends the setup with its error; nothing done before is
// undone.
Status setup_app(shell::AppHandle& app, ProgramState& state);

}  // namespace qm::app
