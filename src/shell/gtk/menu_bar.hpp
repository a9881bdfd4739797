#pragma once
#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "shell/menu_model.hpp"

namespace qm::shell::gtk {

class GtkShell;

// A menu bar for one window, built from the stored description; each item knows the window it belongs to.
GtkWidget* build_menu_bar(GtkShell& shell, const std::string& window_label, const MenuDescription& menu);

// The item of the menu bar answering to the id (custom id or "std:…"); null when there is none.
GtkMenuItem* find_menu_item(GtkWidget* menu_bar, std::string_view id);

}  // namespace qm::shell::gtk
