#pragma once
// The pages' event listeners, per web view, and who receives an event. Main thread only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.hpp"
#include "common/result.hpp"

namespace qm::shell {

struct EventTarget {
  enum class Kind { any, window };
  Kind kind = Kind::any;
  std::string label;  // Kind::window only

  // {kind: "Any"} or {kind: "Window", label}; an absent target is Any.
  static Result<EventTarget> from_json(const Json* value);
};

class EventHub {
 public:
  struct Delivery {
    std::uint64_t view_id;
    std::string message;  // the JSON text handed to the page's receiver
  };

  // Registers a listener of the view and answers its event id, unique for the life of the process.
  std::uint64_t listen(std::uint64_t view_id, std::string view_label, std::string event, EventTarget target,
                       Json handler);
  // Removes the view's listener with that id; false when it has none.
  bool unlisten(std::uint64_t view_id, std::uint64_t event_id);
  // Forgets every listener of the view (its page started a new load, or the view is gone).
  void drop_view(std::uint64_t view_id);

  // The deliveries of one event, in registration order: every listener of that name whose target is Any or the
  // window of its own view; with `only_label`, only listeners in that window.
  std::vector<Delivery> deliveries(std::string_view event, std::string_view payload_text,
                                   const std::optional<std::string>& only_label) const;

  std::size_t size() const { return listeners_.size(); }

 private:
  struct Listener {
    std::uint64_t id;
    std::uint64_t view_id;
    std::string view_label;
    std::string event;
    EventTarget target;
    Json handler;
  };
  std::vector<Listener> listeners_;
};

// {"kind":"event","handler":…,"event":{"event":…,"id":…,"payload":…}}
std::string event_message(const Json& handler, std::string_view event, std::uint64_t event_id,
                          std::string_view payload_text);

}  // namespace qm::shell
