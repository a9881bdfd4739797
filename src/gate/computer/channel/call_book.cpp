#include "gate/computer/channel/call_book.hpp"

#include <algorithm>
#include <string_view>

namespace qm::computer::channel {

namespace {

// Whether a call may run again in place of a forgotten reply: it only reads the screen and changes nothing there.
bool reply_retakable(std::string_view tool) { return tool == "screen.capture"; }

}  // namespace

CallBook::Admission CallBook::admit(ToolCall call, std::size_t frame_bytes) {
  // A re-send does not make the entry younger: the cache keeps the order in which calls completed.
  if (auto hit = cache_.find(call.id); hit != cache_.end()) return Resend{hit->second.text};
  if (in_flight_.contains(call.id)) return Duplicate{};
  const bool retakable = reply_retakable(call.tool);
  if (running_ > 0) {
    if (queue_.size() >= limits_.waiting_calls || frame_bytes > limits_.waiting_bytes - queued_bytes_)
      return Flooded{};
    in_flight_.emplace(call.id, retakable);
    queued_bytes_ += frame_bytes;
    queue_.push_back(Waiting{std::move(call), frame_bytes});
    return Queued{};
  }
  in_flight_.emplace(call.id, retakable);
  running_ = 1;
  return Start{std::move(call)};
}

void CallBook::forget(std::deque<std::string>::iterator position) {
  auto entry = cache_.find(*position);
  if (entry->second.retakable) retakable_bytes_ -= entry->second.text->size();
  cache_.erase(entry);
  cache_order_.erase(position);
}

ReplyText CallBook::record_reply(const std::string& id, std::string text) {
  if (running_ > 0) --running_;
  bool retakable = false;
  if (auto flight = in_flight_.find(id); flight != in_flight_.end()) {
    retakable = flight->second;
    in_flight_.erase(flight);
  }
  auto shared = std::make_shared<const std::string>(std::move(text));
  // Only possible if an id were answered twice; keep one place in the order for it.
  if (cache_.contains(id)) forget(std::find(cache_order_.begin(), cache_order_.end(), id));
  cache_.emplace(id, Cached{shared, retakable});
  cache_order_.push_back(id);
  if (retakable) retakable_bytes_ += shared->size();
  while (cache_order_.size() > limits_.cache_size) forget(cache_order_.begin());
  while (retakable_bytes_ > limits_.retakable_bytes) {
    forget(std::find_if(cache_order_.begin(), cache_order_.end(),
                        [this](const std::string& cached) { return cache_.at(cached).retakable; }));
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
