#pragma once
// A stand-in for the shell's event delivery: records every event, and lets a test wait, with a bound, for the
// events that other threads emit.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/event_sink.hpp"

namespace qm::test {

class FakeEventSink : public app::EventSink {
 public:
  using RecordedEvent = std::pair<std::string, OrderedJson>;

  // Recorded and announced under one lock: a waiter that sees the event may destroy this fake at once, and the
  // emitting thread touches nothing of it after letting the lock go.
  void emit(std::string_view event, const OrderedJson& payload) noexcept override {
    std::lock_guard hold(mutex_);
    events_.emplace_back(std::string(event), payload);
    changed_.notify_all();
  }

  std::vector<RecordedEvent> recorded_events() {
    std::lock_guard hold(mutex_);
    return events_;
  }

  // Waits until at least `count` events were recorded or the bound passed; answers those recorded by then.
  std::vector<RecordedEvent> wait_for_events(std::size_t count,
                                             std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock hold(mutex_);
    changed_.wait_for(hold, bound, [&] { return events_.size() >= count; });
    return events_;
  }

  // The same, each event as "<event> <payload JSON>".
  std::vector<std::string> wait_for_event_texts(std::size_t count,
                                                std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    return texts_of(wait_for_events(count, bound));
  }
  std::vector<std::string> event_texts() { return texts_of(recorded_events()); }

 private:
  static std::vector<std::string> texts_of(const std::vector<RecordedEvent>& recorded) {
    std::vector<std::string> texts;
    texts.reserve(recorded.size());
    for (const auto& [name, payload] : recorded) texts.push_back(name + " " + json_text(payload));
    return texts;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};

}  // namespace qm::test
