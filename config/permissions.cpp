/*
 * Builds the shell's permission manifests from a fixed table of command areas, expands permission
 * references into command keys, and turns a few fixed references into per-window grants that
 * AccessAuthority checks. expand_reference and build_access_rules work on the table
 * build_manifest_table returns, and any reference they cannot resolve throws std::logic_error.
 * Keys take the form "plugin:" + area without its "core:" prefix + "|" + command, e.g.
 * "plugin:window|start_dragging". Only allowed keys become grants, each limited to local pages and
 * exact window labels.
 */
#include "config/permissions.hpp"

#include <initializer_list>
#include <stdexcept>

namespace qm::config {
namespace {

// One command area: its manifest key, the commands that each get an allow- and a deny- permission,
// and its default set's members, which are either bare identifiers of this area or full references
// into other areas.
struct AreaData {
  const char* key;
  std::initializer_list<const char*> commands;
  std::initializer_list<const char*> default_members;
};

// Commands of each area in byte order, and the members of its default set in their stored order.
const AreaData kAreas[] = {
    {"core", {},
     {"core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
      "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"}},
    {"core:app",
     {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit", "fetch_data_store_identifiers",
      "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
      "set_dock_visibility", "shell_version", "supports_multiple_windows", "version"},
     {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
      "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
    {"core:event", {"emit", "emit_to", "listen", "unlisten"},
     {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
    {"core:image", {"from_bytes", "from_path", "new", "rgba", "size"},
     {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
    {"core:menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
      "text"},
     {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at", "allow-items",
      "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu", "allow-set-as-window-menu",
      "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled", "allow-set-accelerator",
      "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp", "allow-is-checked",
      "allow-set-checked", "allow-set-icon"}},
    {"core:path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
     {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname", "allow-extname",
      "allow-basename", "allow-is-absolute"}},
    {"core:resources", {"close"}, {"allow-close"}},
    {"core:tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
     {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu", "allow-set-tooltip",
      "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path", "allow-set-icon-as-template",
      "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click"}},
    {"core:webview",
     {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
      "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
      "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
      "webview_hide", "webview_position", "webview_show", "webview_size"},
     {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"}},
    {"core:window",
     {"activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
      "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
      "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
      "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize",
      "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "request_user_attention",
      "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top", "set_background_color",
      "set_badge_count", "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab",
      "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects",
      "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_fullscreen_on_monitor", "set_icon",
      "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
      "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
      "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
      "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
      "theme", "title", "toggle_maximize", "unmaximize", "unminimize"},
     {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
      "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized", "allow-is-maximized",
      "allow-is-focused", "allow-is-decorated", "allow-is-resizable", "allow-is-maximizable",
      "allow-is-minimizable", "allow-is-closable", "allow-is-visible", "allow-is-enabled", "allow-title",
      "allow-current-monitor", "allow-primary-monitor", "allow-monitor-from-point", "allow-available-monitors",
      "allow-cursor-position", "allow-theme", "allow-is-always-on-top", "allow-activity-name",
      "allow-scene-identifier", "allow-internal-toggle-maximize"}},
    {"global-shortcut", {"is_registered", "register", "register_all", "unregister", "unregister_all"}, {}},
    {"process", {"exit", "restart"}, {"allow-exit", "allow-restart"}},
    {"updater", {"check", "download", "download_and_install", "install"},
     {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
};

// Builds the identifier part of a permission: "set_always_on_top" becomes "set-always-on-top". The
// command itself keeps its underscores in the keys it produces.
std::string hyphenated(std::string_view command) {
  std::string out(command);
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

// Appends the keys of one reference to out depth-first in member order, so a set's keys follow the
// order of its members and duplicates are kept.
void expand_into(const ManifestTable& table, std::string_view reference, std::vector<CommandKey>& out, int depth) {
  // Depth counts nested set expansions: "core:default" reaches leaf permissions at depth 2
  // (core:default, core:window:default, core:window:allow-title), and the limit stops a set that
  // names itself from recursing without end.
  if (depth > 8) throw std::logic_error("permission references nest too deeply");
  // The last colon splits area from identifier, so "core:window:default" gives area "core:window"
  // and identifier "default", while "process:allow-restart" gives "process" and "allow-restart".
  const auto colon = reference.rfind(':');
  if (colon == std::string_view::npos) throw std::logic_error("unqualified permission reference");
  const std::string area(reference.substr(0, colon));
  const std::string identifier(reference.substr(colon + 1));
  const auto manifest = table.find(area);
  if (manifest == table.end()) throw std::logic_error("unknown permission area: " + area);

  // A member with a colon is a full reference into any area; one without is qualified with the
  // current area, so "allow-title" in core:window's default set becomes "core:window:allow-title".
  auto expand_set = [&](const PermissionSet& set) {
    for (const auto& member : set.members) {
      if (member.find(':') != std::string::npos) expand_into(table, member, out, depth + 1);
      else expand_into(table, area + ":" + member, out, depth + 1);
    }
  };
  // The default set is tried first, then named sets, then single permissions, and the first match
  // wins. Manifests from build_manifest_table always have a default set, so
  // "global-shortcut:default" expands to no keys rather than failing.
  if (identifier == "default" && manifest->second.default_set) return expand_set(*manifest->second.default_set);
  if (auto set = manifest->second.sets.find(identifier); set != manifest->second.sets.end())
    return expand_set(set->second);
  const auto permission = manifest->second.permissions.find(identifier);
  if (permission == manifest->second.permissions.end())
    throw std::logic_error("unknown permission: " + std::string(reference));

  // Only the "core:" prefix is dropped: "core:window" gives "plugin:window|" and "updater" gives
  // "plugin:updater|", while the bare area "core" would keep its name.
  const std::string prefix = "plugin:" + (area.starts_with("core:") ? area.substr(5) : area) + "|";
  for (const auto& command : permission->second.allowed) out.push_back({prefix + command, true});
  for (const auto& command : permission->second.denied) out.push_back({prefix + command, false});
}

}  // namespace

// Every area gets a default set, even one with no members, plus two permissions per command; no
// named sets are added. The keys of kAreas are distinct, so no manifest replaces another.
ManifestTable build_manifest_table() {
  ManifestTable table;
  for (const auto& area : kAreas) {
    PermissionManifest manifest;
    PermissionSet set{"default", "", {}};
    for (const char* member : area.default_members) set.members.emplace_back(member);
    manifest.default_set = std::move(set);
    for (const char* command : area.commands) {
      const std::string name = hyphenated(command);
      // For "start_dragging" this stores "allow-start-dragging" allowing "start_dragging" and
      // "deny-start-dragging" denying it.
      manifest.permissions["allow-" + name] = Permission{"allow-" + name, {command}, {}};
      manifest.permissions["deny-" + name] = Permission{"deny-" + name, {}, {command}};
    }
    table[area.key] = std::move(manifest);
  }
  return table;
}

std::vector<CommandKey> expand_reference(const ManifestTable& table, std::string_view reference) {
  std::vector<CommandKey> out;
  expand_into(table, reference, out, 0);
  return out;
}

AccessRules build_access_rules(const ManifestTable& table) {
  AccessRules rules;
  // Deny keys from an expansion are dropped, so grants only add access. Each allowed key gets its
  // own local-only grant, so a key reached by two references holds two grants.
  auto grant = [&](std::string_view reference, std::vector<std::string> labels) {
    for (const auto& key : expand_reference(table, reference))
      if (key.allow) rules[key.key].push_back(CommandGrant{true, labels});
  };
  // The main window and the gate panel get the shell's default commands, the updater and restart; the overlay
  // may only close itself and be dragged.
  const std::vector<std::string> app_windows = {"gate-panel", "main"};
  // Expands through every core area's default set, giving e.g. plugin:window|title and
  // plugin:app|version but not plugin:window|close, which only the overlay gets below.
  grant("core:default", app_windows);
  grant("updater:default", app_windows);
  // Only restart is granted here; process:default would also have granted plugin:process|exit.
  grant("process:allow-restart", app_windows);
  grant("core:window:allow-close", {"gate-overlay"});
  grant("core:window:allow-start-dragging", {"gate-overlay"});
  return rules;
}

AccessAuthority::AccessAuthority(ManifestTable manifests, AccessRules rules)
    : manifests_(std::move(manifests)), rules_(std::move(rules)) {}

// A command with no rule is refused. A grant counts only if its labels contain this exact window
// label and, when it is local-only, the page is local. With rules from build_access_rules every
// grant is local-only, so a non-local page is refused every shell command. Example:
// "plugin:window|close" passes for "gate-overlay" but not for "main".
bool AccessAuthority::allows(std::string_view command, std::string_view window_label, bool local_origin) const {
  const auto rule = rules_.find(std::string(command));
  if (rule == rules_.end()) return false;
  for (const auto& grant : rule->second) {
    if (grant.local_only && !local_origin) continue;
    for (const auto& label : grant.window_labels)
      if (label == window_label) return true;
  }
  return false;
}

// For "plugin:process|exit" this gives "Command plugin:process|exit not allowed by ACL".
std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace qm::config
