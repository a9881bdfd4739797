/*
 * Tests for the embedded table of page assets. Each stored entry must read back as the bytes of
 * its fixture file, and the content-security hashes must match the scripts. Entries that no longer
 * read back count as absent, requests fall back along a fixed chain, and MIME types come from the
 * file extension.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/hashing.hpp"
#include "config/asset_table.hpp"

namespace {

using qm::config::AssetEntry;
using qm::config::AssetTable;

// A missing fixture gives an empty string rather than an error, so the comparison that uses it
// fails instead of the read.
std::string fixture(const std::string& relative) {
  std::ifstream in(std::string(QM_SOURCE_DIR) + "/tests/fixtures/pages" + relative, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(AssetTable, ExactLookupsRoundTrip) {
  const auto& table = qm::config::embedded_asset_table();
  for (const auto& entry : table.iterate()) {
    auto bytes = table.get(entry.path);
    ASSERT_TRUE(bytes) << entry.path;
    EXPECT_EQ(*bytes, fixture(entry.path)) << entry.path;
  }
  EXPECT_EQ(table.iterate().size(), 6u);
  // Lookups are exact: no extension is added, no case is folded, and no directory index is used.
  for (auto absent : {"/login", "login.html", "/LOGIN.HTML", "/", "", "/assets"}) EXPECT_FALSE(table.get(absent)) << absent;
}

// The expected list is rebuilt from every .js and .mjs entry and then sorted. 53 characters is the
// 8-character "'sha256-" prefix, plus 44 base64 characters for 32 bytes, plus the closing quote.
TEST(AssetTable, ScriptHashesMatchTheScriptsAndAreSorted) {
  const auto& table = qm::config::embedded_asset_table();
  auto hashes = table.csp_hashes("/index.html");
  std::vector<std::string> expected;
  for (const auto& entry : table.iterate()) {
    std::string_view path(entry.path);
    if (!path.ends_with(".js") && !path.ends_with(".mjs")) continue;
    expected.push_back("'sha256-" + qm::base64_encode(qm::sha256(*table.get(path))) + "'");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(hashes, expected);
  ASSERT_EQ(hashes.size(), 2u);
  EXPECT_EQ(hashes[0].size(), 53u);
}

// An entry whose data was cut by one byte, or is garbage, must look absent. The page resolver then
// falls back to /index.html. When the index itself is broken, nothing resolves at all.
TEST(AssetTable, DamagedStreamIsAbsentAndTheShellFallsBack) {
  const auto& real = qm::config::embedded_asset_table();
  const AssetEntry* login = nullptr;
  const AssetEntry* index = nullptr;
  for (const auto& e : real.iterate()) {
    if (std::string_view(e.path) == "/login.html") login = &e;
    if (std::string_view(e.path) == "/index.html") index = &e;
  }
  ASSERT_TRUE(login && index);
  static const unsigned char garbage[] = {0xff, 0xff, 0xff, 0x00};
  const AssetEntry entries[] = {
      {"/index.html", index->data, index->size},
      {"/login.html", login->data, login->size - 1},  // truncated
      {"/noise.js", garbage, sizeof garbage},
  };
  AssetTable damaged(entries, {});
  EXPECT_FALSE(damaged.get("/login.html"));
  EXPECT_FALSE(damaged.get("/noise.js"));
  auto resolved = qm::config::resolve_page_asset(damaged, "/login.html");
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->path, "/index.html");

  const AssetEntry only_broken[] = {{"/index.html", garbage, sizeof garbage}};
  EXPECT_FALSE(qm::config::resolve_page_asset(AssetTable(only_broken, {}), "/x"));
}

// A request is served as an exact file, or with .html added, or with its trailing slash dropped,
// or as a directory index, or finally as /index.html. Matching is case-sensitive, so /LOGIN falls
// through to the root index.
TEST(AssetTable, FallbackChain) {
  const auto& table = qm::config::embedded_asset_table();
  const struct {
    const char* request;
    const char* served;
  } cases[] = {
      {"/login.html", "/login.html"}, {"/login", "/login.html"},   {"/login/", "/login.html"},
      {"/", "/index.html"},           {"", "/index.html"},         {"/sub", "/sub/index.html"},
      {"/sub/", "/sub/index.html"},   {"/nope", "/index.html"},    {"/assets/app.js", "/assets/app.js"},
      {"/LOGIN", "/index.html"},
  };
  for (const auto& c : cases) {
    auto resolved = qm::config::resolve_page_asset(table, c.request);
    ASSERT_TRUE(resolved) << c.request;
    EXPECT_EQ(resolved->path, c.served) << c.request;
  }
}

TEST(AssetTable, MimeTypes) {
  EXPECT_EQ(qm::config::mime_type_for("/a.html"), "text/html");
  EXPECT_EQ(qm::config::mime_type_for("/a/b.mjs"), "text/javascript");
  EXPECT_EQ(qm::config::mime_type_for("/x.woff2"), "font/woff2");
  // An unknown or missing extension gets the generic binary type.
  EXPECT_EQ(qm::config::mime_type_for("/noext"), "application/octet-stream");
}

}  // namespace
