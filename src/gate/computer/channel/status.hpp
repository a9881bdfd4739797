#pragma once
// The payloads of the "computer-channel" event: {"detail": {...}, "generation": n, "status": ...}, keys in byte
// order. The generation is the one the channel's start took, so a page can tell the statuses of the channel it
// started last from those of older channels that are still winding down.
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/json_text.hpp"

namespace qm::shell {
class AppHandle;
}

namespace qm::computer::channel {

inline constexpr std::string_view kChannelEvent = "computer-channel";
inline constexpr std::uint16_t kSupersededCloseCode = 4001;

OrderedJson open_status(std::uint64_t generation);
OrderedJson closed_status(std::uint64_t generation, std::string_view reason);
// For a Close frame from the service: 4001 is "superseded"; any other code, or none, is "closed".
OrderedJson close_frame_status(std::uint64_t generation, std::optional<std::uint16_t> code);

// Emits to every window; a failure to emit is ignored, the channel carries on as if it had gone out.
void emit_channel_status(shell::AppHandle& app, const OrderedJson& status) noexcept;

}  // namespace qm::computer::channel
