/*
 * Maps each standard menu item to the text it shows and to its stable id, works out the id any
 * item answers to, and checks a menu description before a menu bar is built from it. The switches
 * have no default, so a StandardItem value outside the enum's named items falls through to an
 * empty string. validate_menu stops at the first problem it finds and returns that problem's text.
 */
#include "shell/menu_model.hpp"

namespace qm::shell {

std::string_view standard_item_text(StandardItem item) {
  switch (item) {
    case StandardItem::about: return "_About";
    case StandardItem::hide: return "_Hide";
    case StandardItem::quit: return "E_xit";
    case StandardItem::undo: return "Undo";
    case StandardItem::redo: return "Redo";
    case StandardItem::cut: return "Cu_t";
    case StandardItem::copy: return "_Copy";
    case StandardItem::paste: return "_Paste";
    case StandardItem::select_all: return "Select _All";
    case StandardItem::minimize: return "_Minimize";
    case StandardItem::close_window: return "Close";
  }
  return "";
}

std::string_view standard_item_id(StandardItem item) {
  switch (item) {
    case StandardItem::about: return "std:about";
    case StandardItem::hide: return "std:hide";
    case StandardItem::quit: return "std:quit";
    case StandardItem::undo: return "std:undo";
    case StandardItem::redo: return "std:redo";
    case StandardItem::cut: return "std:cut";
    case StandardItem::copy: return "std:copy";
    case StandardItem::paste: return "std:paste";
    case StandardItem::select_all: return "std:select-all";
    case StandardItem::minimize: return "std:minimize";
    case StandardItem::close_window: return "std:close-window";
  }
  return "";
}

std::string_view menu_item_id(const MenuItem& item) {
  switch (item.kind) {
    case MenuItem::Kind::separator: return "";
    case MenuItem::Kind::standard: return standard_item_id(item.standard);
    case MenuItem::Kind::custom: return item.id;
  }
  return "";
}

Status validate_menu(const MenuDescription& menu) {
  for (const auto& submenu : menu.submenus) {
    if (submenu.title.empty()) return fail("a submenu has no title");
    for (const auto& item : submenu.items) {
      // Standard items and separators have no id or text of their own, so only custom items are
      // checked.
      if (item.kind != MenuItem::Kind::custom) continue;
      if (item.id.empty()) return fail("a menu item in `" + submenu.title + "` has no id");
      if (item.text.empty()) return fail("the menu item `" + item.id + "` has no text");
      // The prefix check keeps a custom item from claiming an id such as "std:quit", which
      // standard_item_id gives to a standard item.
      if (item.id.starts_with("std:")) return fail("the menu item id `" + item.id + "` is reserved");
    }
  }
  return {};
}

}  // namespace qm::shell
