#pragma once
// The key vocabulary and the input sequences of the mouse and keyboard tools, as semantic events.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "gate/computer/platform.hpp"
#include "gate/computer/tool_error.hpp"

namespace qm::computer {

// One key of the vocabulary. key_code is the portable code (the macOS virtual key code of the same key);
// virtual_key and extended are what a Win32 layer injects.
struct KeySpec {
  std::array<std::string_view, 2> aliases;  // the second may be empty
  std::uint16_t virtual_key;
  std::uint16_t key_code;
  bool extended;
  VocabularyKey key;
};

std::span<const KeySpec> key_table();
const KeySpec* key_for_code(std::uint16_t key_code);

// Full lower case, then every " ", "-" and "_" removed (other white space stays).
std::string normalize_key_name(std::string_view name);
// The key code of a name after trimming and normalising, or none outside the vocabulary.
std::optional<std::uint16_t> parse_key_name(std::string_view name);

inline constexpr std::size_t typing_chunk_units = 20;

// Move, left down, left up (and down, up again for a double click), all at the point.
std::vector<InputEvent> click_sequence(ScreenPoint point, bool double_click);
// Move, then a vertical wheel when vertical ≠ 0 (positive = up), then a horizontal wheel when horizontal ≠ 0
// (positive = left).
std::vector<InputEvent> scroll_sequence(ScreenPoint point, std::int32_t vertical, std::int32_t horizontal);
// Down and up of each UTF-16 unit, 20 units per batch; a surrogate pair may straddle two batches.
std::vector<std::vector<InputEvent>> typing_batches(std::u16string_view units);
// [Ctrl down] key down, key up [Ctrl up].
std::vector<InputEvent> key_sequence(VocabularyKey key, bool command);

// The releases of every key, text unit and button that the events press and do not release again, the last
// pressed first.
std::vector<InputEvent> releases_of(std::span<const InputEvent> events);

// desktop_error naming the first character or key of the events that the desktop cannot type now; none when it
// can type them all. Nothing is injected.
std::optional<ToolError> refuse_untypable(DesktopPlatform& platform, std::span<const InputEvent> events);

// Where the keys of a batch go: the window that must hold the keyboard focus as they go out, and the checks that
// must pass right before each part of the batch is sent (an element of that window focused, no password field).
struct KeyboardTarget {
  WindowId window = 0;
  std::function<std::optional<ToolError>()> admit;
};

// Injects one batch in as few parts as the desktop can make ready at once. Each part is made ready first (its
// keys bound, the application settled), then the keyboard target's checks run, then the part goes out at once, so
// nothing that takes time comes between the checks and the keys. A refusal ends the batch with its error (the
// focus found elsewhere as the keys went out is focus_not_confirmed, another program holding the keyboard grabbed
// is keyboard_grabbed, another program holding the pointer grabbed as pointer events for `pointer_window` went out
// is pointer_grabbed, or pointer_button_held when a button held down on the pointing device is why, `stop` found
// asked before a part went out, or while the desktop waited to make it ready or to send it, is input_stopped); a
// desktop that took fewer events gives desktop_error naming the delivered and requested counts of the whole batch.
// Either way whatever the delivered events pressed has been released first.
std::expected<void, ToolError> send_inputs(DesktopPlatform& platform, std::span<const InputEvent> events,
                                           const KeyboardTarget* keys = nullptr, std::stop_token stop = {},
                                           std::optional<WindowId> pointer_window = std::nullopt);

}  // namespace qm::computer
