/*
 * Tests for the application configuration. They check the context built from the embedded asset
 * table, the semantic-version parser and its ordering, and how asset-scope patterns starting with
 * $APPDATA are matched and split into a root directory and the glob segments below it.
 */
#include <gtest/gtest.h>

#include <optional>

#include "common/hashing.hpp"
#include "config/app_config.hpp"

namespace {

TEST(AppConfig, ContextValues) {
  auto context = qm::config::build_app_context(qm::config::embedded_asset_table());
  ASSERT_TRUE(context) << context.error();
  const auto& c = context->config;
  EXPECT_EQ(c.product_name, "Quillmora");
  EXPECT_EQ(c.version, "0.2.33");
  EXPECT_EQ(c.identifier, "com.quillmora.desktop");
  EXPECT_EQ(c.asset_scope, std::vector<std::string>{"$APPDATA/meetings/audio/**"});
  EXPECT_EQ(c.dev_url.host, "localhost");
  EXPECT_EQ(c.dev_url.port, 1430u);
  EXPECT_EQ(c.bundle_icons.size(), 6u);
  EXPECT_EQ(context->package.version, (qm::config::SemVer{0, 2, 33, "", ""}));
  // The package name must equal the product name from the config, not an independent value.
  EXPECT_EQ(context->package.name, c.product_name);

  const auto& updater = c.plugin_settings.at("updater");
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  const std::string endpoint = updater.at("endpoints")[0];
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("/quillmora/latest/latest.json"));
  // The key is a minisign public-key file: a comment line, then "Ed" + 8-byte key id + 32-byte key in base64.
  const std::string pubkey = updater.at("pubkey");
  // 152 base64 characters, which decode to a two-line text file.
  EXPECT_EQ(pubkey.size(), 152u);
  auto file = qm::base64_decode(pubkey);
  ASSERT_TRUE(file);
  std::string text(file->begin(), file->end());
  ASSERT_TRUE(text.starts_with("untrusted comment: "));
  // The key is the second line of the file. The last character is dropped first, so the decode
  // does not see the trailing newline.
  auto line = text.substr(text.find('\n') + 1);
  line.pop_back();
  auto key = qm::base64_decode(line);
  ASSERT_TRUE(key);
  // 42 bytes is 2 for "Ed", plus 8 for the key id, plus 32 for the key.
  ASSERT_EQ(key->size(), 42u);
  EXPECT_EQ((*key)[0], 'E');
  EXPECT_EQ((*key)[1], 'd');
}

// The parser rejects missing or extra parts, leading zeros, an empty pre-release and non-numeric
// parts. Ordering is numeric per part: 0.2.33 sorts before 0.10.0 because 2 < 10.
TEST(AppConfig, SemVer) {
  EXPECT_EQ(qm::config::parse_semver("1.2.3-beta.1+b5"), (qm::config::SemVer{1, 2, 3, "beta.1", "b5"}));
  for (auto bad : {"1.2", "01.2.3", "1.2.3-", "a.b.c", "1.2.3.4", "", "1..3"}) EXPECT_FALSE(qm::config::parse_semver(bad)) << bad;
  EXPECT_LT(*qm::config::parse_semver("0.2.33"), *qm::config::parse_semver("0.10.0"));
}

// "**" under audio allows files at any depth but not the audio directory itself. Matching is per
// path component, so audio2 does not match audio. Relative paths are never allowed.
TEST(AppConfig, AssetScope) {
  const std::vector<std::string> scope = {"$APPDATA/meetings/audio/**"};
  const std::filesystem::path data = "/home/u/.local/share/com.quillmora.desktop";
  const struct {
    const char* path;
    bool allowed;
  } cases[] = {
      {"/home/u/.local/share/com.quillmora.desktop/meetings/audio/a.wav", true},
      {"/home/u/.local/share/com.quillmora.desktop/meetings/audio/sub/b.wav", true},
      {"/home/u/.local/share/com.quillmora.desktop/meetings/audio", false},
      {"/home/u/.local/share/com.quillmora.desktop/meetings/meetings.db", false},
      {"/home/u/.local/share/com.quillmora.desktop/meetings/audio2/a.wav", false},
      {"/home/u/.local/share/com.quillmora.desktop/other/audio/a.wav", false},
      {"meetings/audio/a.wav", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qm::config::asset_scope_allows(scope, data, c.path), c.allowed) << c.path;
}

// A pattern splits at its first segment with a wildcard, and doubled slashes collapse. A pattern
// without a wildcard splits before its last segment. Relative patterns, patterns with ".." or ".",
// and the bare root are dropped, leaving nothing.
TEST(AppConfig, AssetScopePatternsSplitAtTheirFirstWildcard) {
  const std::filesystem::path data = "/home/u/.local/share/com.quillmora.desktop";
  const struct {
    std::string pattern;
    std::optional<std::string> root;  // nothing: left out
    std::vector<std::string> below;
  } cases[] = {
      {"$APPDATA/meetings/audio/**", data.string() + "/meetings/audio", {"**"}},
      {"/srv//rec/*/x*.wav", "/srv/rec", {"*", "x*.wav"}},
      {"/srv/rec/one.wav", "/srv/rec", {"one.wav"}},
      {"/*.wav", "/", {"*.wav"}},
      {"meetings/**", std::nullopt, {}},
      {"$APPDATA/../other/**", std::nullopt, {}},
      {"/srv/./rec/**", std::nullopt, {}},
      {"/", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    const auto expanded = qm::config::expand_asset_scope({c.pattern}, data);
    if (!c.root) {
      EXPECT_TRUE(expanded.empty()) << c.pattern;
      continue;
    }
    ASSERT_EQ(expanded.size(), 1u) << c.pattern;
    EXPECT_EQ(expanded[0].root, *c.root) << c.pattern;
    EXPECT_EQ(expanded[0].below, c.below) << c.pattern;
  }
}

}  // namespace
