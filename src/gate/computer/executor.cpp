/*
 * Runs the desktop tools for one connection and keeps that connection's state between calls: the
 * granted scope (windows pinned to the identity they had when granted, domains, fullscreen), the
 * pause state, the remaining vision frame budget, the last window listing and the element
 * references held in the registry. execute_tool handles the session tools first, then applies the
 * input-stop and pause gate, then dispatches by name. Tools that read a window pass
 * check_window_scope, which needs a session, a grant and an earlier listing of that same window.
 * Replacing or ending the session releases the held element references first.
 */
#include "gate/computer/executor.hpp"

#include <array>

#include "gate/computer/frames.hpp"
#include "gate/computer/messages.hpp"
#include "gate/computer/tool_args.hpp"
#include "common/hashing.hpp"

namespace qm::computer {
namespace {

// These recognised browser names are all refused as not supported; any other browser. name is
// reported as unknown.
constexpr std::array<std::string_view, 6> browser_tools = {"browser.type",     "browser.tabs",
                                                           "browser.click",    "browser.scroll",
                                                           "browser.navigate", "browser.read_page"};

// Reading tools keep working while the lawyer has paused the session or taken over.
constexpr std::array<std::string_view, 5> pause_exempt = {"window.list", "find_element", "screen.capture",
                                                          "browser.tabs", "browser.read_page"};

// These go to run_action; find_element is also pause-exempt, so it still runs while paused.
constexpr std::array<std::string_view, 8> action_tools = {"find_element",  "mouse.move",    "mouse.click",
                                                          "mouse.scroll",  "keyboard.type", "keyboard.key",
                                                          "window.focus",  "application.open"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::string_view candidate : names) {
    if (candidate == name) return true;
  }
  return false;
}

Json session_answer(std::string_view state) {
  Json answer = Json::object();
  answer["session"] = std::string(state);
  return answer;
}

// An empty map that granted_windows returns by reference when there is no session.
const PinnedWindows no_windows;

}  // namespace

bool is_browser_tool(std::string_view name) { return one_of(browser_tools, name); }

ComputerExecutor::ComputerExecutor(DesktopPlatform& platform, ElementRegistry& registry)
    : platform_(platform), registry_(registry) {}

// Held element references are released in the registry when the executor goes away, just as when a
// session ends.
ComputerExecutor::~ComputerExecutor() { drain_and_release_refs(); }

ToolResult ComputerExecutor::execute_tool(std::string_view tool, const Json& args) {
  // Runs before every tool, the session tools included.
  platform_.ensure_prepared();

  if (tool == "session.update") return update_session(args);
  // The session tools skip the pause gate below, so they work in any state.
  if (tool == "session.stop") {
    end_session();
    return session_answer("stopped");
  }
  if (tool == "session.pause") {
    auto mode = as_string(find_arg(args, "mode"));
    // Any mode other than the string taken_over, none included, pauses: mode "foo" answers paused.
    state_ = (mode && *mode == "taken_over") ? SessionState::taken_over : SessionState::paused;
    return session_answer(state_ == SessionState::taken_over ? "taken_over" : "paused");
  }
  if (tool == "session.resume") {
    // This becomes active even with no session; window tools still refuse through
    // check_window_scope.
    state_ = SessionState::active;
    return session_answer("active");
  }

  // Pause-exempt reading tools skip all three checks. The stopped state is not refused here.
  if (!one_of(pause_exempt, tool)) {
    // Checked first, so a stopped input wins over paused or taken_over.
    if (input_stop_.stop_requested()) return std::unexpected(input_stopped_error());
    if (state_ == SessionState::taken_over) {
      return std::unexpected(new_tool_error(ErrorCode::session_taken_over, msg::session_taken_over));
    }
    if (state_ == SessionState::paused) {
      return std::unexpected(new_tool_error(ErrorCode::session_paused, msg::session_paused));
    }
  }

  // Browser names are judged after the gate: while paused, browser.click answers session_paused,
  // but browser.tabs, being exempt, answers not_supported.
  if (tool.starts_with("browser.")) {
    if (is_browser_tool(tool)) return std::unexpected(new_tool_error(ErrorCode::not_supported, msg::browser_not_supported));
    return std::unexpected(new_tool_error_formatted(ErrorCode::unknown_tool, fill(msg::unknown_browser_tool, {tool})));
  }

  if (tool == "window.list") return list_windows_tool();
  if (tool == "screen.capture") return capture_tool(args);
  if (one_of(action_tools, tool)) return run_action(tool, args);
  // Unknown names, the empty name included, end here.
  return std::unexpected(unknown_tool_error(tool));
}

