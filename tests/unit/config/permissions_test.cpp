/*
 * Tests for the permission manifests. They cover how a reference expands into command keys, the
 * access rules keyed by command, and the authority that decides each call by command, window label
 * and whether the page is local.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "config/app_config.hpp"
#include "config/permissions.hpp"

namespace {

using qm::config::AccessAuthority;

// The table is built once and shared by every test through a function-local static.
const qm::config::ManifestTable& manifests() {
  static const auto table = qm::config::build_manifest_table();
  return table;
}

// Each key has the form "plugin:<area>|<command>". substr(7) skips the 7 characters of "plugin:"
// and stops at '|', so "plugin:process|exit" counts under "process". Every key in the expansion
// must also be an allow.
std::map<std::string, int> count_by_area(const std::vector<qm::config::CommandKey>& keys) {
  std::map<std::string, int> counts;
  for (const auto& k : keys) {
    EXPECT_TRUE(k.allow) << k.key;
    counts[k.key.substr(7, k.key.find('|') - 7)]++;
  }
  return counts;
}

// There are 13 manifests, each with a default set and permissions keyed by their own identifier.
// Each permission names exactly one command, either allowed or denied.
TEST(Permissions, ManifestShape) {
  const auto& table = manifests();
  ASSERT_EQ(table.size(), 13u);
  std::size_t commands = 0, permissions = 0, members = 0;
  for (const auto& [area, manifest] : table) {
    ASSERT_TRUE(manifest.default_set) << area;
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_EQ(manifest.default_set->description, "");
    permissions += manifest.permissions.size();
    members += manifest.default_set->members.size();
    for (const auto& [id, p] : manifest.permissions) {
      EXPECT_EQ(id, p.identifier);
      EXPECT_EQ(p.allowed.size() + p.denied.size(), 1u) << id;
      if (id.starts_with("allow-")) ++commands;
    }
  }
  // 352 is twice 176, which fits an allow and a deny permission for each command. 107 default
  // members are spread over all 13 sets.
  EXPECT_EQ(commands, 176u);
  EXPECT_EQ(permissions, 352u);
  EXPECT_EQ(members, 107u);
  EXPECT_TRUE(table.at("core").permissions.empty());
  EXPECT_TRUE(table.at("global-shortcut").default_set->members.empty());
  const auto& menu = table.at("core:menu").permissions;
  EXPECT_EQ(menu.at("allow-set-as-windows-menu-for-nsapp").allowed, std::vector<std::string>{"set_as_windows_menu_for_nsapp"});
  EXPECT_EQ(menu.at("deny-set-as-windows-menu-for-nsapp").denied, std::vector<std::string>{"set_as_windows_menu_for_nsapp"});
}

TEST(Permissions, Expansions) {
  // core:default expands to 92 allowed keys over nine areas. A deny reference keeps its single key
  // with allow set to false.
  EXPECT_EQ(count_by_area(qm::config::expand_reference(manifests(), "core:default")),
            (std::map<std::string, int>{{"app", 8}, {"event", 4}, {"image", 5}, {"menu", 22}, {"path", 8},
                                        {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 28}}));
  EXPECT_TRUE(qm::config::expand_reference(manifests(), "global-shortcut:default").empty());
  auto deny = qm::config::expand_reference(manifests(), "process:deny-exit");
  ASSERT_EQ(deny.size(), 1u);
  EXPECT_EQ(deny[0].key, "plugin:process|exit");
  EXPECT_FALSE(deny[0].allow);
}

// Every one of the 99 keys has one grant, and that grant is for local pages only. Two keys belong
// to the overlay window, and all others to the panel and main windows. exit is absent while
// restart is present, and the keys come out sorted.
TEST(Permissions, AccessRulesHoldNinetyNineKeys) {
  const auto rules = qm::config::build_access_rules(manifests());
  EXPECT_EQ(rules.size(), 99u);
  std::size_t overlay = 0;
  for (const auto& [key, grants] : rules) {
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_TRUE(grants[0].local_only);
    if (grants[0].window_labels == std::vector<std::string>{"gate-overlay"}) ++overlay;
    else EXPECT_EQ(grants[0].window_labels, (std::vector<std::string>{"gate-panel", "main"})) << key;
  }
  EXPECT_EQ(overlay, 2u);
  EXPECT_TRUE(rules.contains("plugin:process|restart"));
  EXPECT_FALSE(rules.contains("plugin:process|exit"));
  EXPECT_TRUE(std::is_sorted(rules.begin(), rules.end(), [](auto& a, auto& b) { return a.first < b.first; }));
}

// The overlay may only close and drag its window. Command names and window labels are compared
// case-sensitively. A page that is not local is refused even for an allowed command, and unknown
// labels are refused.
TEST(Permissions, Decisions) {
  const AccessAuthority authority(manifests(), qm::config::build_access_rules(manifests()));
  const struct {
    const char* command;
    const char* window;
    bool local;
    bool allowed;
  } cases[] = {
      {"plugin:window|close", "gate-overlay", true, true},
      {"plugin:window|start_dragging", "gate-overlay", true, true},
      {"plugin:event|listen", "gate-overlay", true, false},
      {"plugin:app|version", "gate-overlay", true, false},
      {"plugin:updater|check", "gate-overlay", true, false},
      {"plugin:Window|close", "gate-overlay", true, false},
      {"plugin:window|close", "main", true, false},
      {"plugin:window|start_dragging", "gate-panel", true, false},
      {"plugin:window|set_title", "main", true, false},
      {"plugin:window|minimize", "main", true, false},
      {"plugin:process|exit", "main", true, false},
      {"plugin:app|app_hide", "main", true, false},
      {"plugin:webview|create_webview_window", "main", true, false},
      {"plugin:global-shortcut|register", "main", true, false},
      {"plugin:resources|close", "main", true, true},
      {"plugin:event|listen", "main", true, true},
      {"plugin:event|emit_to", "gate-panel", true, true},
      {"plugin:app|version", "gate-panel", true, true},
      {"plugin:updater|download_and_install", "main", true, true},
      {"plugin:process|restart", "gate-panel", true, true},
      {"plugin:window|get_all_windows", "main", true, true},
      {"plugin:app|version", "main", false, false},  // a page that is not ours
      {"plugin:app|version", "other-window", true, false},
      {"plugin:app|version", "Main", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(authority.allows(c.command, c.window, c.local), c.allowed) << c.command << " from " << c.window;
  EXPECT_EQ(qm::config::not_allowed_text("plugin:process|exit"), "Command plugin:process|exit not allowed by ACL");
  // Of these two names, only the one in "plugin:area|command" form counts as a shell command.
  EXPECT_FALSE(qm::config::is_shell_command("meetings_list"));
  EXPECT_TRUE(qm::config::is_shell_command("plugin:app|name"));
}

}  // namespace
