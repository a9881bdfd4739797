/*
 * Implements the one-outcome handoff: both ends share one ChannelState, and the flags and the
 * outcome are touched only under its mutex. send stores the outcome and wakes waiters; either
 * end's close clears its open flag and drops its share, after which that end's calls return at
 * once.
 */
#include "google_login/outcome_channel.hpp"

namespace qm::google_login {

bool OutcomeSender::send(RelayOutcome outcome) {
  if (!state_) return false;
  std::lock_guard hold(state_->mutex);
  // A closed receiver, a closed sender or an earlier send each refuse, so at most one outcome is
  // ever stored.
  if (!state_->receiver_open || !state_->sender_open || state_->sent) return false;
  state_->outcome = std::move(outcome);
  state_->sent = true;
  state_->changed.notify_all();
  return true;
}

void OutcomeSender::close() {
  if (!state_) return;
  {
    std::lock_guard hold(state_->mutex);
    state_->sender_open = false;
    state_->changed.notify_all();
  }
  state_.reset();
}

std::optional<RelayOutcome> OutcomeReceiver::wait() {
  if (!state_) return std::nullopt;
  std::unique_lock hold(state_->mutex);
  state_->changed.wait(hold, [&] { return state_->outcome.has_value() || !state_->sender_open; });
  // Taking the outcome out leaves nothing for a second wait, which then returns only once the
  // sender closes.
  return std::exchange(state_->outcome, std::nullopt);
}

OutcomeReceiver::Wait OutcomeReceiver::wait_for(std::chrono::milliseconds limit, std::optional<RelayOutcome>& out) {
  out.reset();
  if (!state_) return Wait::closed;
  std::unique_lock hold(state_->mutex);
  if (!state_->changed.wait_for(hold, limit, [&] { return state_->outcome.has_value() || !state_->sender_open; }))
    return Wait::timed_out;
  out = std::exchange(state_->outcome, std::nullopt);
  return out ? Wait::received : Wait::closed;
}

void OutcomeReceiver::close() {
  if (!state_) return;
  {
    std::lock_guard hold(state_->mutex);
    state_->receiver_open = false;
  }
  state_.reset();
}

std::pair<OutcomeSender, OutcomeReceiver> make_outcome_channel() {
  auto state = std::make_shared<detail::ChannelState>();
  return {OutcomeSender(state), OutcomeReceiver(state)};
}

}  // namespace qm::google_login
