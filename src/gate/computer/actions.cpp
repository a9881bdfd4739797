// The eight tools that work on one granted window or act on the desktop: find_element, the mouse and keyboard
// tools in their two lanes (element reference or point of a pixel frame), window.focus and application.open.
// Every check runs before the first event is injected, window raised or program started.
#include <cmath>
#include <unordered_set>

#include "common/utf8.hpp"
#include "gate/computer/executor.hpp"
#include "gate/computer/input.hpp"
#include "gate/computer/messages.hpp"
#include "gate/computer/platform_messages.hpp"
#include "gate/computer/roles.hpp"
#include "gate/computer/text_rules.hpp"
#include "gate/computer/tool_args.hpp"

namespace qm::computer {
namespace {

ToolError credential_error(std::string_view role) {
  return new_tool_error_formatted(ErrorCode::credential_field, fill(msg::credential_field, {role}));
}

struct ScrollLines {
  std::int32_t vertical = 0;
  std::int32_t horizontal = 0;
};

// Direction defaults to down and amount to 3; the amount is judged before the direction.
std::expected<ScrollLines, ToolError> parse_scroll_args(const Json& args) {
  std::string_view direction = as_string(find_arg(args, "direction")).value_or("down");
  std::int64_t amount = 3;
  if (const Json* given = find_arg(args, "amount")) {
    auto number = as_int64(given);
    if (!number) return std::unexpected(new_tool_error(ErrorCode::invalid_arguments, msg::scroll_amount_type));
    if (*number < 1 || *number > 50) {
      return std::unexpected(
          new_tool_error_formatted(ErrorCode::invalid_arguments, fill(msg::scroll_amount_range, {int_text(*number)})));
    }
    amount = *number;
  }
  const auto lines = static_cast<std::int32_t>(amount);
  if (direction == "up") return ScrollLines{lines, 0};
  if (direction == "down") return ScrollLines{-lines, 0};
  if (direction == "left") return ScrollLines{0, lines};
  if (direction == "right") return ScrollLines{0, -lines};
  return std::unexpected(
      new_tool_error_formatted(ErrorCode::invalid_arguments, fill(msg::scroll_direction, {direction})));
}

bool all_zero(const Bounds& bounds) {
  return bounds.x == 0 && bounds.y == 0 && bounds.width == 0 && bounds.height == 0;
}

// The pixel the desktop will act on for a point, as the platform rounds it.
bool rect_holds(const ScreenRect& rect, ScreenPoint point) {
  const double x = std::round(point.x);
  const double y = std::round(point.y);
  return x >= static_cast<double>(rect.x) && x < static_cast<double>(rect.x + rect.width) &&
         y >= static_cast<double>(rect.y) && y < static_cast<double>(rect.y + rect.height);
}

// Releases the element under a point whatever way the coordinate lane leaves.
class PointElementRelease {
 public:
  PointElementRelease(ElementRegistry& registry, RegistryId id) : registry_(registry), id_(id) {}
  ~PointElementRelease() { registry_.release_elements(std::span<const RegistryId>(&id_, 1)); }
  PointElementRelease(const PointElementRelease&) = delete;
  PointElementRelease& operator=(const PointElementRelease&) = delete;

