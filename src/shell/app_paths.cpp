/*
 * Finds the folders the program keeps its data and cache in, and the folder of its own executable,
 * each as a Result whose error says why it is unknown. Both data folders use an absolute XDG
 * variable when set, or else a fallback below the home folder.
 */
#include "shell/app_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace qm::shell {
namespace {

Result<std::filesystem::path> home_dir() {
  // Only an absolute HOME counts; an empty or relative one falls through to the password entry of
  // the real user id.
  if (const char* home = std::getenv("HOME"); home && *home == '/') return std::filesystem::path(home);
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir == '/')
    return std::filesystem::path(entry->pw_dir);
  return fail("the home folder is unknown");
}

// A relative value is ignored, as the base-directory rules say.
Result<std::filesystem::path> xdg_dir(const char* variable, const char* fallback_below_home) {
  if (const char* value = std::getenv(variable); value && *value == '/') return std::filesystem::path(value);
  auto home = home_dir();
  if (!home) return home;
  return *home / fallback_below_home;
}

}  // namespace

Result<std::filesystem::path> app_data_dir_for(std::string_view identifier) {
  auto base = xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!base) return base;
  return *base / identifier;
}

Result<std::filesystem::path> app_cache_dir_for(std::string_view identifier) {
  auto base = xdg_dir("XDG_CACHE_HOME", ".cache");
  if (!base) return base;
  return *base / identifier;
}

Result<std::filesystem::path> executable_dir() {
  std::error_code error;
  // The kernel's link for the running process gives the program's path whatever the working folder
  // or how it was started.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("cannot read the executable's path: " + error.message());
  return exe.parent_path();
}

}  // namespace qm::shell
