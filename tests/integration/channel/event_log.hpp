#pragma once
// The shell's side of the channel in tests: records every event with its payload as JSON text and lets a test wait
// for them with a bound.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_app_handle.hpp"

namespace qm::test {

class EventLog : public FakeAppHandle {
 public:
  void emit_all(std::string_view event, const OrderedJson& payload) override {
    FakeAppHandle::emit_all(event, payload);
    std::lock_guard hold(mutex_);
    texts_.push_back(std::string(event) + " " + json_text(payload));
    changed_.notify_all();
  }

  // Each entry reads "<event> <payload JSON>".
  std::vector<std::string> texts() {
    std::lock_guard hold(mutex_);
    return texts_;
  }

  // Waits until at least `count` events arrived or the bound passed; answers what arrived.
  std::vector<std::string> wait_for(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock hold(mutex_);
    changed_.wait_for(hold, bound, [&] { return texts_.size() >= count; });
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
};

inline std::string channel_event(const std::string& payload) { return "computer-channel " + payload; }

}  // namespace qm::test
