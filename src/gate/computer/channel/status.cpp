#include "gate/computer/channel/status.hpp"

#include <mutex>

#include "gate/computer/channel/generation.hpp"

namespace qm::computer::channel {
namespace {

OrderedJson status_object(std::string_view status, OrderedJson detail) {
  OrderedJson payload = OrderedJson::object();
  payload["detail"] = std::move(detail);
  payload["status"] = std::string(status);
  return payload;
}

// The latest start's generation, and the lock under which a start takes it and a status is judged and emitted.
// Never destroyed: a channel thread may still report while static objects go away.
struct Starts {
  std::mutex mutex;
  std::uint64_t latest = 0;
};

Starts& starts() {
  static auto* instance = new Starts();
  return *instance;
}

}  // namespace

OrderedJson open_status() { return status_object("open", OrderedJson::object()); }

OrderedJson closed_status(std::string_view reason) {
  OrderedJson detail = OrderedJson::object();
  detail["reason"] = std::string(reason);
  return status_object("closed", std::move(detail));
}

OrderedJson close_frame_status(std::optional<std::uint16_t> code) {
  OrderedJson detail = OrderedJson::object();
  if (code == kSupersededCloseCode) {
    detail["code"] = kSupersededCloseCode;
    return status_object("superseded", std::move(detail));
  }
  detail["code"] = code ? OrderedJson(*code) : OrderedJson(nullptr);
  detail["reason"] = "server closed";
  return status_object("closed", std::move(detail));
}

std::uint64_t take_start_generation() {
  Starts& known = starts();
  std::lock_guard hold(known.mutex);
  known.latest = next_channel_generation();
  return known.latest;
}

void emit_channel_status(app::EventSink& events, std::uint64_t generation, const OrderedJson& status) noexcept {
  try {
    Starts& known = starts();
    std::lock_guard hold(known.mutex);
    if (generation < known.latest) return;
    events.emit(kChannelEvent, status);
  } catch (...) {
    // Only the lock can fail here; the status is then lost, as one the pages could not be reached with.
  }
}

}  // namespace qm::computer::channel
