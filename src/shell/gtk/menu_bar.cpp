/*
 * Builds a window's GTK menu bar from a MenuDescription and finds its items again by id. Each item
 * widget stores its id as object data and has an activate handler bound to a heap ItemAction, so a
 * click calls GtkShell::menu_chosen with that window's label and item. find_menu_item searches the
 * bar depth-first through submenus, comparing against that stored id.
 */
#include "shell/gtk/menu_bar.hpp"

#include "shell/gtk/gtk_shell.hpp"

namespace qm::shell::gtk {
namespace {

// find_in reads ids back under this same key, so build_item and find_in must agree on it.
constexpr const char* kIdKey = "quillmora-menu-id";

// Copied per item when the bar is built. The signal connection owns it, and the destroy notify
// deletes it once the handler goes away with the widget.
struct ItemAction {
  GtkShell* shell;
  std::string window_label;
  MenuItem item;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* action = static_cast<ItemAction*>(data);
  action->shell->menu_chosen(action->window_label, action->item);
}

GtkWidget* build_item(GtkShell& shell, const std::string& window_label, const MenuItem& item) {
  GtkWidget* widget = nullptr;
  switch (item.kind) {
    case MenuItem::Kind::separator: return gtk_separator_menu_item_new();
    case MenuItem::Kind::standard:
      widget = gtk_menu_item_new_with_mnemonic(std::string(standard_item_text(item.standard)).c_str());
      break;
    case MenuItem::Kind::custom: widget = gtk_menu_item_new_with_label(item.text.c_str()); break;
  }
  // A copy of the id that g_free releases when the widget is finalized.
  g_object_set_data_full(G_OBJECT(widget), kIdKey, g_strdup(std::string(menu_item_id(item)).c_str()), g_free);
  g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), new ItemAction{&shell, window_label, item},
                        [](gpointer data, GClosure*) { delete static_cast<ItemAction*>(data); },
                        GConnectFlags{});
  return widget;
}

// Returns the first match. Submenu titles carry no id, so the search descends through their
// submenus.
GtkMenuItem* find_in(GtkWidget* container, std::string_view id) {
  GtkMenuItem* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* l = children; l && !found; l = l->next) {
    auto* child = static_cast<GtkWidget*>(l->data);
    if (!GTK_IS_MENU_ITEM(child)) continue;
    auto* own = static_cast<const char*>(g_object_get_data(G_OBJECT(child), kIdKey));
    if (own && *own && id == own) found = GTK_MENU_ITEM(child);
    else if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(child))) found = find_in(submenu, id);
  }
  g_list_free(children);
  return found;
}

}  // namespace

GtkWidget* build_menu_bar(GtkShell& shell, const std::string& window_label, const MenuDescription& menu) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& submenu : menu.submenus) {
    GtkWidget* title = gtk_menu_item_new_with_label(submenu.title.c_str());
    GtkWidget* items = gtk_menu_new();
    for (const auto& item : submenu.items) gtk_menu_shell_append(GTK_MENU_SHELL(items), build_item(shell, window_label, item));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), items);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), title);
  }
  return bar;
}

GtkMenuItem* find_menu_item(GtkWidget* menu_bar, std::string_view id) {
  // A window without a menu passes null. An empty id returns null rather than being searched.
  if (!menu_bar || id.empty()) return nullptr;
  return find_in(menu_bar, id);
}

}  // namespace qm::shell::gtk
