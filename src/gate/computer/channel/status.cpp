#include "gate/computer/channel/status.hpp"

#include "shell/app_handle.hpp"

namespace qm::computer::channel {
namespace {

OrderedJson status_object(std::string_view status, OrderedJson detail) {
  OrderedJson payload = OrderedJson::object();
  payload["detail"] = std::move(detail);
  payload["status"] = std::string(status);
  return payload;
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

void emit_channel_status(shell::AppHandle& app, const OrderedJson& status) noexcept {
  try {
    app.emit_all(kChannelEvent, status);
  } catch (...) {
  }
}

}  // namespace qm::computer::channel
