#pragma once
// The application menu as data. The program describes it once; the shell builds one menu bar per window from it
// (toolkit menu widgets cannot be shared between windows).
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace qm::shell {

// Items whose behaviour the shell provides itself; each acts on the window whose menu bar was used.
enum class StandardItem {
  about,         // created without application details: choosing it shows nothing
  hide,          // hides the window
  quit,          // ends the event loop at once; windows are not asked to close
  undo,
  redo,
  cut,
  copy,
  paste,
  select_all,
  minimize,
  close_window,  // a close request, as from the title-bar button
};

struct MenuItem {
  enum class Kind { separator, standard, custom };
  Kind kind = Kind::separator;
  StandardItem standard = StandardItem::about;
  std::string id;    // custom items: the id menu listeners receive
  std::string text;  // custom items: the text shown (no access-key marker)

  static MenuItem separator() { return {}; }
  static MenuItem of(StandardItem item) { return {Kind::standard, item, {}, {}}; }
  static MenuItem custom(std::string id, std::string text) {
    return {Kind::custom, StandardItem::about, std::move(id), std::move(text)};
  }
};

struct Submenu {
  std::string title;
  std::vector<MenuItem> items;
};

struct MenuDescription {
  std::vector<Submenu> submenus;
};

// The text a standard item shows, with "_" before its access key ("E_xit"), in the menu facility's English.
std::string_view standard_item_text(StandardItem item);
// A stable id for a standard item ("std:quit"), so tools can name it the way they name custom items.
std::string_view standard_item_id(StandardItem item);
// The id an item answers to: its own for custom items, the standard one otherwise, empty for separators.
std::string_view menu_item_id(const MenuItem& item);

// Checks what a menu bar cannot be built from: a submenu without a title, a custom item without an id or text,
// or a custom id that collides with a standard one.
Status validate_menu(const MenuDescription& menu);

}  // namespace qm::shell
