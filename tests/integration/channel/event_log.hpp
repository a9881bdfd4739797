#pragma once
// The shell's side of the channel in tests: every event with its payload as JSON text, waited for with a bound.
#include <chrono>
#include <string>
#include <vector>

#include "support/fake_event_sink.hpp"

namespace qm::test {

class EventLog : public FakeEventSink {
 public:
  // Each entry reads "<event> <payload JSON>".
  std::vector<std::string> texts() { return event_texts(); }

  // Waits until at least `count` events arrived or the bound passed; answers what arrived.
  std::vector<std::string> wait_for(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    return wait_for_event_texts(count, bound);
  }
};

inline std::string channel_event(const std::string& payload) { return "computer-channel " + payload; }

}  // namespace qm::test
