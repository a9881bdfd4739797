#include "common/transfer_pace.hpp"

#include <algorithm>
#include <limits>

namespace qm {

TransferPace::TransferPace(const HttpRateFloor& floor, std::optional<std::uint64_t> expected,
                           Clock::time_point start, std::optional<std::uint64_t> declared_cap)
    : floor_(floor),
      expected_(expected),
      declared_cap_(declared_cap),
      start_(start),
      step_(std::max<Clock::duration>(floor.window / 16, std::chrono::milliseconds(1))) {
  marks_.push_back(Mark{start, 0, 0});
}

std::chrono::milliseconds TransferPace::allowed(std::uint64_t body_length) const {
  using Ms = std::chrono::milliseconds;
  constexpr long double kLongest = static_cast<long double>(std::numeric_limits<Ms::rep>::max() / 2);
  if (floor_.whole_bytes == 0) return Ms(std::numeric_limits<Ms::rep>::max() / 2);
  const long double share = static_cast<long double>(body_length) * static_cast<long double>(floor_.whole_time.count()) /
                            static_cast<long double>(floor_.whole_bytes);
  return Ms(static_cast<Ms::rep>(std::min(kLongest, static_cast<long double>(floor_.window.count()) + share)));
}

TransferPace::Verdict TransferPace::look(Clock::time_point now, std::uint64_t bytes, std::uint64_t body_bytes,
                                         std::optional<std::uint64_t> body_length) {
  if (now - marks_.back().at >= step_) marks_.push_back(Mark{now, bytes, body_bytes});
  if (now - start_ >= floor_.window) {
    // The newest mark a whole window back is where the span ends that is measured; older ones are not needed again.
    const auto span_start = now - floor_.window;
    while (marks_.size() > 1 && marks_[1].at <= span_start) marks_.pop_front();
    const Mark& from = marks_.front();
    std::uint64_t due = floor_.bytes;
    if (body_length) due = std::min(due, *body_length - std::min(*body_length, from.body_bytes));
    if (bytes - from.bytes < due) return Verdict::slow;
  }
  std::optional<std::uint64_t> declared = body_length;
  if (declared && declared_cap_) declared = std::min(*declared, *declared_cap_);
  std::uint64_t length = std::max(expected_.value_or(declared.value_or(0)), body_bytes);
  // Nor by sending more than it declared, or without declaring anything: what it brings stretches the bound no
  // further than the cap either.
  if (!expected_ && declared_cap_) length = std::min(length, *declared_cap_);
  // In milliseconds, the bound's own unit: the longest bound in the clock's finer one would not fit its integer.
  if (std::chrono::duration_cast<std::chrono::milliseconds>(now - start_) > allowed(length)) return Verdict::too_long;
  return Verdict::going;
}

}  // namespace qm
