#pragma once
// The call loop's bookkeeping for one connection: which ids run or wait, the queue of waiting calls, and the cache
// of the last replies. Touched by the loop alone, so it needs no lock; kept apart from the socket code so its rules
// can be checked without a connection.
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "gate/computer/channel/tool_call.hpp"

namespace qm::computer::channel {

inline constexpr std::size_t kReplyCacheSize = 64;

using ReplyText = std::shared_ptr<const std::string>;

class CallBook {
 public:
  explicit CallBook(std::size_t cache_size = kReplyCacheSize) : cache_size_(cache_size) {}

  // What to do with a call read from a frame.
  struct Resend {
    ReplyText text;  // the cached reply, to be written again as it was
  };
  struct Duplicate {};  // already running or waiting: its one reply will answer this too
  struct Start {
    ToolCall call;
  };
  struct Queued {};
  using Admission = std::variant<Resend, Duplicate, Start, Queued>;

  Admission admit(ToolCall call);

  // A reply came back: the id leaves the running set and its text is cached, evicting the oldest beyond the bound.
  // Answers the text to write.
  ReplyText record_reply(const std::string& id, std::string text);

  // After a reply has been written: the next waiting call, if any, now counted as running.
  std::optional<ToolCall> next_call();

  bool in_flight(const std::string& id) const { return in_flight_.contains(id); }
  bool cached(const std::string& id) const { return cache_.contains(id); }
  std::size_t running() const { return running_; }
  std::size_t queued() const { return queue_.size(); }
  std::size_t cached_count() const { return cache_.size(); }

 private:
  std::size_t cache_size_;
  std::unordered_map<std::string, ReplyText> cache_;
  std::deque<std::string> cache_order_;  // oldest first, in the order the calls completed
  std::unordered_set<std::string> in_flight_;
  std::deque<ToolCall> queue_;
  std::size_t running_ = 0;
};

}  // namespace qm::computer::channel
