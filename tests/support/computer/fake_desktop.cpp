/*
 * Implements the scripted desktop. Windows live in a map keyed by id, and a separate topmost-first
 * stacking list drives enumeration, hit-testing and element lookup. Accessibility nodes sit in a
 * deque indexed by NodeId and are handed out as FakeElement handles that count themselves in a
 * shared counter. Most queries return a scripted fault before doing anything else. The input calls
 * first advance countdowns that can move focus and the foreground mid-delivery, then apply
 * per-call limits taken front first, and record what was accepted.
 */
#include "support/computer/fake_desktop.hpp"

#include <algorithm>
#include <cmath>

namespace qm::computer {
namespace {

// A handle carries only a node index. Each construction and destruction adjusts the shared
// counter, and the shared_ptr keeps that counter alive even if a handle outlives the desktop.
class FakeElement : public AccessibleElement {
 public:
  FakeElement(FakeDesktop::NodeId node, std::shared_ptr<std::atomic<int>> live)
      : node_(node), live_(std::move(live)) {
    ++*live_;
  }
  ~FakeElement() override { --*live_; }
  FakeDesktop::NodeId node() const { return node_; }

 private:
  FakeDesktop::NodeId node_;
  std::shared_ptr<std::atomic<int>> live_;
};

// Half-open test: the right and bottom edges are excluded, so a rect at x=0 with width 100 holds
// x=99 but not x=100.
bool holds(const ScreenRect& rect, std::int64_t x, std::int64_t y) {
  return x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
}

// Each pixel takes four bytes with the lowest colour byte first, so 0xFF3366CC yields CC 66 33 FF,
// and a 2x3 image is 24 bytes.
std::vector<std::uint8_t> filled(std::int64_t width, std::int64_t height, std::uint32_t colour) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height * 4));
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    for (std::size_t b = 0; b < 4; ++b) pixels[i + b] = static_cast<std::uint8_t>(colour >> (8 * b));
  }
  return pixels;
}

}  // namespace

FakeDesktop::FakeDesktop() = default;

// New windows go to the end of the stacking list, which is the bottom. The instance counter gives
// a window re-added under an old id a fresh instance.
FakeDesktop::Window& FakeDesktop::add_window(WindowId id, std::string title, ScreenRect rect) {
  Window window;
  window.id = id;
  window.instance = next_instance_++;
  window.title = std::move(title);
  window.rect = rect;
  stacking_.push_back(id);
  return windows_.insert_or_assign(id, std::move(window)).first->second;
}

FakeDesktop::Window& FakeDesktop::window(WindowId id) { return windows_.at(id); }

WindowIdentity FakeDesktop::identity(WindowId id) {
  const Window& w = windows_.at(id);
  return WindowIdentity{w.id, w.instance, w.pid, w.image_path};
}

// Nodes of the removed window stay in nodes_, so their NodeIds remain valid indexes.
void FakeDesktop::remove_window(WindowId id) {
  windows_.erase(id);
  std::erase(stacking_, id);
  if (active == id) active.reset();
}

// Erasing before inserting at the front keeps each id in the stacking list once.
void FakeDesktop::raise(WindowId id) {
  std::erase(stacking_, id);
  stacking_.insert(stacking_.begin(), id);
}

// The NodeId is the node's index in nodes_. A deque keeps references from node() valid as more
// nodes are pushed. Children keep insertion order, and deepest_at treats later siblings as lying
// on top.
FakeDesktop::NodeId FakeDesktop::add_node(WindowId window_id, std::optional<NodeId> parent, Node node) {
  node.window = window_id;
  const NodeId id = nodes_.size();
  nodes_.push_back(std::move(node));
  if (parent) {
    nodes_[*parent].children.push_back(id);
  } else {
    window(window_id).root = id;
  }
  return id;
}

FakeDesktop::Node& FakeDesktop::node(NodeId id) { return nodes_.at(id); }

ElementHandle FakeDesktop::handle(NodeId id) { return std::make_shared<FakeElement>(id, live_elements_); }

// Handles must come from handle() on this desktop, since the cast to FakeElement is static.
FakeDesktop::Node& FakeDesktop::node_of(const ElementHandle& element) {
  return nodes_.at(static_cast<const FakeElement&>(*element).node());
}

FakeDesktop::Window* FakeDesktop::find_window(WindowId id) {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : &it->second;
}

// Listed topmost first. A window with no owner_uid reports the desktop's own uid.
std::expected<std::vector<EnumeratedWindow>, std::uint32_t> FakeDesktop::enumerate_windows() {
  if (enumeration_error) return std::unexpected(*enumeration_error);
  std::vector<EnumeratedWindow> listing;
  for (WindowId id : stacking_) {
    const Window& w = windows_.at(id);
    EnumeratedWindow entry;
    entry.identity = identity(id);
    entry.visible = w.visible;
    entry.cloaked = w.cloaked;
    entry.minimised = w.minimised;
    entry.title = w.title;
    entry.rect = w.rect;
    entry.owner_uid = w.owner_uid.value_or(uid);
    listing.push_back(std::move(entry));
  }
  return listing;
}

