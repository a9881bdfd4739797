#include "shell/page_channel.hpp"

#include "shell/app_handle.hpp"

namespace qm::shell {

std::optional<PageChannel> PageChannel::from_json(AppHandle& app, std::uint64_t view_id, const Json* value) {
  if (!value || !value->is_object() || value->size() != 1) return std::nullopt;
  auto it = value->find("__channel__");
  if (it == value->end() || !it->is_number_integer() || it->get<std::int64_t>() < 0) return std::nullopt;
  return PageChannel(app, view_id, it->get<std::uint64_t>());
}

void PageChannel::send(const OrderedJson& message) {
  // The index is taken and the delivery handed over under one lock, so the order handed over is the index order.
  std::lock_guard hold(state_->mutex);
  if (state_->ended) return;
  OrderedJson delivery;
  delivery["kind"] = "channel";
  delivery["channel"] = id_;
  delivery["index"] = state_->next_index++;
  delivery["message"] = message;
  app_->deliver_to_view(view_id_, json_text(delivery));
}

void PageChannel::end() {
  std::lock_guard hold(state_->mutex);
  if (state_->ended) return;
  state_->ended = true;
  OrderedJson delivery;
  delivery["kind"] = "channel-end";
  delivery["channel"] = id_;
  delivery["index"] = state_->next_index;
  app_->deliver_to_view(view_id_, json_text(delivery));
}

}  // namespace qm::shell
