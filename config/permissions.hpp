#pragma once
// The shell's permission vocabulary (one manifest per command area) and the per-window access rules expanded
// from it. The program's own page commands belong to no area: every window may call them.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::config {

struct Permission {
  std::string identifier;  // "allow-" / "deny-" + command with "_" turned into "-"
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;  // identifiers in the same manifest, or "area:identifier" references
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> sets;
};

using ManifestTable = std::map<std::string, PermissionManifest>;

struct CommandKey {
  std::string key;  // "plugin:" + area + "|" + command
  bool allow;
};

ManifestTable build_manifest_table();

// Expands a reference ("core:window:default", "process:allow-restart") into command keys, in member order.
std::vector<CommandKey> expand_reference(const ManifestTable& table, std::string_view reference);

struct CommandGrant {
  bool local_only = true;                  // only pages served from the program's own assets
  std::vector<std::string> window_labels;  // exact labels
};

// Byte-ordered map from command key to its grants.
using AccessRules = std::map<std::string, std::vector<CommandGrant>>;

AccessRules build_access_rules(const ManifestTable& table);

// Decides whether a page may call a shell command ("plugin:…"). Names that are not shell commands are program
// commands and are never decided here.
class AccessAuthority {
 public:
  AccessAuthority(ManifestTable manifests, AccessRules rules);
  bool allows(std::string_view command, std::string_view window_label, bool local_origin) const;
  const AccessRules& rules() const { return rules_; }
  const ManifestTable& manifests() const { return manifests_; }

 private:
  ManifestTable manifests_;
  AccessRules rules_;
};

inline bool is_shell_command(std::string_view name) { return name.starts_with("plugin:"); }

std::string not_allowed_text(std::string_view command);

}  // namespace qm::config