 private:
  ElementRegistry& registry_;
  RegistryId id_;
};

}  // namespace

ToolResult ComputerExecutor::run_action(std::string_view tool, const Json& args) {
  if (tool == "find_element") return find_element(args);
  if (tool == "window.focus") return focus_window_tool(args);
  if (tool == "application.open") return open_application_tool(args);
  if (tool == "mouse.move" || tool == "mouse.click" || tool == "mouse.scroll" || tool == "keyboard.type" ||
      tool == "keyboard.key") {
    const bool coordinates = has_arg(args, "x") || has_arg(args, "y") || has_arg(args, "point");
    if (!coordinates) return element_lane(tool, args);
    if (tool == "mouse.move" || tool == "keyboard.key") {
      return std::unexpected(
          new_tool_error_formatted(ErrorCode::invalid_arguments, fill(msg::coordinates_not_accepted, {tool})));
    }
    return coordinate_lane(tool, args);
  }
  return std::unexpected(unknown_tool_error(tool));
}

// ---- find_element ----

ToolResult ComputerExecutor::find_element(const Json& args) {
  auto window = require_int_arg(args, "window_id");
  if (!window) return std::unexpected(std::move(window.error()));
  auto query = non_blank_string_arg(args, "query");
  if (!query) return std::unexpected(new_tool_error(ErrorCode::invalid_arguments, msg::find_query));
  auto record = check_window_scope(*window, ScopeMode::use, window_not_accessible_error);
  if (!record) return std::unexpected(std::move(record.error()));
  if (auto pid = window_owner_pid(**record); !pid) return std::unexpected(std::move(pid.error()));
  auto records = walk_element_tree(platform_, registry_, pinned_window(*window), walk_node_limit);
  // Until the walk and the reading of the rectangles have succeeded the earlier references stay usable.
  if (!records) return std::unexpected(std::move(records.error()));

  const std::string folded = fold_search_text(utf8::trim_white_space(*query));
  std::vector<ElementRecord*> chosen;
  bool truncated = false;
  for (ElementRecord& element : *records) {
    if (!element_matches_query(element, folded)) continue;
    if (chosen.size() == max_refs_per_find) {
      truncated = true;
      break;
    }
    chosen.push_back(&element);
  }
  std::vector<ElementHandle> handed_out;
  handed_out.reserve(chosen.size());
  for (const ElementRecord* element : chosen) handed_out.push_back(element->element);
  auto bounds = element_bounds(platform_, handed_out);
  if (!bounds) {
    std::vector<RegistryId> walked;
    walked.reserve(records->size());
    for (const ElementRecord& element : *records) walked.push_back(element.registry_id);
    registry_.release_elements(walked);
    return std::unexpected(std::move(bounds.error()));
  }
  drain_and_release_refs();

  Json refs = Json::array();
  std::unordered_set<RegistryId> kept;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    ElementRecord& element = *chosen[i];
    element.bounds = (*bounds)[i];
    const std::uint64_t number = next_ref_++;
    element_refs_[number] =
        ElementRef{element.role, *window, element.registry_id, element.bounds, element.password};
    kept.insert(element.registry_id);
    Json ref = Json::object();
    ref["bounds"] = bounds_json(element.bounds);
    ref["description"] = element.description ? Json(*element.description) : Json(nullptr);
    ref["element_ref"] = number;
    ref["role"] = element.role;
    ref["title"] = element.title ? Json(*element.title) : Json(nullptr);
    refs.push_back(std::move(ref));
  }
  std::vector<RegistryId> unreferenced;
  for (const ElementRecord& element : *records) {
    if (!kept.contains(element.registry_id)) unreferenced.push_back(element.registry_id);
  }
  registry_.release_elements(unreferenced);

  Json answer = Json::object();
  answer["count"] = static_cast<std::uint64_t>(kept.size());
  answer["note"] = std::string(msg::find_note);
  answer["query"] = *query;
  answer["refs"] = std::move(refs);
  answer["truncated"] = truncated;
  answer["window_id"] = *window;
  return answer;
}

// ---- Element lane ----

