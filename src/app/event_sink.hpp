#pragma once
// Where the program's subsystems send the events the pages listen to. The shell implements it; a subsystem that is
// handed one needs nothing else of the shell, and its tests a fake of this one method.
#include <string_view>

#include "common/json_text.hpp"

namespace qm::app {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends the event to every window. Safe from any thread; events sent from one thread arrive in that order. An
  // event that cannot be delivered is dropped: whoever sent it carries on as if it had gone out.
  virtual void emit(std::string_view event, const OrderedJson& payload) noexcept = 0;
};

}  // namespace qm::app