// When geometry_readable is false, the rect is left empty while the rest of the snapshot is still
// filled in.
std::optional<LiveWindow> FakeDesktop::live_window(WindowId id) {
  const Window* w = find_window(id);
  if (!w) return std::nullopt;
  LiveWindow live;
  live.identity = identity(id);
  if (w->geometry_readable) live.rect = w->rect;
  live.minimised = w->minimised;
  live.owner_uid = w->owner_uid.value_or(uid);
  return live;
}

std::optional<WindowId> FakeDesktop::window_at_point(ScreenPoint point) {
  // Coordinates round to the nearest pixel, halves away from zero, so 10.5 becomes 11.
  const auto x = static_cast<std::int64_t>(std::round(point.x));
  const auto y = static_cast<std::int64_t>(std::round(point.y));
  for (WindowId id : stacking_) {
    const Window& w = windows_.at(id);
    // Hidden, cloaked, minimised and rectless windows are skipped. The first match in stacking
    // order is the topmost.
    if (!w.visible || w.cloaked || w.minimised || !w.rect) continue;
    if (holds(*w.rect, x, y)) return id;
  }
  return std::nullopt;
}

// The activation is recorded even when the window is missing or refuses. A diversion sets the
// active window without raising or restoring either window.
void FakeDesktop::activate_window(WindowId id, std::stop_token) {
  activations.push_back(id);
  Window* w = find_window(id);
  if (!w || activation_refused.contains(id)) return;
  if (activation_diverts_to) {
    active = activation_diverts_to;
    return;
  }
  w->minimised = false;
  active = id;
  raise(id);
}

LaunchOutcome FakeDesktop::launch(const std::string& executable_path) {
  launches.push_back(executable_path);
  return launch_outcome;
}

// The image size comes from the caller, not from the window's rect.
std::optional<std::vector<std::uint8_t>> FakeDesktop::capture_window(WindowId id, std::int32_t width,
                                                                      std::int32_t height) {
  const Window* w = find_window(id);
  if (!w || w->capture_refused) return std::nullopt;
  return filled(width, height, w->colour);
}

std::optional<std::vector<std::uint8_t>> FakeDesktop::capture_screen(const ScreenRect& area) {
  // The area is filled with one fixed colour whatever windows lie over it.
  return filled(area.width, area.height, 0xFF202020);
}

AxResult<void> FakeDesktop::accessibility_ready() {
  if (accessibility_fault) return std::unexpected(*accessibility_fault);
  return {};
}

// A missing window fails with a default AxFault. A window without a root succeeds with an empty
// handle.
AxResult<ElementHandle> FakeDesktop::window_element(WindowId id) {
  const Window* w = find_window(id);
  if (!w) return std::unexpected(AxFault{});
  if (w->root_fault) return std::unexpected(*w->root_fault);
  if (!w->root) return ElementHandle{};
  return handle(*w->root);
}

ElementChildren FakeDesktop::children(const ElementHandle& element) {
  const Node& n = node_of(element);
  ElementChildren out;
  // With a fault, only the first children_before_fault children are listed, capped at the real
  // count, and the fault is returned alongside them. For example, 5 children with
  // children_before_fault 2 yields 2 handles plus the fault.
  const std::size_t listed = n.children_fault ? std::min(n.children_before_fault, n.children.size()) : n.children.size();
  for (std::size_t i = 0; i < listed; ++i) out.items.push_back(handle(n.children[i]));
  out.fault = n.children_fault;
  return out;
}

AxResult<bool> FakeDesktop::is_password(const ElementHandle& element) {
  const Node& n = node_of(element);
  if (n.password_fault) return std::unexpected(*n.password_fault);
  return n.password;
}

AxResult<std::string> FakeDesktop::role(const ElementHandle& element) {
  const Node& n = node_of(element);
  if (n.role_fault) return std::unexpected(*n.role_fault);
  return n.role;
}

std::optional<std::string> FakeDesktop::name(const ElementHandle& element) { return node_of(element).name; }

std::optional<std::string> FakeDesktop::description(const ElementHandle& element) {
  return node_of(element).description;
}

std::optional<std::string> FakeDesktop::value(const ElementHandle& element) { return node_of(element).value; }

AxResult<ScreenRect> FakeDesktop::bounds(const ElementHandle& element) {
  const Node& n = node_of(element);
  if (n.bounds_fault) return std::unexpected(*n.bounds_fault);
  // Unreadable bounds fail with a default AxFault.
  if (!n.bounds) return std::unexpected(AxFault{});
  return *n.bounds;
}

