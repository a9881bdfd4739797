#pragma once
// The process-wide channel generation. Each start and each stop adds one; a running channel compares its own
// generation with this counter and ends quietly as soon as they differ.
#include <atomic>
#include <cstdint>

namespace qm::computer {

inline std::atomic<std::uint64_t> channel_generation{0};

inline std::uint64_t next_channel_generation() {
  return channel_generation.fetch_add(1, std::memory_order_seq_cst) + 1;
}

}  // namespace qm::computer
