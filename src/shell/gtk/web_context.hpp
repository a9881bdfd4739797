#pragma once
#include <webkit2/webkit2.h>

#include <filesystem>

#include "common/result.hpp"
#include "config/asset_table.hpp"

namespace qm::shell::gtk {

// The one web context every window shares, so all pages share local storage and IndexedDB, kept on disk below
// the application-data and cache folders. Pages come from the asset table through the app scheme.
Result<WebKitWebContext*> make_web_context(const std::filesystem::path& data_dir,
                                           const std::filesystem::path& cache_dir, const config::AssetTable& assets);

// Settings shared by every web view.
WebKitSettings* make_web_settings();

// Sets the program's mark from the asset table as the default window icon; without it windows simply have none.
void install_default_icon(const config::AssetTable& assets);

#ifdef QM_TEST_HOOKS
// Test builds: from now on no page of the app scheme is answered, so no page load ever finishes.
void hold_page_loads();
#endif

}  // namespace qm::shell::gtk
