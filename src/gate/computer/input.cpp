#include "gate/computer/input.hpp"

#include <algorithm>

#include "common/utf8.hpp"
#include "gate/computer/messages.hpp"
#include "gate/computer/platform_messages.hpp"
#include "gate/computer/text_rules.hpp"

namespace qm::computer {
namespace {

constexpr std::array<KeySpec, 12> keys = {{
    {{"a", ""}, 0x41, 0, false, VocabularyKey::a},
    {{"c", ""}, 0x43, 8, false, VocabularyKey::c},
    {{"v", ""}, 0x56, 9, false, VocabularyKey::v},
    {{"x", ""}, 0x58, 7, false, VocabularyKey::x},
    {{"z", ""}, 0x5A, 6, false, VocabularyKey::z},
    {{"return", "enter"}, 0x0D, 36, false, VocabularyKey::return_key},
    {{"tab", ""}, 0x09, 48, false, VocabularyKey::tab},
    {{"escape", "esc"}, 0x1B, 53, false, VocabularyKey::escape},
    {{"up", "arrowup"}, 0x26, 126, true, VocabularyKey::up},
    {{"down", "arrowdown"}, 0x28, 125, true, VocabularyKey::down},
    {{"left", "arrowleft"}, 0x25, 123, true, VocabularyKey::left},
    {{"right", "arrowright"}, 0x27, 124, true, VocabularyKey::right},
}};

InputEvent pointer(InputEvent::Kind kind, ScreenPoint point) {
  InputEvent event;
  event.kind = kind;
  event.point = point;
  return event;
}

InputEvent key_event(InputEvent::Kind kind, VocabularyKey key) {
  InputEvent event;
  event.kind = kind;
  event.key = key;
  return event;
}

bool is_press(InputEvent::Kind kind) {
  return kind == InputEvent::Kind::left_down || kind == InputEvent::Kind::key_down ||
         kind == InputEvent::Kind::text_unit_down;
}

InputEvent release_of(const InputEvent& press) {
  InputEvent release = press;
  switch (press.kind) {
    case InputEvent::Kind::left_down: release.kind = InputEvent::Kind::left_up; break;
    case InputEvent::Kind::key_down: release.kind = InputEvent::Kind::key_up; break;
    case InputEvent::Kind::text_unit_down: release.kind = InputEvent::Kind::text_unit_up; break;
    default: break;
  }
  return release;
}

// The event lets go of the press: the same key or text unit; for the button, a release wherever the pointer is.
bool lets_go(const InputEvent& event, const InputEvent& press) {
  if (event.kind != release_of(press).kind) return false;
  return press.kind == InputEvent::Kind::left_down || (event.key == press.key && event.unit == press.unit);
}

}  // namespace

std::span<const KeySpec> key_table() { return keys; }

const KeySpec* key_for_code(std::uint16_t key_code) {
  for (const KeySpec& spec : keys) {
    if (spec.key_code == key_code) return &spec;
  }
  return nullptr;
}

std::string normalize_key_name(std::string_view name) {
  std::string lowered = lower_case_full(name);
  std::string out;
  out.reserve(lowered.size());
  for (char c : lowered) {
    if (c != ' ' && c != '-' && c != '_') out.push_back(c);
  }
  return out;
}

std::optional<std::uint16_t> parse_key_name(std::string_view name) {
  const std::string normalized = normalize_key_name(utf8::trim_white_space(name));
  if (normalized.empty()) return std::nullopt;
  for (const KeySpec& spec : keys) {
    for (std::string_view alias : spec.aliases) {
      if (!alias.empty() && alias == normalized) return spec.key_code;
    }
  }
  return std::nullopt;
}

std::vector<InputEvent> click_sequence(ScreenPoint point, bool double_click) {
  std::vector<InputEvent> events = {pointer(InputEvent::Kind::pointer_move, point),
                                    pointer(InputEvent::Kind::left_down, point),
                                    pointer(InputEvent::Kind::left_up, point)};
  if (double_click) {
    events.push_back(pointer(InputEvent::Kind::left_down, point));
    events.push_back(pointer(InputEvent::Kind::left_up, point));
  }
  return events;
}

std::vector<InputEvent> scroll_sequence(ScreenPoint point, std::int32_t vertical, std::int32_t horizontal) {
  std::vector<InputEvent> events = {pointer(InputEvent::Kind::pointer_move, point)};
  if (vertical != 0) {
    events.push_back(pointer(InputEvent::Kind::wheel_vertical, point));
    events.back().lines = vertical;
  }
  if (horizontal != 0) {
    events.push_back(pointer(InputEvent::Kind::wheel_horizontal, point));
    events.back().lines = horizontal;
  }
  return events;
}

std::vector<std::vector<InputEvent>> typing_batches(std::u16string_view units) {
  std::vector<std::vector<InputEvent>> batches;
  for (std::size_t start = 0; start < units.size(); start += typing_chunk_units) {
    std::vector<InputEvent>& batch = batches.emplace_back();
    const std::size_t end = std::min(units.size(), start + typing_chunk_units);
    batch.reserve((end - start) * 2);
    for (std::size_t i = start; i < end; ++i) {
      InputEvent down;
      down.kind = InputEvent::Kind::text_unit_down;
      down.unit = units[i];
      InputEvent up = down;
      up.kind = InputEvent::Kind::text_unit_up;
      batch.push_back(down);
      batch.push_back(up);
    }
  }
  return batches;
}

std::vector<InputEvent> key_sequence(VocabularyKey key, bool command) {
  std::vector<InputEvent> events;
  if (command) events.push_back(key_event(InputEvent::Kind::key_down, VocabularyKey::control));
  events.push_back(key_event(InputEvent::Kind::key_down, key));
  events.push_back(key_event(InputEvent::Kind::key_up, key));
  if (command) events.push_back(key_event(InputEvent::Kind::key_up, VocabularyKey::control));
  return events;
}

std::vector<InputEvent> releases_of(std::span<const InputEvent> events) {
  std::vector<InputEvent> held;
  for (const InputEvent& event : events) {
    if (is_press(event.kind)) {
      held.push_back(event);
      continue;
    }
    // A release lets go of the latest matching press.
    auto press = std::find_if(held.rbegin(), held.rend(), [&](const InputEvent& down) { return lets_go(event, down); });
    if (press != held.rend()) held.erase(std::next(press).base());
  }
  std::vector<InputEvent> releases;
  releases.reserve(held.size());
  for (auto press = held.rbegin(); press != held.rend(); ++press) releases.push_back(release_of(*press));
  return releases;
}

std::optional<ToolError> refuse_untypable(DesktopPlatform& platform, std::span<const InputEvent> events) {
  const std::optional<Untypable> missing = platform.untypable(events);
  if (!missing) return std::nullopt;
  std::string name;
  if (missing->character) {
    utf8::append(name, *missing->character);
  } else if (missing->key == VocabularyKey::control) {
    name = "ctrl";
  } else {
    for (const KeySpec& spec : keys) {
      if (spec.key == missing->key) name = spec.aliases[0];
    }
  }
  return new_tool_error_formatted(ErrorCode::desktop_error, fill(msg::no_keycode_left, {name}));
}

std::expected<void, ToolError> send_inputs(DesktopPlatform& platform, std::span<const InputEvent> events,
                                           const KeyboardTarget* keys, std::stop_token stop,
                                           std::optional<WindowId> pointer_window) {
  std::size_t delivered = 0;
  std::optional<ToolError> refusal;
  while (delivered < events.size()) {
    const std::span<const InputEvent> rest = events.subspan(delivered);
    const std::size_t ready = std::min(platform.ready_input(rest, stop), rest.size());
    if (ready > 0 && keys) refusal = keys->admit();
    // Looked at once the part is ready and checked, which may have taken a while (a stop also ends a wait in making
    // it ready, with nothing made ready); the desktop looks again right before the part goes out.
    if (stop.stop_requested()) refusal = input_stopped_error();
    if (refusal || ready == 0) break;
    const InputDelivery sent =
        platform.inject(rest.first(ready), keys ? std::optional<WindowId>(keys->window) : std::nullopt, stop);
    switch (sent.held_back) {
      case HeldBack::no: break;
      case HeldBack::focus_elsewhere:
        if (keys) refusal = focus_not_confirmed_error(keys->window);
        break;
      case HeldBack::keyboard_grabbed:
        if (keys) refusal = keyboard_grabbed_error(keys->window);
        break;
      case HeldBack::pointer_grabbed:
        if (pointer_window) refusal = pointer_grabbed_error(*pointer_window);
        break;
      case HeldBack::pointer_button_held:
        if (pointer_window) refusal = pointer_button_held_error(*pointer_window);
        break;
      case HeldBack::stopped: refusal = input_stopped_error(); break;
    }
    if (refusal) break;
    delivered += std::min(sent.delivered, ready);
    if (sent.delivered < ready) break;
  }
  if (delivered == events.size()) return {};
  // A key or button left down would act on everything the user does next (a held Ctrl turns typing into
  // shortcuts): what the delivered part pressed is let go before the batch is reported failed, wherever the focus,
  // and whatever stopped it.
  if (auto held = releases_of(events.first(delivered)); !held.empty()) platform.inject(held, std::nullopt, {});
  if (refusal) return std::unexpected(std::move(*refusal));
  return std::unexpected(new_tool_error_formatted(
      ErrorCode::desktop_error,
      fill(platform_messages().injected_partially, {uint_text(delivered), uint_text(events.size())})));
}

}  // namespace qm::computer