// ---- Session ----

ToolResult ComputerExecutor::update_session(const Json& args) {
  const Json* scope = find_arg(args, "scope");
  // A missing or null scope ends the session and answers {"session": null} instead of an error.
  if (!scope || scope->is_null()) {
    end_session();
    Json answer = Json::object();
    answer["session"] = nullptr;
    return answer;
  }

  // Everything is read and checked before anything changes.
  const Json* window_ids = find_arg(*scope, "window_ids");
  if (!window_ids || !window_ids->is_array()) {
    return std::unexpected(new_tool_error(ErrorCode::invalid_scope, msg::scope_window_ids_list));
  }
  ComputerSession next;
  // Every element must pass as_int64, or the whole update is refused before any state changes.
  // try_emplace drops duplicates, so [5, 5] grants one window and granted_windows is 1.
  for (const Json& element : *window_ids) {
    auto id = as_int64(&element);
    if (!id) return std::unexpected(new_tool_error(ErrorCode::invalid_scope, msg::scope_window_ids_integers));
    next.windows.try_emplace(*id, no_window(*id));
  }
  // A non-array domains is ignored, and non-string entries are skipped without error.
  if (const Json* domains = find_arg(*scope, "domains"); domains && domains->is_array()) {
    for (const Json& element : *domains) {
      if (element.is_string()) next.domains.push_back(element.get<std::string>());
    }
  }
  // A null fullscreen counts as absent and keeps the ComputerSession default.
  if (const Json* fullscreen = find_arg(*scope, "fullscreen"); fullscreen && !fullscreen->is_null()) {
    if (!fullscreen->is_boolean()) return std::unexpected(new_tool_error(ErrorCode::invalid_scope, msg::scope_fullscreen));
    next.fullscreen = fullscreen->get<bool>();
  }
  std::uint64_t vision_frames = default_vision_frames;
  // A null or missing count uses default_vision_frames; any other value must pass as_uint64.
  if (const Json* frames = find_arg(*scope, "vision_frames"); frames && !frames->is_null()) {
    auto count = as_uint64(frames);
    if (!count) return std::unexpected(new_tool_error(ErrorCode::invalid_scope, msg::scope_vision_frames));
    vision_frames = *count;
  }

  // Each id is pinned to the window that holds it now.
  for (auto& [id, pinned] : next.windows) {
    // A window the platform cannot find, or whose live id differs, keeps the placeholder from
    // no_window.
    if (auto live = platform_.live_window(id); live && live->identity.id == id) pinned = live->identity;
  }

  // Counted before next is moved away.
  const std::size_t granted = next.windows.size();
  // Old references are released before the new session replaces the old one. The window listing is
  // kept, and the frame budget is set to the new count, not added to it.
  drain_and_release_refs();
  session_ = std::move(next);
  frames_left_ = vision_frames;
  last_frame_.reset();
  // An update also resumes a paused or taken-over session.
  state_ = SessionState::active;

  Json answer = Json::object();
  answer["granted_windows"] = static_cast<std::uint64_t>(granted);
  answer["session"] = "active";
  return answer;
}

// Unlike an update, this leaves no frame budget; the window listing survives here too.
void ComputerExecutor::end_session() {
  drain_and_release_refs();
  session_.reset();
  state_ = SessionState::stopped;
  frames_left_ = 0;
  last_frame_.reset();
}

// Registry ids are gathered and the map is emptied, then they are released in one batch.
void ComputerExecutor::drain_and_release_refs() {
  std::vector<RegistryId> ids;
  ids.reserve(element_refs_.size());
  for (const auto& [number, ref] : element_refs_) ids.push_back(ref.registry_id);
  element_refs_.clear();
  registry_.release_elements(ids);
}

