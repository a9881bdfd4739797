/*
 * Serves page assets compiled into the program: a table of path-sorted entries, each stored
 * Brotli-compressed. get binary-searches the table and decompresses the entry on every call,
 * resolve_page_asset turns a request path into an asset through a fixed order of candidates, and
 * mime_type_for picks a content type from the extension.
 */
#include "config/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace qm::config {

// The spans only view the entries and hashes; their storage must outlive the table.
AssetTable::AssetTable(std::span<const AssetEntry> entries, std::span<const char* const> script_hashes)
    : entries_(entries), hashes_(script_hashes) {}

// Decodes into a 4 KiB window and appends each filled part, looping while the decoder wants more
// output; any other result ends the loop, and only a completed stream is returned, so truncated or
// corrupt data gives nothing.
std::optional<std::string> brotli_decode(std::span<const unsigned char> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  const std::uint8_t* next_in = compressed.data();
  std::size_t available_in = compressed.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  unsigned char window[4096];
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = window;
    std::size_t available_out = sizeof window;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(window), sizeof window - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::optional<std::string> AssetTable::get(std::string_view path) const {
  // The binary search requires the entries to be sorted by path in the same byte order as
  // string_view comparison.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const AssetEntry& entry, std::string_view p) { return std::string_view(entry.path) < p; });
  if (it == entries_.end() || std::string_view(it->path) != path) return std::nullopt;
  return brotli_decode(std::span(it->data, it->size));
}

// Every path gets the same hash list; the argument is not used.
std::vector<std::string> AssetTable::csp_hashes(std::string_view) const {
  return std::vector<std::string>(hashes_.begin(), hashes_.end());
}

std::optional<ResolvedAsset> resolve_page_asset(const AssetTable& table, std::string_view request_path) {
  std::string_view p = request_path;
  // "/docs/" becomes "docs" and tries "/docs", "/docs.html", "/docs/index.html", then
  // "/index.html"; "/" becomes "" and so "index.html".
  if (p.ends_with('/')) p.remove_suffix(1);
  if (p.starts_with('/')) p.remove_prefix(1);
  std::string base = p.empty() ? "index.html" : std::string(p);
  for (std::string candidate : {"/" + base, "/" + base + ".html", "/" + base + "/index.html"}) {
    if (auto bytes = table.get(candidate)) return ResolvedAsset{candidate, std::move(*bytes)};
  }
  // Any path that matches none of the candidates still gets the root index page.
  if (auto bytes = table.get("/index.html")) return ResolvedAsset{"/index.html", std::move(*bytes)};
  return std::nullopt;
}

// The extension is whatever follows the last dot and is case-sensitive, so "logo.PNG" or a path
// without a dot gets "application/octet-stream".
std::string_view mime_type_for(std::string_view path) {
  const auto dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  if (ext == "html") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json") return "application/json";
  if (ext == "woff2") return "font/woff2";
  if (ext == "woff") return "font/woff";
  if (ext == "png") return "image/png";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "ico") return "image/x-icon";
  if (ext == "wasm") return "application/wasm";
  return "application/octet-stream";
}

}  // namespace qm::config
