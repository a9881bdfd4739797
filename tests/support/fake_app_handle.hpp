#pragma once
// A scriptable stand-in for the desktop shell: records events and windows, runs "main thread" work inline.
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/app_handle.hpp"

namespace qm::test {

class FakeAppHandle : public shell::AppHandle {
 public:
  void emit_all(std::string_view event, const OrderedJson& payload) override {
    std::lock_guard hold(mutex_);
    events.emplace_back(std::string(event), payload);
  }
  void run_on_main(std::function<void()> work) override { work(); }
  Status create_window(const shell::WindowOptions& options) override {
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
  Result<std::filesystem::path> app_data_dir() const override { return data_dir; }
  Result<std::filesystem::path> resource_dir() const override { return resources; }

  std::vector<std::pair<std::string, OrderedJson>> recorded_events() {
    std::lock_guard hold(mutex_);
    return events;
  }

  std::map<std::string, shell::WindowOptions> windows;
  std::vector<std::string> focused;
  std::filesystem::path data_dir = "/nonexistent-app-data";
  std::filesystem::path resources = "/nonexistent-resources";

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, OrderedJson>> events;
};

}  // namespace qm::test
