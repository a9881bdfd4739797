#pragma once
// Where the program keeps its data on this platform.
#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace qm::shell {

// $XDG_DATA_HOME (or ~/.local/share) joined with the identifier: the application-data folder ("$APPDATA").
Result<std::filesystem::path> app_data_dir_for(std::string_view identifier);
// $XDG_CACHE_HOME (or ~/.cache) joined with the identifier.
Result<std::filesystem::path> app_cache_dir_for(std::string_view identifier);
// The folder of the running executable.
Result<std::filesystem::path> executable_dir();

}  // namespace qm::shell