ToolResult ComputerExecutor::element_lane(std::string_view tool, const Json& args) {
  auto number = require_int_arg(args, "element_ref");
  if (!number) return std::unexpected(std::move(number.error()));
  auto found = *number < 0 ? element_refs_.end() : element_refs_.find(static_cast<std::uint64_t>(*number));
  if (found == element_refs_.end()) return std::unexpected(unknown_ref_error(*number));
  const ElementRef ref = found->second;
  if (!session_) {
    return std::unexpected(new_tool_error_formatted(
        ErrorCode::forbidden_target, fill(msg::ref_no_session, {int_text(*number), int_text(ref.window_id)})));
  }
  if (!session_->windows.contains(ref.window_id)) {
    return std::unexpected(new_tool_error_formatted(
        ErrorCode::forbidden_target, fill(msg::ref_window_not_granted, {int_text(*number), int_text(ref.window_id)})));
  }
  // The reference's element belonged to the granted window, which has closed since.
  if (pinned_window_replaced(platform_, pinned_window(ref.window_id))) return std::unexpected(element_gone_error());
  ActionTarget target{ref.bounds, ref.registry_id, ref.window_id};

  const bool pointer = tool.starts_with("mouse.");
  if ((tool == "mouse.click" || tool == "keyboard.key" || tool == "keyboard.type") && ref.credential) {
    return std::unexpected(credential_error(ref.role));
  }

  bool stale_centre = false;
  if (pointer) {
    if (auto live = element_live_rect(platform_, registry_, target.registry_id)) {
      target.bounds = *live;
    } else if (all_zero(target.bounds)) {
      return std::unexpected(new_tool_error_formatted(
          ErrorCode::target_gone, fill(msg::element_frame_missing, {int_text(target.window_id)})));
    } else {
      stale_centre = true;
    }
  }

  std::expected<FocusSnapshot, ToolError> done;
  if (pointer) {
    const ScreenPoint centre{target.bounds.x + target.bounds.width * 0.5, target.bounds.y + target.bounds.height * 0.5};
    std::vector<InputEvent> events;
    if (tool == "mouse.move") {
      InputEvent move;
      move.point = centre;
      events.push_back(move);
    } else if (tool == "mouse.click") {
      events = click_sequence(centre, flag_arg(args, "double"));
    } else {
      auto lines = parse_scroll_args(args);
      if (!lines) return std::unexpected(std::move(lines.error()));
      events = scroll_sequence(centre, lines->vertical, lines->horizontal);
    }
    if (auto refusal = check_pointer_target(target.window_id, centre, stale_centre)) {
      return std::unexpected(std::move(*refusal));
    }
    done = pointer_action(target.window_id, events);
  } else if (tool == "keyboard.key") {
    auto key = non_blank_string_arg(args, "key");
    if (!key) return std::unexpected(new_tool_error(ErrorCode::invalid_arguments, msg::key_required));
    auto code = parse_key_name(*key);
    if (!code) return std::unexpected(key_rejected_error(*key));
    done = press_key(target, *code, flag_arg(args, "command"));
  } else {
    auto text = text_arg(args);
    if (!text) return std::unexpected(std::move(text.error()));
    done = type_text(target, *text);
  }
  if (!done) return std::unexpected(std::move(done.error()));
  return action_result(tool, args, *done);
}

// ---- Coordinate lane ----

