#pragma once
// The payloads of the "computer-channel" event: {"detail": {...}, "status": ...}, keys in byte order; and what
// decides whether a status reaches the pages at all.
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/event_sink.hpp"
#include "common/json_text.hpp"

namespace qm::computer::channel {

inline constexpr std::string_view kChannelEvent = "computer-channel";
inline constexpr std::uint16_t kSupersededCloseCode = 4001;

OrderedJson open_status();
OrderedJson closed_status(std::string_view reason);
// For a Close frame from the service: 4001 is "superseded"; any other code, or none, is "closed".
OrderedJson close_frame_status(std::optional<std::uint16_t> code);

// Takes the generation of a new start (superseding every earlier channel) and makes it the latest start.
std::uint64_t take_start_generation();

// Emits the status of the channel of that generation to every window, unless a later start has been taken: the
// pages act on the statuses of the channel they started last, and one of a channel already replaced (a slow
// attempt that fails after the newer channel opened, say) would have them restart the healthy one. A status goes
// out either before the later start took its generation or not at all.
void emit_channel_status(app::EventSink& events, std::uint64_t generation, const OrderedJson& status) noexcept;

}  // namespace qm::computer::channel
