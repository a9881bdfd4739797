#pragma once
// Accessibility of other applications' windows: the process-wide table of held elements, the bounded reading of a
// window's tree, the element under a point, the element readers, what holds the focus, and the text match of
// find_element.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/broken_lock.hpp"
#include "common/json_text.hpp"
#include "gate/computer/platform.hpp"
#include "gate/computer/tool_error.hpp"
#include "gate/computer/windows.hpp"

namespace qm::computer {

using RegistryId = std::uint64_t;

// Keeps accessibility elements alive between tool calls under ids that are never handed out twice. One table for
// the process (it outlives every connection); tests may use their own. Each operation holds the lock for one map
// operation only. When a holder left the lock broken the table behaves as empty: lookups find nothing, a
// registration hands out its id without keeping the element, a release does nothing.
class ElementRegistry {
 public:
  ElementRegistry();
  ElementRegistry(const ElementRegistry&) = delete;
  ElementRegistry& operator=(const ElementRegistry&) = delete;

  // The process's table; never destroyed, so no element is released during static destruction.
  static ElementRegistry& process();

  RegistryId register_element(ElementHandle element);
  // The element, or null when the id is not registered.
  ElementHandle registered_element(RegistryId id);
  // Ids that are not registered are passed over.
  void release_elements(std::span<const RegistryId> ids);
  std::size_t size();

 private:
  std::atomic<RegistryId> next_id_{1};
  BreakableMutex<std::unordered_map<RegistryId, ElementHandle>> table_;
};

struct ElementRecord {
  std::string role;                          // empty when unreadable
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> value;          // never for a password field
  RegistryId registry_id = 0;
  Bounds bounds;                             // all 0 when unreadable or empty; read only for what is handed out
  bool password = false;
  ElementHandle element;                     // the walked element, for the reads made once the walk is over
};

struct PointElement {
  std::string role;
  RegistryId registry_id = 0;
  bool password = false;
};

struct FocusSnapshot {
  std::optional<std::string> role;           // absent: nothing to report about the focus
  std::optional<std::string> title;
  std::optional<std::string> value;          // the action target's value, after typing only
};

inline constexpr std::size_t walk_node_limit = 2000;
inline constexpr std::size_t walk_depth_limit = 48;

// A window whose accessible element cannot be had (forbidden_target), as find_element meets it: closed,
// minimised, without accessibility, or no longer the window granted under its id.
ToolError window_not_accessible_error(WindowId id);
// An element that no longer answers: its window closed or it left the screen (target_gone).
ToolError element_gone_error();

// The window's elements in visit order (a node before its descendants, siblings from the last to the first), at
// most `limit` of them and nothing below depth 48, each registered. A failure leaves nothing registered. Nothing
// is read of a window that has taken the pinned one's id. Rectangles are not read here (bounds stay 0): a search
// hands out a few of thousands of elements, and element_bounds reads theirs.
std::expected<std::vector<ElementRecord>, ToolError> walk_element_tree(DesktopPlatform& platform,
                                                                      ElementRegistry& registry,
                                                                      const WindowIdentity& window,
                                                                      std::size_t limit);

// The rectangles of walked elements, in their order: all 0 when one cannot be read or is empty; not_granted when
// the desktop refuses any of them.
std::expected<std::vector<Bounds>, ToolError> element_bounds(DesktopPlatform& platform,
                                                             std::span<const ElementHandle> elements);

// The element under a screen point, registered; the caller releases it.
std::expected<PointElement, ToolError> element_at_point(DesktopPlatform& platform, ElementRegistry& registry,
                                                        double x, double y);

// "AXSecureTextField" for a password field, else the platform's role; the role read's fault otherwise.
AxResult<std::string> element_role(DesktopPlatform& platform, const ElementHandle& element);
std::optional<std::string> element_name(DesktopPlatform& platform, const ElementHandle& element);
// None for a password field (or when its flag cannot be read as false) and for an empty value.
std::optional<std::string> element_value(DesktopPlatform& platform, const ElementHandle& element);

// The registered element's rectangle now: unknown_ref, not_granted or target_gone otherwise.
std::expected<Bounds, ToolError> element_live_rect(DesktopPlatform& platform, ElementRegistry& registry,
                                                   RegistryId id);

// What holds the keyboard focus, reported only when that element belongs to one of the granted windows (the
// very window pinned, not a later one under its id); with want_value, the value of the registered target. Never
// fails.
FocusSnapshot focus_snapshot(DesktopPlatform& platform, ElementRegistry& registry, bool want_value,
                             std::optional<RegistryId> target, const PinnedWindows& granted_windows);

// Adds "focused" {role, title} and "value_after" for the parts the snapshot holds.
void focus_snapshot_json(Json& object, const FocusSnapshot& snapshot);

// The folded query occurs in the folded role, title, description or (for a non-password field) value.
bool element_matches_query(const ElementRecord& record, std::string_view folded_query);

}  // namespace qm::computer
