/*
 * Describes a three-submenu application menu and validates it. Its one custom item is routed to
 * the gate panel window, which is focused if it is open and created otherwise.
 */
#include "main/menu.hpp"

namespace qm::app {

using shell::MenuItem;
using shell::StandardItem;

Result<shell::MenuDescription> build_app_menu(shell::AppHandle&) {
  shell::MenuDescription menu;
  menu.submenus.push_back({"Quillmora",
                           {MenuItem::of(StandardItem::about), MenuItem::separator(), MenuItem::of(StandardItem::hide),
                            MenuItem::of(StandardItem::quit)}});
  menu.submenus.push_back({"Editar",
                           {MenuItem::of(StandardItem::undo), MenuItem::of(StandardItem::redo), MenuItem::separator(),
                            MenuItem::of(StandardItem::cut), MenuItem::of(StandardItem::copy),
                            MenuItem::of(StandardItem::paste), MenuItem::of(StandardItem::select_all)}});
  // The custom item's id is kGatePanelLabel, the same value handle_menu_event compares against and
  // the gate window's label.
  menu.submenus.push_back({"Janela",
                           {MenuItem::custom(std::string(kGatePanelLabel), "Gate do desktop"), MenuItem::separator(),
                            MenuItem::of(StandardItem::minimize), MenuItem::of(StandardItem::close_window)}});
  // A menu that fails validation is returned as the error text instead of the menu.
  if (auto valid = shell::validate_menu(menu); !valid) return fail(valid.error());
  return menu;
}

void handle_menu_event(shell::AppHandle& app, std::string_view id) {
  if (id == kGatePanelLabel) open_gate_panel(app);
}

// The panel loads gate.html in an 820 by 760 window labelled kGatePanelLabel, the label
// open_gate_panel uses to find it again.
app::WindowOptions gate_panel_window() {
  app::WindowOptions options;
  options.label = std::string(kGatePanelLabel);
  options.page = "gate.html";
  options.title = "Quillmora \u2014 Gate do desktop";
  options.width = 820;
  options.height = 760;
  return options;
}

void open_gate_panel(app::WindowHost& windows) {
  if (windows.has_window(kGatePanelLabel)) {
    (void)windows.focus_window(kGatePanelLabel);
    return;
  }
  (void)windows.create_window(gate_panel_window());
}

}  // namespace qm::app
