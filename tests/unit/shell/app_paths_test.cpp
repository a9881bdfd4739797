/*
 * Checks that the per-app data and cache folders come from XDG_DATA_HOME and XDG_CACHE_HOME when
 * these hold absolute paths. When a variable is unset, empty or relative, the folders fall back to
 * HOME's .local/share and .cache instead. A second test checks that the running program's folder
 * is found. ScopedEnv sets each variable for one case and restores it afterwards, so no case sees
 * another's environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "shell/app_paths.hpp"

namespace {

// Sets or clears one variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The earlier value is saved before anything changes, so the destructor can put it back, or
    // unset the variable if it had none.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AppPaths, FollowTheBaseDirectoryRules) {
  const struct {
    std::optional<std::string> data_home, cache_home;
    const char* data;
    const char* cache;
  } cases[] = {
      {"/x/data", "/x/cache", "/x/data/com.quillmora.desktop", "/x/cache/com.quillmora.desktop"},
      {std::nullopt, std::nullopt, "/home/q/.local/share/com.quillmora.desktop", "/home/q/.cache/com.quillmora.desktop"},
      {"", "", "/home/q/.local/share/com.quillmora.desktop", "/home/q/.cache/com.quillmora.desktop"},
      // A relative value is not a base directory: it is ignored.
      {"rel/data", "rel/cache", "/home/q/.local/share/com.quillmora.desktop", "/home/q/.cache/com.quillmora.desktop"},
  };
  // HOME is fixed before the loop, so every fallback case resolves under /home/q whatever the
  // machine's own HOME is.
  ScopedEnv home("HOME", "/home/q");
  for (const auto& c : cases) {
    // These guards are created inside the loop, so each case's variables are restored before the
    // next case sets its own.
    ScopedEnv data("XDG_DATA_HOME", c.data_home);
    ScopedEnv cache("XDG_CACHE_HOME", c.cache_home);
    EXPECT_EQ(qm::shell::app_data_dir_for("com.quillmora.desktop").value(), c.data);
    EXPECT_EQ(qm::shell::app_cache_dir_for("com.quillmora.desktop").value(), c.cache);
  }
}

TEST(AppPaths, ExecutableFolderHoldsTheRunningProgram) {
  auto dir = qm::shell::executable_dir();
  ASSERT_TRUE(dir.has_value());
  EXPECT_TRUE(std::filesystem::exists(*dir / "shell_test"));
}

}  // namespace
