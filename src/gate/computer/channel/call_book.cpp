#include "gate/computer/channel/call_book.hpp"

namespace qm::computer::channel {

CallBook::Admission CallBook::admit(ToolCall call, std::size_t frame_bytes) {
  // A re-send does not make the entry younger: the cache keeps the order in which calls completed.
  if (auto hit = cache_.find(call.id); hit != cache_.end()) return Resend{hit->second};
  if (in_flight_.contains(call.id)) return Duplicate{};
  if (running_ > 0) {
    if (queue_.size() >= limits_.waiting_calls || frame_bytes > limits_.waiting_bytes - queued_bytes_)
      return Flooded{};
    in_flight_.insert(call.id);
    queued_bytes_ += frame_bytes;
    queue_.push_back(Waiting{std::move(call), frame_bytes});
    return Queued{};
  }
  in_flight_.insert(call.id);
  running_ = 1;
  return Start{std::move(call)};
}

ReplyText CallBook::record_reply(const std::string& id, std::string text) {
  if (running_ > 0) --running_;
  in_flight_.erase(id);
  auto shared = std::make_shared<const std::string>(std::move(text));
  if (auto [entry, inserted] = cache_.try_emplace(id, shared); !inserted) {
    // Only possible if an id were answered twice; keep one place in the order for it.
    entry->second = shared;
    std::erase(cache_order_, id);
  }
  cache_order_.push_back(id);
  while (cache_order_.size() > limits_.cache_size) {
    cache_.erase(cache_order_.front());
    cache_order_.pop_front();
  }
  return shared;
}

std::optional<ToolCall> CallBook::next_call() {
  if (queue_.empty()) return std::nullopt;
  Waiting next = std::move(queue_.front());
  queue_.pop_front();
  queued_bytes_ -= next.bytes;
  ++running_;
  return std::move(next.call);
}

}  // namespace qm::computer::channel
