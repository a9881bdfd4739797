#pragma once
// The executor's picture of the desktop's top-level windows and the window actions that need no accessibility:
// listing, telling a granted window from a later one given its id, owner check, live geometry, the owner-user
// guard, launching an application.
#include <cstdint>
#include <expected>
#include <map>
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
  std::optional<std::uint32_t> owner_uid;   // kept for the owner-user guard, never written out
  WindowIdentity identity;                  // only its id is written out; its pid serves the owner check
  Bounds bounds;
  bool available = true;                    // not minimised
};

// Granted window ids, each pinned to the window that held it when it was granted.
using PinnedWindows = std::map<WindowId, WindowIdentity>;

// The file name after the last "/" or "\", less a final ".exe" in any letter case.
std::string app_name_from_path(std::string_view path);

// {"app","available","bounds","bundle_id","title","window_id"}.
Json window_record_json(const WindowRecord& record);

// The listed windows in enumeration order: visible, on the current desktop, titled, with a rectangle of positive
// width and height.
std::expected<std::vector<WindowRecord>, ToolError> list_windows(DesktopPlatform& platform);

std::expected<std::uint32_t, ToolError> window_owner_pid(const WindowRecord& record);

// The pin of an id that names no window: it matches none.
WindowIdentity no_window(WindowId id);

// Whether a window read now is the one the pinned identity was taken from: the same id and instance, and no part
// of the owner known on both sides that differs. A pin of an id that named no window (instance 0) matches none.
bool same_window(const WindowIdentity& pinned, const WindowIdentity& seen);

// The pinned window as it is now; none when it closed or its id now names another window.
std::optional<LiveWindow> live_pinned_window(DesktopPlatform& platform, const WindowIdentity& pinned);
// The id names a window now, and not the pinned one.
bool pinned_window_replaced(DesktopPlatform& platform, const WindowIdentity& pinned);

// A granted window that has closed (another may hold its id now), as a point action by its pixel frame meets it
// (target_gone), and as window.focus does (forbidden_target).
ToolError window_closed_error(WindowId id);
ToolError focus_window_closed_error(WindowId id);

// The window's current rectangle, or target_gone when it closed, was replaced or shows no geometry.
std::expected<Bounds, ToolError> live_window_rect(DesktopPlatform& platform, const WindowIdentity& pinned);

// not_granted when the window belongs to a user other than the one the program runs as (or to an unknown one).
std::optional<ToolError> refuse_foreign(DesktopPlatform& platform, const LiveWindow& live);

// Starts the executable; unknown_application when the path names no file, open_failed when the system refuses.
std::expected<void, ToolError> open_application(DesktopPlatform& platform, const std::string& path);

}  // namespace qm::computer
