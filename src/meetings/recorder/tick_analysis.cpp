#include "meetings/recorder/tick_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qm::meetings {
namespace {

void append(std::vector<float>& to, std::span<const float> samples) { to.insert(to.end(), samples.begin(), samples.end()); }

}  // namespace

float level_dbfs(std::span<const float> samples) {
  if (samples.empty()) return kSilenceDbfs;
  double sum = 0.0;
  for (float x : samples) sum += static_cast<double>(x) * static_cast<double>(x);
  const auto rms = static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
  if (rms <= 1e-9f) return kSilenceDbfs;
  return 20.0f * std::log10(rms);
}

ChannelLabels channel_labels(UtteranceChannel channel) {
  switch (channel) {
    case UtteranceChannel::mic: return {"mic", "eu", false};
    case UtteranceChannel::system: return {"system", "remoto", false};
    case UtteranceChannel::mixed: return {"mixed", "incerto", true};
  }
  return {"mic", "eu", false};
}

UtteranceChannel decide_channel(const OpenUtterance& u) {
  if (u.ticks > 0 && static_cast<float>(u.both_ticks) / static_cast<float>(u.ticks) > kMixedRatio)
    return UtteranceChannel::mixed;
  if (u.mic_ticks < u.system_ticks) return UtteranceChannel::system;
  return UtteranceChannel::mic;
}

UtteranceTracker::UtteranceTracker() {
  constexpr std::size_t kRoomForTicks = 4 * kRecordingSampleRate;
  mic_.reserve(kMaxUtteranceSamples + kRoomForTicks);
  system_.reserve(kMaxUtteranceSamples + kRoomForTicks);
  partial_.reserve(kPartialSamples + kRoomForTicks);
}

void UtteranceTracker::start_call() {
  // clear() keeps the capacity: the next utterance writes into pages already there.
  if (std::exchange(partial_handed_out_, false)) partial_.clear();
  if (std::exchange(buffers_handed_out_, false)) {
    mic_.clear();
    system_.clear();
  }
}

TickOutcome UtteranceTracker::on_tick(std::uint64_t t_ms, std::uint64_t frames_after, std::span<const float> mic,
                                      std::span<const float> system) {
  start_call();
  TickOutcome out;
  out.mic_level = level_dbfs(mic);
  out.system_level = level_dbfs(system);
  const float loudest = std::max(out.mic_level, out.system_level);
  out.threshold = noise_floor_ ? *noise_floor_ + kFloorMarginDb : kStartThresholdDbfs;

  if (loudest > out.threshold) {
    out.speech = true;
    // The running text follows the common part of both sides; when only one side delivered anything (no
    // loopback at all, or one that sends nothing while silent) that side alone, so partials still flow.
    if (!mic.empty() && !system.empty()) {
      const std::size_t common = std::min(mic.size(), system.size());
      const std::size_t base = partial_.size();
      partial_.resize(base + common);
      for (std::size_t k = 0; k < common; ++k) partial_[base + k] = (mic[k] + system[k]) * 0.5f;
    } else {
      append(partial_, mic.empty() ? system : mic);
    }
    if (partial_.size() >= kPartialSamples) {
      out.partial = std::span<const float>(partial_);
      partial_handed_out_ = true;
    }

    append(mic_, mic);
    append(system_, system);
    if (!open_) open_ = OpenUtterance{t_ms, t_ms, 1, 0, 0, 0};
    else ++open_->ticks;
    open_->end_ms = t_ms + kTickMs;
    const bool mic_above = out.mic_level > out.threshold;
    const bool system_above = out.system_level > out.threshold;
    if (mic_above) ++open_->mic_ticks;
    if (system_above) ++open_->system_ticks;
    if (mic_above && system_above) ++open_->both_ticks;
    out.closed = apply_length_limit(t_ms, frames_after);
    return out;
  }

  // The pause after speech belongs to the utterance, so its last word is never cut short.
  if (open_) {
    append(mic_, mic);
    append(system_, system);
  }
  if (loudest > kSilenceDbfs) noise_floor_ = noise_floor_ ? std::min(loudest, *noise_floor_ + kFloorRiseDb) : loudest;
  if (open_) {
    // Written as a sum: a tick that delivered less than 500 ms can start before the utterance's nominal end.
    if (t_ms >= open_->end_ms + kHangoverMs) out.closed = close(open_->start_ms, open_->end_ms);
    else out.closed = apply_length_limit(t_ms, frames_after);
  }
  return out;
}

std::optional<ClosedUtterance> UtteranceTracker::apply_length_limit(std::uint64_t t_ms, std::uint64_t frames_after) {
  // Either side bounds the utterance: a far side talking while the microphone is silent or absent must not grow
  // its buffer without end.
  const std::size_t longest = std::max(mic_.size(), system_.size());
  if (longest <= kMaxUtteranceSamples) return std::nullopt;
  const std::uint64_t first_frame = frames_after > longest ? frames_after - longest : 0;
  return close(std::min(t_ms, frames_to_ms(first_frame)), t_ms + kTickMs);
}

ClosedUtterance UtteranceTracker::close(std::uint64_t start_ms, std::uint64_t end_ms) {
  ClosedUtterance closed{start_ms, end_ms, decide_channel(*open_), mic_, system_};
  buffers_handed_out_ = true;
  // A partial due on this same tick is still transcribed; the next utterance starts counting from nothing.
  if (!partial_handed_out_) partial_.clear();
  open_.reset();
  return closed;
}

void UtteranceTracker::append_final(std::span<const float> mic, std::span<const float> system) {
  start_call();
  append(mic_, mic);
  append(system_, system);
}

std::optional<ClosedUtterance> UtteranceTracker::close_open() {
  start_call();
  if (!open_) return std::nullopt;
  return close(open_->start_ms, open_->end_ms);
}

}  // namespace qm::meetings