// Children are scanned last to first, so a later sibling wins an overlap. A child outside its
// parent's bounds is never reached, because the parent is tested first. When no child holds the
// point, the node itself is the answer.
std::optional<FakeDesktop::NodeId> FakeDesktop::deepest_at(NodeId id, std::int64_t x, std::int64_t y) {
  const Node& n = nodes_[id];
  if (!n.bounds || !holds(*n.bounds, x, y)) return std::nullopt;
  for (auto child = n.children.rbegin(); child != n.children.rend(); ++child) {
    if (auto hit = deepest_at(*child, x, y)) return hit;
  }
  return id;
}

// Only the topmost window holding the point is searched. If it has no root or no node there, the
// answer is an empty handle and windows beneath are not tried.
AxResult<ElementHandle> FakeDesktop::element_at_point(std::int32_t x, std::int32_t y) {
  if (point_fault) return std::unexpected(*point_fault);
  for (WindowId id : stacking_) {
    const Window& w = windows_.at(id);
    if (!w.visible || w.cloaked || w.minimised || !w.rect || !holds(*w.rect, x, y)) continue;
    if (!w.root) return ElementHandle{};
    auto hit = deepest_at(*w.root, x, y);
    return hit ? handle(*hit) : ElementHandle{};
  }
  return ElementHandle{};
}

AxResult<ElementHandle> FakeDesktop::focused_element() {
  // A stale focus wins over the active window's own focus.
  if (stale_focus) return handle(*stale_focus);
  if (!active) return ElementHandle{};
  const Window* w = find_window(*active);
  if (!w || !w->focus) return ElementHandle{};
  return handle(*w->focus);
}

std::optional<WindowId> FakeDesktop::element_window(const ElementHandle& element) {
  return node_of(element).window;
}

// Sets the window's focus without making it active or raising it.
bool FakeDesktop::focus_element(const ElementHandle& element, std::stop_token) {
  const NodeId id = static_cast<const FakeElement&>(*element).node();
  Node& n = nodes_.at(id);
  Window* w = find_window(n.window);
  if (!w || !n.focusable) return false;
  w->focus = id;
  return true;
}

std::optional<Untypable> FakeDesktop::untypable(std::span<const InputEvent> events) {
  for (const InputEvent& event : events) {
    // The first untypable event in order is reported; later ones are not examined.
    if (event.kind == InputEvent::Kind::text_unit_down && untypable_units.contains(event.unit)) {
      return Untypable{event.unit, VocabularyKey::a};
    }
    if (event.kind == InputEvent::Kind::key_down && untypable_keys.contains(event.key)) {
      return Untypable{std::nullopt, event.key};
    }
  }
  return std::nullopt;
}

void FakeDesktop::count_to_focus(std::optional<std::pair<std::size_t, NodeId>>& countdown) {
  // Each call counts one down, so a count of 2 fires on the second call. The countdown is cleared
  // before focus moves, so it fires only once.
  if (!countdown || --countdown->first > 0) return;
  const NodeId taker = countdown->second;
  countdown.reset();
  const WindowId holder = nodes_.at(taker).window;
  window(holder).focus = taker;
  active = holder;
  raise(holder);
}

std::size_t FakeDesktop::ready_input(std::span<const InputEvent> batch, std::stop_token) {
  // The countdown advances on every call, before the limit is applied.
  count_to_focus(focus_moves_while_readying);
  std::size_t ready = batch.size();
  // One limit is taken per call. With none left, the whole batch is made ready.
  if (!ready_limits.empty()) {
    ready = std::min(ready, ready_limits.front());
    ready_limits.erase(ready_limits.begin());
  }
  return ready;
}

InputDelivery FakeDesktop::inject(std::span<const InputEvent> batch, std::optional<WindowId> keyboard_holder,
                                  std::stop_token) {
  if (keyboard_holder) {
    // This countdown advances only on calls with a keyboard holder. Because the check comes after
    // it, a focus move to another window holds this very batch back.
    count_to_focus(focus_moves_before_sending);
    if (active != keyboard_holder) return InputDelivery{0, HeldBack::focus_elsewhere};
    if (keyboard_grabbed) return InputDelivery{0, HeldBack::keyboard_grabbed};
  }
  // The pointer check applies whether or not a keyboard holder was given.
  if (pointer_grabbed && acts_on_pointer(batch)) {
    return InputDelivery{0, pointer_button_held ? HeldBack::pointer_button_held : HeldBack::pointer_grabbed};
  }
  std::size_t accepted = batch.size();
  // Batches held back above take no delivery limit and leave batch_sizes unchanged.
  if (!delivery_limits.empty()) {
    accepted = std::min(accepted, delivery_limits.front());
    delivery_limits.erase(delivery_limits.begin());
  }
  // The full batch size is recorded, not the accepted count.
  batch_sizes.push_back(batch.size());
  for (const InputEvent& event : batch.first(accepted)) {
    events.push_back(event);
    // Each accepted text unit counts down. A focus move mid-batch does not stop the rest of the
    // accepted events from being recorded.
    if (event.kind == InputEvent::Kind::text_unit_down) count_to_focus(focus_moves_after_units);
  }
  return InputDelivery{accepted, HeldBack::no};
}

}  // namespace qm::computer
