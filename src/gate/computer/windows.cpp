/*
 * Turns the platform's raw window enumeration into the executor's window records and their JSON,
 * and later re-reads a granted window through the platform to check whether it is still the same
 * one. list_windows filters and converts enumerated windows. same_window is the one identity test
 * that live_pinned_window, pinned_window_replaced and live_window_rect all rest on. Failures
 * become ToolError values carrying a code and a message template filled with the window id, path
 * or system error number. The file keeps no state of its own between calls.
 */
#include "gate/computer/windows.hpp"

#include <cmath>

#include "common/utf8.hpp"
#include "gate/computer/messages.hpp"
#include "gate/computer/platform_messages.hpp"
#include "gate/computer/text_rules.hpp"

namespace qm::computer {

// Each integer field is widened to double unchanged, with no scaling, so bounds stay in the
// platform's pixels.
Bounds to_bounds(const ScreenRect& rect) {
  return Bounds{static_cast<double>(rect.x), static_cast<double>(rect.y), static_cast<double>(rect.width),
                static_cast<double>(rect.height)};
}

// Scales, rounds with std::round, then scales back. For example, 3.14159 becomes 314.159, then
// 314, then 3.14, and -0.125 becomes -12.5, then -13, then -0.13.
double round_to_hundredths(double value) { return std::round(value * 100.0) / 100.0; }

Json bounds_json(const Bounds& bounds) {
  Json object = Json::object();
  object["height"] = round_to_hundredths(bounds.height);
  object["width"] = round_to_hundredths(bounds.width);
  object["x"] = round_to_hundredths(bounds.x);
  object["y"] = round_to_hundredths(bounds.y);
  return object;
}

// Both separators are searched, so Windows and slash-style paths both work. For example,
// "C:\Apps\Note.EXE" gives the file "Note.EXE", whose dot sits 4 from the end, so the result is
// "Note". "a.exe.bak" and "tool.ex" keep their full names.
std::string app_name_from_path(std::string_view path) {
  std::size_t cut = path.find_last_of("/\\");
  // With no separator the whole path is the file name; a path ending in a separator gives an empty
  // name.
  std::string_view file = cut == std::string_view::npos ? path : path.substr(cut + 1);
  std::size_t dot = file.rfind('.');
  // A difference of 4 means exactly three characters follow the last dot.
  if (dot != std::string_view::npos && file.size() - dot == 4) {
    std::string_view extension = file.substr(dot + 1);
    // Lowers ASCII letters only; any other byte passes through unchanged.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(extension[0]) == 'e' && lower(extension[1]) == 'x' && lower(extension[2]) == 'e') {
      return std::string(file.substr(0, dot));
    }
  }
  return std::string(file);
}

// A missing bundle_id or title is written as null rather than left out, so every record carries
// all six keys.
Json window_record_json(const WindowRecord& record) {
  Json object = Json::object();
  object["app"] = record.app;
  object["available"] = record.available;
  object["bounds"] = bounds_json(record.bounds);
  object["bundle_id"] = record.bundle_id ? Json(*record.bundle_id) : Json(nullptr);
  object["title"] = record.title ? Json(*record.title) : Json(nullptr);
  object["window_id"] = record.identity.id;
  return object;
}

std::expected<std::vector<WindowRecord>, ToolError> list_windows(DesktopPlatform& platform) {
  // Prepares the platform before every enumeration, not just the first.
  platform.ensure_prepared();
  auto enumerated = platform.enumerate_windows();
  if (!enumerated) {
    // On failure no partial list is returned; the system error number goes into the message as
    // hex.
    return std::unexpected(new_tool_error_formatted(
        ErrorCode::desktop_error, fill(platform_messages().enumeration_aborted, {hex_error_text(enumerated.error())})));
  }
  std::vector<WindowRecord> records;
  records.reserve(enumerated->size());
  for (const EnumeratedWindow& window : *enumerated) {
    // Skips hidden, cloaked, untitled and empty-titled windows before doing any other work on
    // them.
    if (!window.visible || window.cloaked || !window.title || window.title->empty()) continue;
    if (!window.rect || window.rect->width <= 0 || window.rect->height <= 0) continue;
    WindowRecord record;
    // The title is forced to valid UTF-8 because it ends up in JSON.
    record.title = utf8::to_valid(*window.title);
    record.owner_uid = window.owner_uid;
    record.identity = window.identity;
    // Both the pid and the image path must be known. Otherwise app stays empty and bundle_id stays
    // none.
    if (window.identity.pid && window.identity.image_path) {
      record.bundle_id = utf8::to_valid(*window.identity.image_path);
      record.app = app_name_from_path(*record.bundle_id);
    }
    record.bounds = to_bounds(*window.rect);
    // Minimised windows are still listed, only marked as unavailable.
    record.available = !window.minimised;
    records.push_back(std::move(record));
  }
  return records;
}

