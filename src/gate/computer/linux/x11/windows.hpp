#pragma once
// Top-level windows as EWMH window managers publish them: the client list in stacking order, each client's
// ICCCM and EWMH state, its title, its outer frame and the process that owns it. Every read for a whole listing
// is sent before the first answer is awaited.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "gate/computer/platform.hpp"
#include "gate/computer/linux/x11/connection.hpp"

namespace qm::computer::x11 {

// What the server holds about one client window.
struct WindowFacts {
  xcb_window_t id = 0;
  bool exists = false;
  bool viewable = false;                        // mapped with every ancestor; read only without ICCCM state
  std::optional<std::uint32_t> wm_state;        // ICCCM: 0 withdrawn, 1 normal, 3 iconic
  bool hidden = false;                          // _NET_WM_STATE_HIDDEN; read only for iconic windows
  std::optional<std::uint32_t> desktop;         // _NET_WM_DESKTOP; 0xFFFFFFFF on every desktop
  std::optional<std::string> title;             // UTF-8 bytes as far as the encoding allows
  std::optional<ScreenRect> rect;               // outer frame, decorations included
  std::optional<std::uint32_t> pid;
  std::uint64_t instance = 0;                   // the connection's count of this window under its id
};

inline constexpr std::uint32_t all_desktops = 0xFFFFFFFF;
inline constexpr std::uint32_t wm_state_normal = 1;
inline constexpr std::uint32_t wm_state_iconic = 3;

// Shown by the window manager (a minimised window too); without ICCCM state, mapped.
bool is_visible(const WindowFacts& facts);
// On a virtual desktop other than the current one.
bool is_cloaked(const WindowFacts& facts, std::optional<std::uint32_t> current_desktop);
// Iconified. Window managers also mark windows of other desktops iconic; only the hidden state or an iconic
// window on the current desktop counts.
bool is_minimised(const WindowFacts& facts, std::optional<std::uint32_t> current_desktop);

// The client windows, topmost first; the X error code when the root window's list cannot be read. Without a
// window manager, the root window's mapped-or-not children that are not override-redirect.
std::expected<std::vector<xcb_window_t>, std::uint32_t> list_clients(Session& session);
std::optional<std::uint32_t> current_desktop(Session& session);
// Puts the windows in the order of their frames in the root window's stacking, topmost first.
void order_by_stacking(Session& session, std::vector<xcb_window_t>& windows);
std::vector<WindowFacts> read_window_facts(Session& session, std::span<const xcb_window_t> windows);

// For each window its ancestor that is a child of the root window (the window manager's frame, or the window
// itself without one); 0 when the window is gone.
std::vector<xcb_window_t> root_children_of(Session& session, std::span<const xcb_window_t> windows);
// The child of the root window under a point (the topmost that takes pointer input there), if any.
std::optional<xcb_window_t> root_child_at(Session& session, std::int32_t x, std::int32_t y);

// A window manager that follows EWMH is running.
bool window_manager_running(Session& session);
// The window manager's active client; without one, the client holding the keyboard focus.
std::optional<xcb_window_t> active_client(Session& session);
// Asks the window manager to restore, raise and focus the window (as a pager does, which focus-stealing
// prevention lets through); without one, maps, raises and focuses it directly.
void request_activation(Session& session, xcb_window_t window);
// Pings the client that owns the window (when it takes pings) and waits for its answer at most the limit, and no
// longer than until the stop is asked. A client answers once it has read every event sent to it before, keys
// included; false when it did not answer.
bool ping_client(Session& session, xcb_window_t window, std::uint32_t token, std::chrono::milliseconds limit,
                 std::stop_token stop = {});

// The window is shown (mapped, with its frame) and the keyboard focus is on it or on one of its descendants.
bool holds_input_focus(Session& session, xcb_window_t window);

// The accessibility bus address the display publishes on its root window, if any.
std::optional<std::string> accessibility_bus_address(Session& session);

// The window manager's frame of the window covers exactly the window's outer rectangle (window managers
// animate a frame while they restore a window, and pointer input finds nothing where the window will be).
bool frame_in_place(Session& session, xcb_window_t window);

// The root window's rectangle: X11 has one virtual screen with its origin at 0, 0.
std::optional<ScreenRect> screen_rect(Session& session);

// ---- Pure functions ----

std::string latin1_to_utf8(std::string_view text);
// The outer rectangle from the client's root position (inside its border), size, border width and the frame
// extents left, right, top, bottom.
ScreenRect outer_rect(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                      std::uint32_t border, const std::uint32_t (&extents)[4]);

}  // namespace qm::computer::x11
