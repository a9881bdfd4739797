#pragma once
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qm::shell::gtk {

// Registers the "asset" file protocol on the shared web context: files of the asset scope, whole or by range,
// streamed from disk. Secure (our pages are a secure context and would refuse it otherwise) and CORS-enabled
// (pages may fetch() it).
void register_asset_scheme(WebKitWebContext* context, std::vector<std::string> scope,
                           std::filesystem::path app_data_dir);

}  // namespace qm::shell::gtk
