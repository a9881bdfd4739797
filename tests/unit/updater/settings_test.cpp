/*
 * Checks that config_from_settings turns the updater's plugin settings into an update
 * configuration. The settings compiled into the app context must yield one HTTPS feed, the
 * expected key id and the app's version. Malformed settings must be refused with a reason whose
 * prefix names the faulty field.
 */
#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "shell/updater/updater_plugin.hpp"
#include "support/updater/update_packages.hpp"

namespace qm::shell::updater {
namespace {

TEST(UpdateSettings, TheCompiledInSettingsGiveOneFeedOverHttpsAndTheKey) {
  auto context = config::build_app_context(config::AssetTable({}, {}));
  ASSERT_TRUE(context);
  // at() throws if the context has no "updater" entry; current_version is taken from the context's
  // version argument, not from the settings.
  auto config = config_from_settings(context->config.plugin_settings.at("updater"), context->config.version);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->current_version, "0.2.33");
  EXPECT_TRUE(config->endpoint.ends_with("/quillmora/latest/latest.json"));
  // The test name ties this address check, with its flag false, to the feed being served over
  // HTTPS.
  EXPECT_TRUE(check_update_address(config->endpoint, false)) << config->endpoint;
  EXPECT_EQ(key_id_text(config->key.key_id), "B1EC98C870C81D04");
  EXPECT_FALSE(config->this_machine_only);
}

TEST(UpdateSettings, RefusesSettingsItCannotUse) {
  // A valid key from the test helpers, so in each case only the field under test is faulty.
  const std::string key = test::make_test_key().setting();
  // An endpoints list that is missing, empty, holds two addresses or holds a non-string all give
  // one reason; the last case adds the key parser's own message after the colon.
  const std::vector<std::pair<OrderedJson, std::string>> cases = {
      {OrderedJson::object(), "the update settings need exactly one feed address"},
      {{{"endpoints", OrderedJson::array()}, {"pubkey", key}}, "the update settings need exactly one feed address"},
      {{{"endpoints", {"https://a/x.json", "https://b/x.json"}}, {"pubkey", key}},
       "the update settings need exactly one feed address"},
      {{{"endpoints", {7}}, {"pubkey", key}}, "the update settings need exactly one feed address"},
      {{{"endpoints", {"https://a/x.json"}}}, "the update settings need a public key"},
      {{{"endpoints", {"https://a/x.json"}}, {"pubkey", "bm90IGEga2V5"}},
       "the update settings' public key: chave pública ilegível"},
  };
  for (const auto& [settings, reason] : cases) {
    auto config = config_from_settings(settings, "0.2.33");
    ASSERT_FALSE(config) << settings.dump();
    // Only the prefix is compared, leaving room for detail after it.
    EXPECT_TRUE(config.error().starts_with(reason)) << config.error();
  }
}

}  // namespace
}  // namespace qm::shell::updater