ToolResult ComputerExecutor::coordinate_lane(std::string_view tool, const Json& args) {
  auto window_arg = require_int_arg(args, "window_id");
  if (!window_arg) return std::unexpected(new_tool_error(ErrorCode::invalid_arguments, msg::coordinate_window_id));
  const WindowId window = *window_arg;
  auto x = coordinate_arg(args, "x");
  if (!x) return std::unexpected(std::move(x.error()));
  auto y = coordinate_arg(args, "y");
  if (!y) return std::unexpected(std::move(y.error()));
  if (has_arg(args, "element_ref")) return std::unexpected(new_tool_error(ErrorCode::invalid_arguments, msg::choose_one_lane));
  auto record = check_window_scope(window, ScopeMode::use, window_closed_error);
  if (!record) return std::unexpected(std::move(record.error()));
  if (!last_frame_ || last_frame_->window_id != window) return std::unexpected(unresolved_point_error(*x, *y, window));
  const PixelFrame frame = *last_frame_;
  if (all_zero(frame.bounds) || frame.image_width == 0 || frame.image_height == 0) {
    return std::unexpected(new_tool_error_formatted(ErrorCode::target_gone, fill(msg::frame_zero, {int_text(window)})));
  }
  if (auto pid = window_owner_pid(**record); !pid) return std::unexpected(std::move(pid.error()));
  auto live = live_window_rect(platform_, pinned_window(window));
  if (!live) return std::unexpected(std::move(live.error()));
  const Bounds& f = frame.bounds;
  if (std::fabs(live->x - f.x) > 1.0 || std::fabs(live->y - f.y) > 1.0 || std::fabs(live->width - f.width) > 1.0 ||
      std::fabs(live->height - f.height) > 1.0) {
    return std::unexpected(new_tool_error_formatted(
        ErrorCode::target_gone,
        fill(msg::window_drifted, {int_text(window), float_text(f.x), float_text(f.y), float_text(f.width),
                                   float_text(f.height), float_text(live->x), float_text(live->y),
                                   float_text(live->width), float_text(live->height)})));
  }
  if (*x < 0 || *y < 0 || *x > frame.image_width || *y > frame.image_height) {
    return std::unexpected(new_tool_error_formatted(
        ErrorCode::outside_scope, fill(msg::point_outside_frame, {float_text(*x), float_text(*y), int_text(window),
                                                                   uint_text(frame.image_width),
                                                                   uint_text(frame.image_height)})));
  }
  ScreenPoint point{f.x + f.width * (*x / frame.image_width), f.y + f.height * (*y / frame.image_height)};
  // The far edge of the image maps onto the first pixel beyond the window; it acts on the last one inside.
  point.x = std::min(point.x, std::max(f.x, f.x + f.width - 1));
  point.y = std::min(point.y, std::max(f.y, f.y + f.height - 1));

  if (auto refusal = check_pointer_target(window, point, false)) return std::unexpected(std::move(*refusal));
  auto element = element_at_point(platform_, registry_, point.x, point.y);
  if (!element) return std::unexpected(std::move(element.error()));
  PointElementRelease release(registry_, element->registry_id);
  if (element->password || element->role == secure_text_field_role) {
    return std::unexpected(credential_error(element->role));
  }

  std::expected<FocusSnapshot, ToolError> done;
  if (tool == "mouse.click") {
    done = pointer_action(window, click_sequence(point, flag_arg(args, "double")));
  } else if (tool == "mouse.scroll") {
    auto lines = parse_scroll_args(args);
    if (!lines) return std::unexpected(std::move(lines.error()));
    done = pointer_action(window, scroll_sequence(point, lines->vertical, lines->horizontal));
  } else {
    auto text = text_arg(args);
    if (!text) return std::unexpected(std::move(text.error()));
    done = type_text(ActionTarget{Bounds{point.x, point.y, 0, 0}, element->registry_id, window}, *text);
  }
  if (!done) return std::unexpected(std::move(done.error()));
  return action_result(tool, args, *done);
}

// ---- window.focus and application.open ----

ToolResult ComputerExecutor::focus_window_tool(const Json& args) {
  auto window = require_int_arg(args, "window_id");
  if (!window) return std::unexpected(std::move(window.error()));
  auto record = check_window_scope(*window, ScopeMode::use, focus_window_closed_error);
  if (!record) return std::unexpected(std::move(record.error()));
  if (auto pid = window_owner_pid(**record); !pid) return std::unexpected(std::move(pid.error()));
  auto live = live_pinned_window(platform_, pinned_window(*window));
  if (!live) return std::unexpected(focus_window_closed_error(*window));
  if (auto refusal = refuse_foreign(platform_, *live)) return std::unexpected(std::move(*refusal));
  platform_.activate_window(*window, input_stop_.get_token());
  if (input_stop_.stop_requested()) return std::unexpected(input_stopped_error());
  if (platform_.active_window() != std::optional<WindowId>(*window)) {
    return std::unexpected(new_tool_error_formatted(
        ErrorCode::target_gone, fill(platform_messages().foreground_refused, {int_text(*window)})));
  }
  FocusSnapshot snapshot = focus_snapshot(platform_, registry_, false, std::nullopt, granted_windows());
  Json answer = Json::object();
  answer["raised"] = true;
  answer["window_id"] = *window;
  focus_snapshot_json(answer, snapshot);
  return answer;
}

