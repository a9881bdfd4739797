#pragma once
// A scriptable stand-in for the desktop shell: records events and windows, runs "main thread" work inline, and lets
// a test wait, with a bound, for the events that other threads emit.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/app_handle.hpp"

namespace qm::test {

class FakeAppHandle : public shell::AppHandle {
 public:
  using RecordedEvent = std::pair<std::string, OrderedJson>;

  // Recorded and announced under one lock: a waiter that sees the event may destroy this fake at once, and the
  // emitting thread touches nothing of it after letting the lock go.
  void emit_all(std::string_view event, const OrderedJson& payload) override {
    std::lock_guard hold(mutex_);
    events.emplace_back(std::string(event), payload);
    changed_.notify_all();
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

  std::vector<RecordedEvent> recorded_events() {
    std::lock_guard hold(mutex_);
    return events;
  }

  // Waits until at least `count` events were recorded or the bound passed; answers those recorded by then.
  std::vector<RecordedEvent> wait_for_events(std::size_t count,
                                             std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock hold(mutex_);
    changed_.wait_for(hold, bound, [&] { return events.size() >= count; });
    return events;
  }

  // The same, each event as "<event> <payload JSON>".
  std::vector<std::string> wait_for_event_texts(std::size_t count,
                                                std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    return texts_of(wait_for_events(count, bound));
  }
  std::vector<std::string> event_texts() { return texts_of(recorded_events()); }

  std::map<std::string, shell::WindowOptions> windows;
  std::vector<std::string> focused;
  std::filesystem::path data_dir = "/nonexistent-app-data";
  std::filesystem::path resources = "/nonexistent-resources";

 private:
  static std::vector<std::string> texts_of(const std::vector<RecordedEvent>& recorded) {
    std::vector<std::string> texts;
    texts.reserve(recorded.size());
    for (const auto& [name, payload] : recorded) texts.push_back(name + " " + json_text(payload));
    return texts;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events;
};

}  // namespace qm::test
