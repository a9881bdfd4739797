#pragma once
// Hands the result of one sign-in from the relay thread to the waiter thread. At most one outcome travels; each end
// knows when the other has gone, so the relay can tell the browser that nobody took the token.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace qm::google_login {

struct RelayOutcome {
  enum class Kind { id_token, error };
  Kind kind;
  std::string text;  // a non-empty token, or an error text that may be empty

  static RelayOutcome token(std::string t) { return {Kind::id_token, std::move(t)}; }
  static RelayOutcome failure(std::string e) { return {Kind::error, std::move(e)}; }
  bool operator==(const RelayOutcome&) const = default;
};

namespace detail {
struct ChannelState {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<RelayOutcome> outcome;
  bool sent = false;
  bool sender_open = true;
  bool receiver_open = true;
};
}  // namespace detail

class OutcomeSender {
 public:
  explicit OutcomeSender(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
  OutcomeSender(OutcomeSender&&) noexcept = default;
  OutcomeSender& operator=(OutcomeSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OutcomeSender() { close(); }

  // False when nobody will ever receive it (the receiving end is gone) or one was sent already.
  bool send(RelayOutcome outcome);
  // Without an outcome, the receiver then sees the channel closed.
  void close();

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

class OutcomeReceiver {
 public:
  enum class Wait { received, closed, timed_out };

  explicit OutcomeReceiver(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
  OutcomeReceiver(OutcomeReceiver&&) noexcept = default;
  OutcomeReceiver& operator=(OutcomeReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OutcomeReceiver() { close(); }

  // Waits without limit: the outcome, or nothing once the sender is gone without one.
  std::optional<RelayOutcome> wait();
  // The same with a bound, for callers that must not hang; the outcome lands in `out`.
  Wait wait_for(std::chrono::milliseconds limit, std::optional<RelayOutcome>& out);
  void close();

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

std::pair<OutcomeSender, OutcomeReceiver> make_outcome_channel();

}  // namespace qm::google_login
