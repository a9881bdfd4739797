#include "main/setup.hpp"

#include "gate/computer/linux/desktop.hpp"
#include "main/menu.hpp"
#include "meetings/library/meetings_library.hpp"
#include "meetings/parakeet/runtime.hpp"
#include "shell/diagnostics.hpp"

namespace qm::app {

app::WindowOptions main_window() {
  app::WindowOptions options;
  options.label = std::string(kMainWindowLabel);
  options.page = "login.html";
  options.title = "Quillmora";
  options.width = 1280;
  options.height = 800;
  options.min_width = 960;
  options.min_height = 640;
  return options;
}

Status setup_app(shell::AppHandle& app, ProgramState& state) {
  auto menu = build_app_menu(app);
  if (!menu) return fail(menu.error());
  if (auto installed = app.set_app_menu(*menu); !installed) return installed;

  // A runtime that cannot start is remembered and reported by every later model load; the program goes on.
  meetings::init_onnx_runtime(app.resource_dir());

  auto data_dir = app.app_data_dir();
  if (!data_dir) return fail("sem diretório de dados do app: " + data_dir.error());
  auto library = meetings::open_meetings_library(*data_dir);
  if (!library) return fail(library.error());
  state.meetings = std::move(*library);

  // Opened here, on the toolkit's thread once its display is open: the desktop's X error handlers chain to the
  // toolkit's. Computer use is one feature among many; a desktop that cannot be opened only disables it.
  if (auto desktop = computer::open_linux_desktop()) state.desktop = std::move(*desktop);
  else shell::write_diagnostic("computer use is unavailable: " + desktop.error());

  return app.create_window(main_window());
}

}  // namespace qm::app
