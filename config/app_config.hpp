#pragma once
// Everything the shell must know about the application, fixed when the program is built.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.hpp"
#include "common/result.hpp"
#include "config/asset_table.hpp"
#include "config/permissions.hpp"

namespace qm::config {

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build;
  auto operator<=>(const SemVer&) const = default;
};

// "MAJOR.MINOR.PATCH[-pre][+build]" with numbers without leading zeros; nothing when it does not parse.
std::optional<SemVer> parse_semver(std::string_view text);

struct DevUrl {
  std::string scheme;
  std::string host;
  unsigned port = 0;
  std::string path;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<std::string> asset_scope;
  DevUrl dev_url;
  std::filesystem::path page_folder;
  std::vector<std::string> bundle_icons;
  OrderedJson plugin_settings;  // {"updater": {"endpoints": [...], "pubkey": "..."}}
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  AccessAuthority access;
  const AssetTable* assets;
};

// The version of our own desktop shell layer, answered by "plugin:app|shell_version".
inline constexpr std::string_view kShellVersion = "1.0.0";

// Builds the compiled-in context. Its data is fixed, so it only fails if that data is broken, which start-up
// treats as fatal.
Result<AppContext> build_app_context(const AssetTable& assets);

// One pattern of the asset scope with "$APPDATA" expanded to the application-data folder, split before its first
// component that holds a wildcard (or before its last component when none does): `root` is the folder the
// pattern's files lie below, `below` the rest, never empty. In `below`, "*" matches within one component and "**"
// any number of components (at least one, so the folder itself is not a file of the scope).
struct AssetScopePattern {
  std::filesystem::path root;
  std::vector<std::string> below;

  // Whether the components of a path below `root` match `below`.
  bool matches_below(const std::vector<std::string_view>& components) const;
};

// The scope's patterns, expanded; a pattern that is not absolute once expanded, or that holds a "." or ".."
// component, is left out.
std::vector<AssetScopePattern> expand_asset_scope(const std::vector<std::string>& patterns,
                                                  const std::filesystem::path& app_data_dir);

// The '/'-separated components of a path, empty ones (doubled or trailing '/') left out.
std::vector<std::string_view> path_components(std::string_view path);

// True when the absolute path, taken as written (no link is resolved), lies in the scope.
bool asset_scope_allows(const std::vector<std::string>& patterns, const std::filesystem::path& app_data_dir,
                        const std::filesystem::path& candidate);

}  // namespace qm::config
