#include "gate/computer/channel/status.hpp"

#include "shell/app_handle.hpp"

namespace qm::computer::channel {
namespace {

OrderedJson status_object(std::uint64_t generation, std::string_view status, OrderedJson detail) {
  OrderedJson payload = OrderedJson::object();
  payload["detail"] = std::move(detail);
  payload["generation"] = generation;
  payload["status"] = std::string(status);
  return payload;
}

}  // namespace

OrderedJson open_status(std::uint64_t generation) { return status_object(generation, "open", OrderedJson::object()); }

OrderedJson closed_status(std::uint64_t generation, std::string_view reason) {
  OrderedJson detail = OrderedJson::object();
  detail["reason"] = std::string(reason);
  return status_object(generation, "closed", std::move(detail));
}

OrderedJson close_frame_status(std::uint64_t generation, std::optional<std::uint16_t> code) {
  OrderedJson detail = OrderedJson::object();
  if (code == kSupersededCloseCode) {
    detail["code"] = kSupersededCloseCode;
    return status_object(generation, "superseded", std::move(detail));
  }
  detail["code"] = code ? OrderedJson(*code) : OrderedJson(nullptr);
  detail["reason"] = "server closed";
  return status_object(generation, "closed", std::move(detail));
}

void emit_channel_status(shell::AppHandle& app, const OrderedJson& status) noexcept {
  try {
    app.emit_all(kChannelEvent, status);
  } catch (...) {
  }
}

}  // namespace qm::computer::channel
