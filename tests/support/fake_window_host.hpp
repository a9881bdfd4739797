#pragma once
// Windows by label as a shell keeps them, for fakes of the window face alone or of the whole shell.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/window_host.hpp"

namespace qm::test {

template <class Face>
class FakeWindows : public Face {
 public:
  Status create_window(const app::WindowOptions& options) override {
    if (windows.contains(options.label)) return fail("a window with label `" + options.label + "` already exists");
    windows[options.label] = options;
    return {};
  }
  bool has_window(std::string_view label) const override { return windows.contains(std::string(label)); }
  Status focus_window(std::string_view label) override {
    if (!has_window(label)) return fail("window not found");
    focused.emplace_back(label);
    return {};
  }

  std::map<std::string, app::WindowOptions> windows;
  std::vector<std::string> focused;
};

using FakeWindowHost = FakeWindows<app::WindowHost>;

}  // namespace qm::test