// Refusals come in a fixed order (no session, not granted, not listed, different window), each
// worded for reading or use by mode. The gone callback builds the last error.
std::expected<const WindowRecord*, ToolError> ComputerExecutor::check_window_scope(WindowId id, ScopeMode mode,
                                                                                   GoneError gone) {
  const bool read = mode == ScopeMode::read;
  const std::string id_text = int_text(id);
  if (!session_) {
    return std::unexpected(new_tool_error_formatted(
        ErrorCode::forbidden_target, fill(msg::window_no_session, {id_text, read ? msg::word_read : msg::word_use})));
  }
  auto granted = session_->windows.find(id);
  if (granted == session_->windows.end()) {
    return std::unexpected(new_tool_error_formatted(
        ErrorCode::forbidden_target,
        fill(msg::window_not_granted, {id_text, read ? msg::not_granted_tail_read : msg::not_granted_tail_use})));
  }
  auto listed = listed_windows_.find(id);
  if (listed == listed_windows_.end()) {
    return std::unexpected(new_tool_error_formatted(
        ErrorCode::forbidden_target,
        fill(msg::window_not_listed, {id_text, read ? msg::not_listed_tail_read : msg::not_listed_tail_use})));
  }
  // The record is of a window other than the one granted: nothing of it is read or used.
  if (!same_window(granted->second, listed->second.identity)) return std::unexpected(gone(id));
  // The pointer is into listed_windows_, and the next replace_listing invalidates it.
  return &listed->second;
}

const PinnedWindows& ComputerExecutor::granted_windows() const { return session_ ? session_->windows : no_windows; }

WindowIdentity ComputerExecutor::pinned_window(WindowId id) const {
  if (session_) {
    if (auto granted = session_->windows.find(id); granted != session_->windows.end()) return granted->second;
  }
  return no_window(id);
}

// ---- Observation ----

void ComputerExecutor::replace_listing(const std::vector<WindowRecord>& records) {
  std::unordered_map<WindowId, WindowRecord> listing;
  listing.reserve(records.size());
  // With duplicate ids the last record wins: two records with id 7 give a windows array of 2 but a
  // count of 1.
  for (const WindowRecord& record : records) listing.insert_or_assign(record.identity.id, record);
  listed_windows_ = std::move(listing);
}

ToolResult ComputerExecutor::list_windows_tool() {
  auto records = list_windows(platform_);
  // A failed listing leaves the previous listing in place.
  if (!records) return std::unexpected(std::move(records.error()));
  replace_listing(*records);
  Json windows = Json::array();
  for (const WindowRecord& record : *records) windows.push_back(window_record_json(record));
  Json answer = Json::object();
  answer["count"] = static_cast<std::uint64_t>(listed_windows_.size());
  answer["windows"] = std::move(windows);
  return answer;
}

ToolResult ComputerExecutor::capture_tool(const Json& args) {
  // A missing mode means metadata.
  if (auto mode = as_string(find_arg(args, "mode"))) {
    if (*mode == "pixels") return capture_pixels_tool(args);
    if (*mode != "metadata") {
      return std::unexpected(new_tool_error_formatted(ErrorCode::invalid_arguments, fill(msg::capture_mode, {*mode})));
    }
  }
  return capture_metadata(args);
}

ToolResult ComputerExecutor::capture_metadata(const Json& args) {
  auto id = as_int64(find_arg(args, "window_id"));
  if (!id) return std::unexpected(new_tool_error(ErrorCode::invalid_arguments, msg::capture_metadata_window_id));
  // The check runs against the stored listing; the fresh listing below is not stored.
  auto stored = check_window_scope(*id, ScopeMode::read, window_gone_error);
  if (!stored) return std::unexpected(std::move(stored.error()));
  auto fresh = list_windows(platform_);
  if (!fresh) return std::unexpected(std::move(fresh.error()));
  // A window that now holds the granted one's id is not the granted window, which has closed.
  const WindowIdentity granted = pinned_window(*id);
  for (const WindowRecord& record : *fresh) {
    // Matched by pinned identity, not by id alone.
    if (same_window(granted, record.identity)) return window_record_json(record);
  }
  // No match means the granted window has closed, so the stored record is answered, marked
  // unavailable.
  WindowRecord gone = **stored;
  gone.available = false;
  return window_record_json(gone);
}

