#pragma once
// The executor's picture of the desktop's top-level windows and the window actions that need no accessibility:
// listing, owner check, live geometry, the owner-user guard, launching an application.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/json_text.hpp"
#include "gate/computer/platform.hpp"
#include "gate/computer/tool_error.hpp"

namespace qm::computer {

// A rectangle in physical desktop pixels as the executor keeps it.
struct Bounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Bounds&) const = default;
};

Bounds to_bounds(const ScreenRect& rect);

// Halves away from zero, to two decimals.
double round_to_hundredths(double value);
// {"height","width","x","y"}, each rounded to two decimals and written as a floating-point number.
Json bounds_json(const Bounds& bounds);

struct WindowRecord {
  std::string app;                          // executable file name less a final ".exe"; empty when unknown
  std::optional<std::string> bundle_id;     // full executable path; none when unreadable
  std::optional<std::string> title;
  std::optional<std::uint32_t> pid;         // kept for the owner check, never written out
  std::optional<std::uint32_t> owner_uid;   // kept for the owner-user guard, never written out
  WindowId window_id = 0;
  Bounds bounds;
  bool available = true;                    // not minimised
};

// The file name after the last "/" or "\", less a final ".exe" in any letter case.
std::string app_name_from_path(std::string_view path);

// {"app","available","bounds","bundle_id","title","window_id"}.
Json window_record_json(const WindowRecord& record);

// The listed windows in enumeration order: visible, on the current desktop, titled, with a rectangle of positive
// width and height.
std::expected<std::vector<WindowRecord>, ToolError> list_windows(DesktopPlatform& platform);

std::expected<std::uint32_t, ToolError> window_owner_pid(const WindowRecord& record);

// The window's current rectangle, or target_gone when it closed or shows no geometry.
std::expected<Bounds, ToolError> live_window_rect(DesktopPlatform& platform, WindowId id);

// not_granted when the window belongs to a user other than the one the program runs as (or to an unknown one).
// A window that no longer exists passes: the caller's next step reports it gone in its own words.
std::optional<ToolError> refuse_foreign_window(DesktopPlatform& platform, WindowId id);

// Starts the executable; unknown_application when the path names no file, open_failed when the system refuses.
std::expected<void, ToolError> open_application(DesktopPlatform& platform, const std::string& path);

}  // namespace qm::computer
