#pragma once
// A scriptable desktop for tests of the executor and of whatever drives it: windows in stacking order (first is
// topmost), an accessibility tree per window, keyboard focus, scripted failures, and a record of every semantic
// input event, activation and launch. Input is handled the moment it is injected. Not part of the program.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gate/computer/platform.hpp"

namespace qm::computer {

class FakeDesktop : public DesktopPlatform {
 public:
  using NodeId = std::size_t;

  struct Node {
    WindowId window = 0;
    std::string role = "AXGroup";
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> value;
    bool password = false;
    std::optional<ScreenRect> bounds;          // none: the rectangle cannot be read
    bool focusable = true;
    std::optional<AxFault> password_fault;
    std::optional<AxFault> role_fault;
    std::optional<AxFault> bounds_fault;
    std::optional<AxFault> children_fault;     // raised after `children_before_fault` children were listed
    std::size_t children_before_fault = 0;
    std::vector<NodeId> children;
  };

  struct Window {
    WindowId id = 0;
    std::uint64_t instance = 0;                // a new one each time a window is added, whatever its id
    std::optional<std::string> title;
    std::optional<ScreenRect> rect;
    bool visible = true;
    bool cloaked = false;
    bool minimised = false;
    bool geometry_readable = true;             // false: the live rectangle cannot be read
    std::optional<std::uint32_t> pid = 4242;
    std::optional<std::string> image_path = "/usr/bin/fake-app";
    std::optional<std::uint32_t> owner_uid;    // defaults to the desktop's own uid
    std::uint32_t colour = 0xFF3366CC;         // BGRA bytes of every pixel, little end first
    bool capture_refused = false;
    std::optional<NodeId> root;                // none: the window exposes no accessible element
    std::optional<AxFault> root_fault;
    std::optional<NodeId> focus;               // the element holding the focus while the window is active
  };

  FakeDesktop();

  // ---- Scripting ----
  // A window below the others; one added under the id of a removed window is a new window.
  Window& add_window(WindowId id, std::string title, ScreenRect rect);
  Window& window(WindowId id);
  // The window as the desktop identifies it now.
  WindowIdentity identity(WindowId id);
  void remove_window(WindowId id);
  // Puts a window on top of the stacking order.
  void raise(WindowId id);
  // A node of the window's tree; without a parent it becomes the window's root.
  NodeId add_node(WindowId window, std::optional<NodeId> parent, Node node);
  Node& node(NodeId id);

  std::uint32_t uid = 1000;
  ScreenRect screen{0, 0, 1920, 1080};
  std::optional<std::uint32_t> enumeration_error;
  std::optional<AxFault> accessibility_fault;
  std::optional<AxFault> point_fault;          // element_at_point fails with it
  std::optional<WindowId> active;
  std::set<WindowId> activation_refused;        // activate_window leaves the foreground as it is
  std::optional<WindowId> activation_diverts_to;  // another window grabs the foreground instead
  std::vector<std::size_t> delivery_limits;     // per batch, in order: how many events the desktop takes
  std::vector<std::size_t> ready_limits;        // per ready_input call, in order: how many events it makes ready
  // Characters (by UTF-16 unit) and keys the keyboard has no key for, with none free to be given them.
  std::set<char16_t> untypable_units;
  std::set<VocabularyKey> untypable_keys;
  // The accessibility service keeps naming this element as focused whatever the active window (a stale answer).
  std::optional<NodeId> stale_focus;
  // Another program holds the keyboard grabbed: batches for a keyboard holder are held back whatever the focus.
  bool keyboard_grabbed = false;
  // Another program holds the pointer grabbed: batches that move, press or turn the wheel are held back, for the
  // grab alone or, with a button held down on the pointing device, for the held button.
  bool pointer_grabbed = false;
  bool pointer_button_held = false;
  // Once this many more text units have been typed, the element takes the focus and its window the foreground (a
  // prompt that opens while text is being typed).
  std::optional<std::pair<std::size_t, NodeId>> focus_moves_after_units;
  // On this many more ready_input calls, the element takes the focus while the keys are being made ready; on this
  // many more inject calls with a keyboard holder, it takes it just before the batch goes out.
  std::optional<std::pair<std::size_t, NodeId>> focus_moves_while_readying;
  std::optional<std::pair<std::size_t, NodeId>> focus_moves_before_sending;
  LaunchOutcome launch_outcome{LaunchOutcome::Kind::started, 0};

  // ---- Records ----
  std::vector<InputEvent> events;
  std::vector<std::size_t> batch_sizes;
  std::vector<WindowId> activations;
  std::vector<std::string> launches;
  std::atomic<int> prepare_count{0};
  // Accessible element handles alive right now (held by a registry, a walk or anyone else).
  int live_elements() const { return *live_elements_; }

  // ---- DesktopPlatform ----
  std::expected<std::vector<EnumeratedWindow>, std::uint32_t> enumerate_windows() override;
  std::optional<LiveWindow> live_window(WindowId id) override;
  std::optional<WindowId> window_at_point(ScreenPoint point) override;
  std::uint32_t own_uid() override { return uid; }
  void activate_window(WindowId id, std::stop_token stop) override;
  std::optional<WindowId> active_window() override { return active; }
  LaunchOutcome launch(const std::string& executable_path) override;
  ScreenRect virtual_screen() override { return screen; }
  std::optional<std::vector<std::uint8_t>> capture_window(WindowId id, std::int32_t width,
                                                          std::int32_t height) override;
  std::optional<std::vector<std::uint8_t>> capture_screen(const ScreenRect& area) override;
  AxResult<void> accessibility_ready() override;
  AxResult<ElementHandle> window_element(WindowId id) override;
  ElementChildren children(const ElementHandle& element) override;
  AxResult<bool> is_password(const ElementHandle& element) override;
  AxResult<std::string> role(const ElementHandle& element) override;
  std::optional<std::string> name(const ElementHandle& element) override;
  std::optional<std::string> description(const ElementHandle& element) override;
  std::optional<std::string> value(const ElementHandle& element) override;
  AxResult<ScreenRect> bounds(const ElementHandle& element) override;
  AxResult<ElementHandle> element_at_point(std::int32_t x, std::int32_t y) override;
  AxResult<ElementHandle> focused_element() override;
  std::optional<WindowId> element_window(const ElementHandle& element) override;
  bool focus_element(const ElementHandle& element, std::stop_token stop) override;
  std::optional<Untypable> untypable(std::span<const InputEvent> events) override;
  std::size_t ready_input(std::span<const InputEvent> batch, std::stop_token stop) override;
  InputDelivery inject(std::span<const InputEvent> batch, std::optional<WindowId> keyboard_holder,
                       std::stop_token stop) override;
  bool keyboard_grabbed_elsewhere() override { return keyboard_grabbed; }
  void await_input_handled(std::stop_token) override {}

 protected:
  void prepare() override { ++prepare_count; }

 private:
  ElementHandle handle(NodeId id);
  Node& node_of(const ElementHandle& element);
  Window* find_window(WindowId id);
  std::optional<NodeId> deepest_at(NodeId id, std::int64_t x, std::int64_t y);
  // Counts one down; the element takes the focus, and its window the foreground, when the count reaches 0.
  void count_to_focus(std::optional<std::pair<std::size_t, NodeId>>& countdown);

  std::map<WindowId, Window> windows_;
  std::vector<WindowId> stacking_;              // topmost first
  std::deque<Node> nodes_;
  std::uint64_t next_instance_ = 1;
  std::shared_ptr<std::atomic<int>> live_elements_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace qm::computer
