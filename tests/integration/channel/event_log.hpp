#pragma once
// The shell's side of the channel in tests: every event with its payload as JSON text, waited for with a bound.
// The generation each channel status carries is set apart (generations()), so a text reads the same whatever number
// its start took; a status without a numeric generation keeps its whole payload and so matches no expected text.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_app_handle.hpp"

namespace qm::test {

class EventLog : public FakeAppHandle {
 public:
  // Each entry reads "<event> <payload JSON>".
  std::vector<std::string> texts() { return texts_without_generation(recorded_events()); }

  // Waits until at least `count` events arrived or the bound passed; answers what arrived.
  std::vector<std::string> wait_for(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    return texts_without_generation(wait_for_events(count, bound));
  }

  // The generation of each event, in order; nothing for an event that carries none.
  std::vector<std::optional<std::uint64_t>> generations() {
    std::vector<std::optional<std::uint64_t>> found;
    for (const auto& [name, payload] : recorded_events()) found.push_back(generation_of(payload));
    return found;
  }

 private:
  static std::optional<std::uint64_t> generation_of(const OrderedJson& payload) {
    if (!payload.is_object()) return std::nullopt;
    auto generation = payload.find("generation");
    if (generation == payload.end() || !generation->is_number_unsigned()) return std::nullopt;
    return generation->get<std::uint64_t>();
  }

  static std::vector<std::string> texts_without_generation(const std::vector<RecordedEvent>& recorded) {
    std::vector<std::string> texts;
    for (auto [name, payload] : recorded) {
      if (generation_of(payload)) payload.erase("generation");
      texts.push_back(name + " " + json_text(payload));
    }
    return texts;
  }
};

inline std::string channel_event(const std::string& payload) { return "computer-channel " + payload; }

}  // namespace qm::test