ToolResult ComputerExecutor::open_application_tool(const Json& args) {
  auto bundle_id = non_blank_string_arg(args, "bundle_id");
  if (!bundle_id) return std::unexpected(new_tool_error(ErrorCode::invalid_arguments, msg::open_bundle_id));
  const std::string path(utf8::trim_white_space(*bundle_id));
  bool owns_granted_window = false;
  if (session_) {
    for (const auto& [id, pinned] : session_->windows) {
      auto listed = listed_windows_.find(id);
      if (listed != listed_windows_.end() && same_window(pinned, listed->second.identity) &&
          listed->second.bundle_id == path) {
        owns_granted_window = true;
        break;
      }
    }
  }
  if (!owns_granted_window) {
    return std::unexpected(
        new_tool_error_formatted(ErrorCode::outside_scope, fill(msg::app_outside_scope, {*bundle_id})));
  }
  if (auto opened = open_application(platform_, path); !opened) return std::unexpected(std::move(opened.error()));
  Json answer = Json::object();
  answer["bundle_id"] = path;
  answer["status"] = "opened";
  return answer;
}

// ---- Safety checks and input ----

std::optional<ToolError> ComputerExecutor::check_pointer_target(WindowId window, ScreenPoint point,
                                                                 bool stale_centre) {
  // None when the granted window closed or another window has taken its id.
  const auto live = live_pinned_window(platform_, pinned_window(window));
  if (live) {
    if (auto refusal = refuse_foreign(platform_, *live)) return refusal;
  }
  if (stale_centre) {
    // The element gave no frame now; its find-time centre is trusted only while it still lies on the window.
    if (!live || !live->rect || !rect_holds(*live->rect, point)) {
      return new_tool_error_formatted(ErrorCode::target_gone, fill(msg::stale_centre_outside, {float_text(point.x),
                                                                                               float_text(point.y),
                                                                                               int_text(window)}));
    }
  }
  // Pointer input lands on whatever is on top at the point, which must be the granted window itself.
  if (!live || platform_.window_at_point(point) != std::optional<WindowId>(window)) {
    return new_tool_error_formatted(ErrorCode::target_gone, fill(msg::point_not_on_window, {float_text(point.x),
                                                                                            float_text(point.y),
                                                                                            int_text(window)}));
  }
  return std::nullopt;
}

std::optional<ToolError> ComputerExecutor::confirm_keyboard_target(WindowId window, RegistryId element) {
  // Raising and focusing are input too: a call stopped between its parts brings no window forward.
  if (input_stop_.stop_requested()) return input_stopped_error();
  // A window that closed, or another one that has taken the granted one's id, is neither raised nor given the focus.
  const auto live = live_pinned_window(platform_, pinned_window(window));
  if (!live) return focus_not_confirmed_error(window);
  if (auto refusal = refuse_foreign(platform_, *live)) return refusal;
  platform_.activate_window(window, input_stop_.get_token());
  const ElementHandle target = registry_.registered_element(element);
  if (target && !input_stop_.stop_requested()) platform_.focus_element(target, input_stop_.get_token());
  if (input_stop_.stop_requested()) return input_stopped_error();
  return check_keyboard_focus(window);
}

std::optional<ToolError> ComputerExecutor::check_keyboard_focus(WindowId window) {
  // A program holding the keyboard grabbed is what keeps the keys from the window then, whatever the focus reads.
  auto not_confirmed = [&] {
    return platform_.keyboard_grabbed_elsewhere() ? keyboard_grabbed_error(window) : focus_not_confirmed_error(window);
  };
  if (platform_.active_window() != std::optional<WindowId>(window)) return not_confirmed();
  if (!live_pinned_window(platform_, pinned_window(window))) return not_confirmed();
  if (!platform_.accessibility_ready()) return not_confirmed();
  auto focused = platform_.focused_element();
  if (!focused || !*focused) return not_confirmed();
  if (platform_.element_window(*focused) != std::optional<WindowId>(window)) return not_confirmed();
  auto password = platform_.is_password(*focused);
  if (!password) return not_confirmed();
  if (*password) return credential_error(secure_text_field_role);
  return std::nullopt;
}

