/*
 * Builds the application context from fixed data and implements the parsers and asset-scope
 * matching behind it. parse_number validates every numeric field for parse_semver and
 * parse_dev_url. build_app_context fills AppConfig, checks its version and development address,
 * and creates the manifests before the access rules derived from them. For the asset scope,
 * expand_asset_scope splits each pattern into a literal root and a wildcard tail;
 * asset_scope_allows requires a candidate's leading components to equal that root, then matches
 * the rest with components_match, which uses component_matches per component.
 */
#include "config/app_config.hpp"

#include <algorithm>
#include <charconv>

namespace qm::config {
namespace {

// The release feed and the public key its packages are signed with (a minisign public-key file, base64).
constexpr std::string_view kUpdateEndpoint = "https://releases.quillmora.com.br/quillmora/latest/latest.json";
constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQjFFQzk4Qzg3MEM4MUQwNApSV1FFSGNod3lKanNzY090czZXUzFIUlF5"
    "TVRINkZMZXJFWHpuby9DaWt4c3hlU2oxNUtTZDRuego=";

// "0" parses, "07" and "" do not; from_chars accepts no sign, reports out_of_range past the
// unsigned maximum, and any trailing character ("12a") is refused.
std::optional<unsigned> parse_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<DevUrl> parse_dev_url(std::string_view url) {
  DevUrl out;
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  out.scheme = url.substr(0, scheme_end);
  std::string_view rest = url.substr(scheme_end + 3);
  const auto path_start = rest.find('/');
  std::string_view authority = rest.substr(0, path_start);
  out.path = path_start == std::string_view::npos ? "/" : std::string(rest.substr(path_start));
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  out.host = authority.substr(0, colon);
  auto port = parse_number(authority.substr(colon + 1));
  if (!port || *port > 65535 || out.host.empty()) return std::nullopt;
  out.port = *port;
  return out;
}

// On a mismatch after a '*', the star is retried one character further: "a*c" against "abbc" first
// tries '*' as empty, fails on 'b', then lets it take "b" and "bb" until 'c' lines up. Trailing
// stars may match nothing.
bool component_matches(std::string_view pattern, std::string_view name) {
  // "*" within one component, literal characters otherwise.
  std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// "**" must consume at least one component: ["**"] against ["a", "b"] fails when taking 1 (leaving
// "b"), succeeds when taking 2.
bool components_match(const std::vector<std::string>& pattern, std::size_t pi,
                      const std::vector<std::string_view>& path, std::size_t ni) {
  if (pi == pattern.size()) return ni == path.size();
  if (pattern[pi] == "**") {
    for (std::size_t take = 1; ni + take <= path.size(); ++take)
      if (components_match(pattern, pi + 1, path, ni + take)) return true;
    return false;
  }
  if (ni == path.size() || !component_matches(pattern[pi], path[ni])) return false;
  return components_match(pattern, pi + 1, path, ni + 1);
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer out;
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    out.build = text.substr(plus + 1);
    if (out.build.empty()) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    out.pre_release = text.substr(dash + 1);
    if (out.pre_release.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto first = text.find('.');
  const auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto major = parse_number(text.substr(0, first));
  auto minor = parse_number(text.substr(first + 1, second - first - 1));
  auto patch = parse_number(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  out.major = *major;
  out.minor = *minor;
  out.patch = *patch;
  return out;
}

Result<AppContext> build_app_context(const AssetTable& assets) {
  AppConfig config;
  config.product_name = "Quillmora";
  config.version = "0.2.33";
  config.identifier = "com.quillmora.desktop";
  config.asset_scope = {"$APPDATA/meetings/audio/**"};
  auto dev_url = parse_dev_url("http://localhost:1430/");
  if (!dev_url) return fail("the development address does not parse");
  config.dev_url = *dev_url;
  config.page_folder = "../dist";
  config.bundle_icons = {"icons/32x32.png", "icons/64x64.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};
  OrderedJson updater;
  updater["endpoints"] = OrderedJson::array({kUpdateEndpoint});
  updater["pubkey"] = kUpdatePublicKey;
  config.plugin_settings["updater"] = std::move(updater);

  // The version string is fixed above, so this fails only if that constant is malformed.
  auto version = parse_semver(config.version);
  if (!version) return fail("the version does not parse as a semantic version");
  PackageInfo package{config.product_name, *version, "Quillmora", "Quillmora desktop shell", "quillmora-desktop"};

  // The rules are built from the manifests before both are moved into the authority.
  ManifestTable manifests = build_manifest_table();
  AccessRules rules = build_access_rules(manifests);
  // Only the address of the asset table is kept; the caller's table must outlive the context.
  return AppContext{std::move(config), std::move(package), AccessAuthority(std::move(manifests), std::move(rules)),
                    &assets};
}

// The loop also runs at start == size so the text after the last '/' is taken: "/a//b/" gives
// ["a", "b"], and "" gives none.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool AssetScopePattern::matches_below(const std::vector<std::string_view>& components) const {
  return components_match(below, 0, components, 0);
}

std::vector<AssetScopePattern> expand_asset_scope(const std::vector<std::string>& patterns,
                                                  const std::filesystem::path& app_data_dir) {
  std::vector<AssetScopePattern> out;
  for (const auto& pattern : patterns) {
    std::string expanded = pattern;
    // The eight characters of "$APPDATA" are replaced by the folder's path.
    if (expanded.starts_with("$APPDATA")) expanded = app_data_dir.native() + expanded.substr(8);
    if (!expanded.starts_with('/')) continue;
    const auto parts = path_components(expanded);
    bool clean = !parts.empty();
    for (auto part : parts) clean = clean && part != "." && part != "..";
    if (!clean) continue;
    // A pattern without a wildcard names one file: its folder is the root.
    std::size_t literal = 0;
    while (literal + 1 < parts.size() && parts[literal].find('*') == std::string_view::npos) ++literal;
    AssetScopePattern split;
    split.root = "/";
    for (std::size_t i = 0; i < literal; ++i) split.root /= parts[i];
    for (std::size_t i = literal; i < parts.size(); ++i) split.below.emplace_back(parts[i]);
    out.push_back(std::move(split));
  }
  return out;
}

bool asset_scope_allows(const std::vector<std::string>& patterns, const std::filesystem::path& app_data_dir,
                        const std::filesystem::path& candidate) {
  // A relative candidate is never in scope.
  if (!candidate.is_absolute()) return false;
  const auto path = path_components(candidate.native());
  for (const auto& pattern : expand_asset_scope(patterns, app_data_dir)) {
    const auto root = path_components(pattern.root.native());
    // The comparison is on components, so /data/appx does not count as lying below root /data/app.
    if (path.size() < root.size() || !std::equal(root.begin(), root.end(), path.begin())) continue;
    // The patterns are expanded again on every call.
    if (pattern.matches_below({path.begin() + static_cast<std::ptrdiff_t>(root.size()), path.end()})) return true;
  }
  return false;
}

}  // namespace qm::config
