#pragma once
// The pages, scripts, style sheets, fonts and images compiled into the program, each a complete brotli stream
// under its URL path ("/login.html"), plus the content-security hash of every script.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm::config {

struct AssetEntry {
  const char* path;
  const unsigned char* data;
  std::size_t size;
};

class AssetTable {
 public:
  // entries sorted by path in byte order; hashes sorted in byte order.
  AssetTable(std::span<const AssetEntry> entries, std::span<const char* const> script_hashes);

  // The decompressed bytes of the asset at exactly this path; nothing when there is no such entry or its stream
  // does not decode to its end.
  std::optional<std::string> get(std::string_view path) const;
  std::span<const AssetEntry> iterate() const { return entries_; }
  // The script hashes a page could declare (never sent to a page: the program sets no content-security policy).
  std::vector<std::string> csp_hashes(std::string_view page) const;

 private:
  std::span<const AssetEntry> entries_;
  std::span<const char* const> hashes_;
};

// The table compiled into the program (a generated source provides it).
const AssetTable& embedded_asset_table();

// Decodes one complete brotli stream; nothing when it is damaged or truncated.
std::optional<std::string> brotli_decode(std::span<const unsigned char> compressed);

struct ResolvedAsset {
  std::string path;  // the table path that was served
  std::string bytes;
};

// The shell's lookup for a request path: the path itself, then with ".html", then "/index.html" below it, and
// finally the main page "/index.html". Nothing only when even the main page is missing.
std::optional<ResolvedAsset> resolve_page_asset(const AssetTable& table, std::string_view request_path);

std::string_view mime_type_for(std::string_view path);

}  // namespace qm::config
