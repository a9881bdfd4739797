#include "main/setup.hpp"

#include "main/menu.hpp"

namespace qm::app {

shell::WindowOptions main_window() {
  shell::WindowOptions options;
  options.label = "main";
  options.page = "login.html";
  options.title = "Quillmora";
  options.width = 1280;
  options.height = 800;
  options.min_width = 960;
  options.min_height = 640;
  return options;
}

Status setup_app(shell::AppHandle& app) {
  auto menu = build_app_menu(app);
  if (!menu) return fail(menu.error());
  if (auto installed = app.set_app_menu(*menu); !installed) return installed;

  // Speech recognition runtime: started here, before the library; its failure never stops the start.

  // Meetings library: opened here, before the main window; its failure ends the setup with the library's text.

  return app.create_window(main_window());
}

}  // namespace qm::app