// A record with no pid is refused as target_gone, naming the window id.
std::expected<std::uint32_t, ToolError> window_owner_pid(const WindowRecord& record) {
  if (record.identity.pid) return *record.identity.pid;
  return std::unexpected(
      new_tool_error_formatted(ErrorCode::target_gone, fill(msg::owner_unknown, {int_text(record.identity.id)})));
}

// Only the id is set; every other field keeps WindowIdentity's defaults.
WindowIdentity no_window(WindowId id) {
  WindowIdentity identity;
  identity.id = id;
  return identity;
}

bool same_window(const WindowIdentity& pinned, const WindowIdentity& seen) {
  // A value missing on either side counts as agreement; only two known values that differ break
  // the match. For example, pinned pid 40 against an unknown pid matches, but 40 against 41 does
  // not.
  auto agree = [](const auto& a, const auto& b) { return !a || !b || *a == *b; };
  // The instance check comes first, so a zero-instance pin fails even against a window whose
  // instance is also 0.
  return pinned.instance != 0 && pinned.id == seen.id && pinned.instance == seen.instance &&
         agree(pinned.pid, seen.pid) && agree(pinned.image_path, seen.image_path);
}

std::optional<LiveWindow> live_pinned_window(DesktopPlatform& platform, const WindowIdentity& pinned) {
  auto live = platform.live_window(pinned.id);
  // A closed window and an id now held by a different window both come back as none.
  if (!live || !same_window(pinned, live->identity)) return std::nullopt;
  return live;
}

bool pinned_window_replaced(DesktopPlatform& platform, const WindowIdentity& pinned) {
  auto live = platform.live_window(pinned.id);
  // Tells apart the two cases that live_pinned_window merges. It is false both when the pinned
  // window is still there and when no window holds the id.
  return live && !same_window(pinned, live->identity);
}

ToolError window_closed_error(WindowId id) {
  return new_tool_error_formatted(ErrorCode::target_gone, fill(msg::live_window_closed, {int_text(id)}));
}

ToolError focus_window_closed_error(WindowId id) {
  return new_tool_error_formatted(ErrorCode::forbidden_target, fill(msg::focus_window_gone, {int_text(id)}));
}

std::expected<Bounds, ToolError> live_window_rect(DesktopPlatform& platform, const WindowIdentity& pinned) {
  const WindowId id = pinned.id;
  auto live = live_pinned_window(platform, pinned);
  // Closed, replaced, or lacking a rectangle all give the same closed-window error for this id.
  if (!live || !live->rect) return std::unexpected(window_closed_error(id));
  // A rectangle that exists but has no positive area gets its own no-geometry message, still under
  // target_gone.
  if (live->rect->width <= 0 || live->rect->height <= 0) {
    return std::unexpected(
        new_tool_error_formatted(ErrorCode::target_gone, fill(msg::live_window_no_geometry, {int_text(id)})));
  }
  return to_bounds(*live->rect);
}

std::optional<ToolError> refuse_foreign(DesktopPlatform& platform, const LiveWindow& live) {
  // Passes only when the owner uid is known and equals the program's own uid; an unknown owner is
  // refused like a foreign one.
  if (live.owner_uid && *live.owner_uid == platform.own_uid()) return std::nullopt;
  return new_tool_error(ErrorCode::not_granted, platform_messages().foreign_window);
}

std::expected<void, ToolError> open_application(DesktopPlatform& platform, const std::string& path) {
  LaunchOutcome outcome = platform.launch(path);
  switch (outcome.kind) {
    case LaunchOutcome::Kind::started:
      return {};
    case LaunchOutcome::Kind::not_a_file:
      return std::unexpected(
          new_tool_error_formatted(ErrorCode::unknown_application, fill(msg::unknown_application, {path})));
    case LaunchOutcome::Kind::refused:
      break;
  }
  // Reached for refused and for any kind the switch does not list. The error number is written in
  // decimal after the path.
  return std::unexpected(new_tool_error_formatted(
      ErrorCode::open_failed, fill(platform_messages().open_refused, {path, int_text(outcome.error_number)})));
}

}  // namespace qm::computer
