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
#include <variant>

#include "gate/computer/channel/tool_call.hpp"

namespace qm::computer::channel {

inline constexpr std::size_t kReplyCacheSize = 64;
// Screen captures answer with frames of up to about 1.6 MB each, so 64 of them would hold some 100 MB for the life
// of the connection. Beyond this many bytes of such replies the oldest are forgotten: running a capture again only
// reads the screen, whereas the replies of actions, which must never run twice, stay until the count bound.
inline constexpr std::size_t kRetakableReplyBytes = std::size_t{16} << 20;
// The service sends its next call once it has the reply to the last, so only a broken or hostile peer gets far
// ahead; these bound what such a peer can make the channel hold: calls waiting, and the bytes of their frames.
inline constexpr std::size_t kMaxWaitingCalls = 256;
inline constexpr std::size_t kMaxWaitingBytes = std::size_t{16} << 20;

using ReplyText = std::shared_ptr<const std::string>;

class CallBook {
 public:
  struct Limits {
    std::size_t cache_size = kReplyCacheSize;
    std::size_t retakable_bytes = kRetakableReplyBytes;
    std::size_t waiting_calls = kMaxWaitingCalls;
    std::size_t waiting_bytes = kMaxWaitingBytes;
  };
  CallBook() = default;
  explicit CallBook(Limits limits) : limits_(limits) {}

  // What to do with a call read from a frame.
  struct Resend {
    ReplyText text;  // the cached reply, to be written again as it was
  };
  struct Duplicate {};  // already running or waiting: its one reply will answer this too
  struct Start {
    ToolCall call;
  };
  struct Queued {};
  struct Flooded {};  // it would have to wait beyond the bounds: the service floods the channel
  using Admission = std::variant<Resend, Duplicate, Start, Queued, Flooded>;

  // `frame_bytes` is the size of the frame the call came in, what it weighs while it waits.
  Admission admit(ToolCall call, std::size_t frame_bytes);

  // A reply came back: the id leaves the running set and its text is cached, evicting the oldest beyond the count
  // bound and then the oldest retakable replies beyond their byte bound. Answers the text to write.
  ReplyText record_reply(const std::string& id, std::string text);

  // After a reply has been written: the next waiting call, if any, now counted as running.
  std::optional<ToolCall> next_call();

  bool in_flight(const std::string& id) const { return in_flight_.contains(id); }
  bool cached(const std::string& id) const { return cache_.contains(id); }
  std::size_t running() const { return running_; }
  std::size_t queued() const { return queue_.size(); }
  std::size_t queued_bytes() const { return queued_bytes_; }
  std::size_t cached_count() const { return cache_.size(); }
  std::size_t retakable_bytes() const { return retakable_bytes_; }

 private:
  struct Waiting {
    ToolCall call;
    std::size_t bytes;
  };

  struct Cached {
    ReplyText text;
    bool retakable = false;
  };

  void forget(std::deque<std::string>::iterator position);

  Limits limits_;
  std::unordered_map<std::string, Cached> cache_;
  std::deque<std::string> cache_order_;  // oldest first, in the order the calls completed
  std::size_t retakable_bytes_ = 0;      // of the cached replies that are retakable
  std::unordered_map<std::string, bool> in_flight_;  // whether each call's reply will be retakable
  std::deque<Waiting> queue_;
  std::size_t queued_bytes_ = 0;
  std::size_t running_ = 0;
};

}  // namespace qm::computer::channel
