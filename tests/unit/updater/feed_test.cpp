/*
 * Tests the update feed parser and the update address check. parse_feed picks one platform's
 * package out of a JSON document, keeps the whole document as raw, and refuses unusable input with
 * a reason after the prefix "feed de atualização inválido: ". check_update_address answers the
 * address with whether it uses plain http. The cases show only https accepted in a user build, and
 * only local-machine addresses, over http or https, accepted in a test build.
 */
#include <gtest/gtest.h>

#include "shell/updater/feed.hpp"

namespace qm::shell::updater {
namespace {

TEST(Feed, ReadsTheOfferForThisPlatform) {
  const std::string text = R"({"version": "0.3.0-rc.1", "notes": "Correções", "pub_date": "2025-03-01T12:00:00Z",
    "platforms": {"windows-x86_64": {"url": "https://h/w.zip", "signature": "w"},
                  "linux-x86_64": {"url": "https://h/q.tar.gz", "signature": "sig text"}}, "extra": [1]})";
  // Only the linux entry is read; the windows entry and the unknown "extra" member are not used,
  // yet both stay in raw.
  auto feed = parse_feed(text, "linux-x86_64");
  ASSERT_TRUE(feed) << feed.error();
  EXPECT_EQ(feed->version, "0.3.0-rc.1");
  // parsed_version holds the version split into its parts: "0.3.0-rc.1" gives minor 3.
  EXPECT_EQ(feed->parsed_version.minor, 3u);
  EXPECT_EQ(feed->notes, "Correções");
  EXPECT_EQ(feed->pub_date, "2025-03-01T12:00:00Z");
  EXPECT_EQ(feed->url, "https://h/q.tar.gz");
  EXPECT_EQ(feed->signature, "sig text");
  EXPECT_EQ(feed->raw["extra"][0], 1);

  // A null notes reads as absent, the same as a pub_date that is missing altogether.
  auto bare = parse_feed(R"({"version":"1.0.0","notes":null,"platforms":{"p":{"url":"https://h/x","signature":"s"}}})", "p");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_FALSE(bare->notes);
  EXPECT_FALSE(bare->pub_date);

  // Members it does not know may nest, up to 64 levels counted from the document itself.
  auto nested = parse_feed(R"({"version":"1.0.0","platforms":{"p":{"url":"https://h/x","signature":"s"}},"deep":)" +
                               std::string(63, '[') + std::string(63, ']') + "}",
                           "p");
  // The outer object plus 63 arrays make 64 levels, the most accepted; the refused case below adds
  // one more array for 65.
  EXPECT_TRUE(nested) << nested.error();
}

TEST(Feed, RefusesDocumentsItCannotUse) {
  // A numeric version reads as missing, a "v" prefix is not a semantic version, and an empty url
  // counts as no url.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "não é JSON"},
      {"{", "não é JSON"},
      {"[]", "não é um objeto JSON"},
      {R"({"version":"1.0.0","platforms":{"p":{"url":"https://h/x","signature":"s"}},"deep":)" +
           std::string(64, '[') + std::string(64, ']') + "}",
       "aninhado além de 64 níveis"},
      {R"({"platforms":{}})", "falta `version`"},
      {R"({"version":2,"platforms":{}})", "falta `version`"},
      {R"({"version":"v1.0.0","platforms":{}})", "`version` não é uma versão semântica: v1.0.0"},
      {R"({"version":"1.0.0","notes":3,"platforms":{}})", "`notes` não é um texto"},
      {R"({"version":"1.0.0","pub_date":{},"platforms":{}})", "`pub_date` não é um texto"},
      {R"({"version":"1.0.0"})", "falta `platforms`"},
      {R"({"version":"1.0.0","platforms":{"other":{}}})", "não há pacote para p"},
      {R"({"version":"1.0.0","platforms":{"p":"x"}})", "o pacote para p não é um objeto"},
      {R"({"version":"1.0.0","platforms":{"p":{"signature":"s"}}})", "o pacote para p não tem `url`"},
      {R"({"version":"1.0.0","platforms":{"p":{"url":"","signature":"s"}}})", "o pacote para p não tem `url`"},
      {R"({"version":"1.0.0","platforms":{"p":{"url":"https://h/x"}}})", "o pacote para p não tem `signature`"},
  };
  for (const auto& [text, reason] : cases) {
    auto feed = parse_feed(text, "p");
    ASSERT_FALSE(feed) << text;
    EXPECT_EQ(feed.error(), "feed de atualização inválido: " + reason) << text;
  }
}

TEST(Feed, AddressesAreHttpsForUsersAndOnThisMachineForTests) {
  struct Case {
    const char* url;
    bool test_build;
    std::optional<bool> plain;  // nothing: refused
  };
  const std::vector<Case> cases = {
      {"https://releases.example/quillmora/latest/latest.json", false, false},
      {"https://releases.example:8443/p?x=1", false, false},
      {"https://127.0.0.1:8443/p", false, false},
      {"http://127.0.0.1:8080/latest.json", false, std::nullopt},
      {"http://releases.example/latest.json", false, std::nullopt},
      {"http://127.0.0.1:8080/latest.json", true, true},
      {"http://localhost:1/x", true, true},
      {"http://[::1]:9/x", true, true},
      {"https://127.0.0.1:9/x", true, false},
      {"https://releases.example/latest.json", true, std::nullopt},
      {"http://releases.example/latest.json", true, std::nullopt},
      {"http://127.0.0.1.example/x", true, std::nullopt},
      {"http://10.0.0.1/x", true, std::nullopt},
      {"ftp://127.0.0.1/x", true, std::nullopt},
      {"file:///etc/passwd", true, std::nullopt},
      {"releases.example/latest.json", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto address = check_update_address(c.url, c.test_build);
    // A refused address has no fields to compare, so only the start of the error text is checked.
    if (!c.plain) {
      ASSERT_FALSE(address) << c.url;
      EXPECT_TRUE(address.error().starts_with("endereço de atualização recusado")) << address.error();
      continue;
    }
    ASSERT_TRUE(address) << c.url << ": " << address.error();
    EXPECT_EQ(address->plain_http, *c.plain) << c.url;
    // The address is answered unchanged, with plain_http telling whether it goes over http.
    EXPECT_EQ(address->url, c.url);
  }
}

}  // namespace
}  // namespace qm::shell::updater