ToolResult ComputerExecutor::capture_pixels_tool(const Json& args) {
  auto ask = non_blank_string_arg(args, "ask");
  if (!ask) return std::unexpected(new_tool_error(ErrorCode::invalid_arguments, msg::capture_ask));
  bool fullscreen = false;
  // A missing scope means window.
  if (auto scope = as_string(find_arg(args, "scope"))) {
    if (*scope == "fullscreen") {
      fullscreen = true;
    } else if (*scope != "window") {
      return std::unexpected(new_tool_error_formatted(ErrorCode::invalid_arguments, fill(msg::capture_scope, {*scope})));
    }
  }

  std::optional<WindowIdentity> target;
  if (!fullscreen) {
    auto id = as_int64(find_arg(args, "window_id"));
    if (!id) return std::unexpected(new_tool_error(ErrorCode::invalid_arguments, msg::capture_window_scope_id));
    // The scope is checked against the stored listing before a fresh one is taken.
    if (auto scope = check_window_scope(*id, ScopeMode::read, window_gone_error); !scope) {
      return std::unexpected(std::move(scope.error()));
    }
    auto fresh = list_windows(platform_);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    // The fresh listing stands from now on, whatever happens to this call.
    replace_listing(*fresh);
    auto listed = listed_windows_.find(*id);
    target = pinned_window(*id);
    // The window must still be the pinned one in the fresh listing.
    if (listed == listed_windows_.end() || !same_window(*target, listed->second.identity)) {
      return std::unexpected(window_gone_error(*id));
    }
  } else {
    // Fullscreen needs a session whose scope allowed it; target stays empty, which capture_pixels
    // receives as no window.
    if (!session_) return std::unexpected(new_tool_error(ErrorCode::forbidden_target, msg::fullscreen_no_session));
    if (!session_->fullscreen) {
      return std::unexpected(new_tool_error(ErrorCode::fullscreen_not_granted, msg::fullscreen_not_granted));
    }
  }

  // The budget is checked only after every argument and scope check, so refused calls cost
  // nothing. With frames_left_ at 1 and a failed or oversized capture, the next capture gets
  // vision_budget.
  if (frames_left_ == 0) return std::unexpected(new_tool_error(ErrorCode::vision_budget, msg::vision_budget));
  // Spent before the capture and never given back.
  --frames_left_;
  auto frame = capture_pixels(platform_, target);
  if (!frame) return std::unexpected(std::move(frame.error()));
  if (frame->jpeg.size() > frame_byte_cap) {
    return std::unexpected(new_tool_error(ErrorCode::frame_too_large, msg::frame_too_large));
  }
  // Only a window capture is remembered; a fullscreen capture clears the last frame.
  if (target) {
    last_frame_ = PixelFrame{target->id, frame->bounds, frame->size.width, frame->size.height};
  } else {
    last_frame_.reset();
  }

  Json image_space = Json::object();
  image_space["height"] = frame->size.height;
  image_space["width"] = frame->size.width;
  Json answer = Json::object();
  answer["ask"] = *ask;
  answer["bounds"] = bounds_json(frame->bounds);
  answer["bytes"] = static_cast<std::uint64_t>(frame->jpeg.size());
  answer["data_url"] = "data:image/jpeg;base64," + base64_encode(std::span<const std::uint8_t>(frame->jpeg));
  answer["format"] = "jpeg";
  // This is the count after this capture was spent.
  answer["frames_left"] = frames_left_;
  answer["height"] = frame->size.height;
  answer["image_space"] = std::move(image_space);
  answer["mode"] = "pixels";
  answer["note"] = std::string(msg::capture_note);
  answer["scope"] = fullscreen ? "fullscreen" : "window";
  answer["width"] = frame->size.width;
  // This is null for a fullscreen capture.
  answer["window_id"] = target ? Json(target->id) : Json(nullptr);
  return answer;
}

}  // namespace qm::computer