std::expected<FocusSnapshot, ToolError> ComputerExecutor::pointer_action(WindowId window,
                                                                         const std::vector<InputEvent>& events) {
  const ScreenRect screen = platform_.virtual_screen();
  if (screen.width < 2 || screen.height < 2) {
    return std::unexpected(new_tool_error(ErrorCode::desktop_error, platform_messages().no_virtual_desktop_input));
  }
  if (auto sent = send_inputs(platform_, events, nullptr, input_stop_.get_token(), window); !sent)
    return std::unexpected(std::move(sent.error()));
  // The action is done once the click has reached the window: what comes next (keys for another window, the focus
  // given to one) must not be overtaken by what the click does when the window manager lets it through late. A
  // stop ends that wait, and the action with it.
  platform_.await_pointer_input_delivered(input_stop_.get_token());
  if (input_stop_.stop_requested()) return std::unexpected(input_stopped_error());
  return focus_snapshot(platform_, registry_, false, std::nullopt, granted_windows());
}

std::expected<FocusSnapshot, ToolError> ComputerExecutor::type_text(const ActionTarget& target,
                                                                    const std::string& text) {
  const std::vector<std::vector<InputEvent>> batches = typing_batches(utf8::to_utf16(text));
  // A text is typed whole or not at all for want of a key: every character is looked at before the first goes out.
  std::vector<InputEvent> all;
  for (const std::vector<InputEvent>& batch : batches) all.insert(all.end(), batch.begin(), batch.end());
  if (auto refusal = refuse_untypable(platform_, all)) return std::unexpected(std::move(*refusal));
  if (auto refusal = confirm_keyboard_target(target.window_id, target.registry_id)) {
    return std::unexpected(std::move(*refusal));
  }
  const KeyboardTarget keys = keyboard_target(target.window_id);
  for (const std::vector<InputEvent>& batch : batches) {
    // A failing batch ends the typing; what was sent before it stays typed.
    if (auto sent = send_inputs(platform_, batch, &keys, input_stop_.get_token()); !sent)
      return std::unexpected(std::move(sent.error()));
  }
  return focus_snapshot(platform_, registry_, true, target.registry_id, granted_windows());
}

std::expected<FocusSnapshot, ToolError> ComputerExecutor::press_key(const ActionTarget& target,
                                                                    std::uint16_t key_code, bool command) {
  const KeySpec* key = key_for_code(key_code);
  if (!key) {
    return std::unexpected(
        new_tool_error_formatted(ErrorCode::desktop_error, fill(msg::keycode_not_in_table, {uint_text(key_code)})));
  }
  const std::vector<InputEvent> sequence = key_sequence(key->key, command);
  if (auto refusal = refuse_untypable(platform_, sequence)) return std::unexpected(std::move(*refusal));
  if (auto refusal = confirm_keyboard_target(target.window_id, target.registry_id)) {
    return std::unexpected(std::move(*refusal));
  }
  const KeyboardTarget keys = keyboard_target(target.window_id);
  if (auto sent = send_inputs(platform_, sequence, &keys, input_stop_.get_token()); !sent)
    return std::unexpected(std::move(sent.error()));
  return focus_snapshot(platform_, registry_, false, std::nullopt, granted_windows());
}

KeyboardTarget ComputerExecutor::keyboard_target(WindowId window) {
  // What was typed may have moved the focus (a prompt opening, a password field taking over), and so may anything
  // while the keys were being bound: every part of every batch goes out only after the checks, run once the
  // application has handled the keys before it.
  return KeyboardTarget{window, [this, window]() -> std::optional<ToolError> {
                          platform_.await_input_handled(input_stop_.get_token());
                          if (input_stop_.stop_requested()) return input_stopped_error();
                          return check_keyboard_focus(window);
                        }};
}

Json ComputerExecutor::action_result(std::string_view tool, const Json& args, const FocusSnapshot& snapshot) const {
  Json answer = Json::object();
  answer["action"] = std::string(tool);
  if (auto number = as_int64(find_arg(args, "element_ref"))) answer["element_ref"] = *number;
  if (has_arg(args, "x") || has_arg(args, "y")) {
    if (auto window = as_int64(find_arg(args, "window_id"))) answer["window_id"] = *window;
  }
  focus_snapshot_json(answer, snapshot);
  return answer;
}

}  // namespace qm::computer
