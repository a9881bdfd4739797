#pragma once
// The computer-use executor of one channel connection: the session scope the lawyer granted, the vision-frame
// budget, the pause state, the last window listing, the element references of the last find_element and the last
// pixel frame; and execute_tool, the single entry point of every tool call.
//
// Threading: an executor is not synchronised. The channel keeps it behind one lock (a BreakableMutex, so a call
// that ends abnormally leaves it unusable) and holds that lock for the whole of each execute_tool call; calls of
// one connection therefore never overlap. Executors of different connections share only the ElementRegistry and
// the platform. The executor lock is always taken before the registry's, never the other way round.
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json_text.hpp"
#include "gate/computer/accessibility.hpp"
#include "gate/computer/input.hpp"
#include "gate/computer/platform.hpp"
#include "gate/computer/tool_error.hpp"
#include "gate/computer/windows.hpp"

namespace qm::computer {

enum class SessionState { active, paused, taken_over, stopped };

struct ComputerSession {
  // Each granted id pinned to the window that held it when granted: another window given the id later is not
  // granted (an id that named no window then grants none).
  PinnedWindows windows;
  std::vector<std::string> domains;   // kept as sent; no tool on this platform reads them
  bool fullscreen = false;
};

// The frame of the last successful window capture: the coordinate space of point actions.
struct PixelFrame {
  WindowId window_id = 0;
  Bounds bounds;
  std::uint32_t image_width = 0;
  std::uint32_t image_height = 0;
};

// One element reference of the last find_element; it owns one ElementRegistry entry.
struct ElementRef {
  std::string role;
  WindowId window_id = 0;
  RegistryId registry_id = 0;
  Bounds bounds;                      // at find time
  bool credential = false;
};

inline constexpr std::uint64_t default_vision_frames = 4;
inline constexpr std::size_t max_refs_per_find = 40;

// True exactly for the six browser tools this platform declares but does not offer.
bool is_browser_tool(std::string_view name);

class ComputerExecutor {
 public:
  // A fresh state: no session, active, a budget of 4 frames, nothing listed, references numbered from 1.
  explicit ComputerExecutor(DesktopPlatform& platform, ElementRegistry& registry = ElementRegistry::process());
  // Releases the registry entries of the references still held.
  ~ComputerExecutor();
  ComputerExecutor(const ComputerExecutor&) = delete;
  ComputerExecutor& operator=(const ComputerExecutor&) = delete;

  // Runs one tool call: its JSON result or a ToolError. The name is compared byte for byte; args may be any JSON
  // value (not an object: every argument absent). A refusal leaves the executor as it was, except where a tool's
  // own rules say otherwise (a pixel capture spends its frame once past its checks).
  ToolResult execute_tool(std::string_view tool, const Json& args);

  // The connection that drives this executor is closing: from now on no input reaches the desktop, neither from the
  // call running now (it ends before its next part would go out, and whatever it waits for meanwhile, a grab to end
  // or an application to answer, it stops waiting for at once) nor from a later one, which is refused like a call
  // in a paused session. The one member that may be called from another thread while a call runs.
  void stop_input() noexcept { input_stop_.request_stop(); }

  // ---- Read-only view of the state ----
  SessionState session_state() const { return state_; }
  const std::optional<ComputerSession>& session() const { return session_; }
  std::uint64_t frames_left() const { return frames_left_; }
  const std::optional<PixelFrame>& last_frame() const { return last_frame_; }
  bool is_listed(WindowId id) const { return listed_windows_.contains(id); }
  std::size_t listed_window_count() const { return listed_windows_.size(); }
  std::size_t element_ref_count() const { return element_refs_.size(); }
  std::uint64_t next_ref() const { return next_ref_; }

 private:
  enum class ScopeMode { read, use };
  struct ActionTarget {
    Bounds bounds;
    RegistryId registry_id = 0;
    WindowId window_id = 0;
  };

  // Session
  ToolResult update_session(const Json& args);
  void end_session();
  void drain_and_release_refs();
  // The listed record of a granted window. When the listing shows another window under the granted id (the granted
  // one closed and the id was given again), `gone` words the refusal as the calling tool meets a closed window; a
  // window replaced since it was listed passes here and meets the tool's own checks of the pinned window.
  using GoneError = ToolError (*)(WindowId);
  std::expected<const WindowRecord*, ToolError> check_window_scope(WindowId id, ScopeMode mode, GoneError gone);
  const PinnedWindows& granted_windows() const;
  // The window a granted id was pinned to; one that matches no window when the id is not granted.
  WindowIdentity pinned_window(WindowId id) const;

  // Observation
  ToolResult list_windows_tool();
  ToolResult capture_tool(const Json& args);
  ToolResult capture_metadata(const Json& args);
  ToolResult capture_pixels_tool(const Json& args);
  void replace_listing(const std::vector<WindowRecord>& records);

  // Actions
  ToolResult run_action(std::string_view tool, const Json& args);
  ToolResult find_element(const Json& args);
  ToolResult element_lane(std::string_view tool, const Json& args);
  ToolResult coordinate_lane(std::string_view tool, const Json& args);
  ToolResult focus_window_tool(const Json& args);
  ToolResult open_application_tool(const Json& args);

  // The safety checks right before input reaches the desktop, and the input itself.
  std::optional<ToolError> check_pointer_target(WindowId window, ScreenPoint point, bool stale_centre);
  // Brings the granted window forward with the element focused, then checks the focus as check_keyboard_focus.
  std::optional<ToolError> confirm_keyboard_target(WindowId window, RegistryId element);
  // Keys go to whatever holds the focus: it must be an element of the granted window, and no password field.
  std::optional<ToolError> check_keyboard_focus(WindowId window);
  // The window as keys are sent to it: the focus checks before each part, the window holding the focus as it goes.
  KeyboardTarget keyboard_target(WindowId window);
  // The pointer events for the granted window, held back whole while another program holds the pointer grabbed.
  std::expected<FocusSnapshot, ToolError> pointer_action(WindowId window, const std::vector<InputEvent>& events);
  std::expected<FocusSnapshot, ToolError> type_text(const ActionTarget& target, const std::string& text);
  std::expected<FocusSnapshot, ToolError> press_key(const ActionTarget& target, std::uint16_t key_code,
                                                    bool command);
  Json action_result(std::string_view tool, const Json& args, const FocusSnapshot& snapshot) const;

  DesktopPlatform& platform_;
  ElementRegistry& registry_;

  std::optional<PixelFrame> last_frame_;
  std::optional<ComputerSession> session_;
  std::uint64_t frames_left_ = default_vision_frames;
  SessionState state_ = SessionState::active;
  std::unordered_map<WindowId, WindowRecord> listed_windows_;
  std::map<std::uint64_t, ElementRef> element_refs_;
  std::uint64_t next_ref_ = 1;
  std::stop_source input_stop_;
};

}  // namespace qm::computer
