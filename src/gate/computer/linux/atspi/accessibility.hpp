#pragma once
// The accessibility half of the Linux desktop: a window's accessible object found from the X window's process
// and frame, element handles that know their window, reads that serve a tree walk from facts fetched for many
// siblings at once, the element under a point, the focused element, and focusing an element.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gate/computer/linux/atspi/client.hpp"
#include "gate/computer/platform.hpp"

namespace qm::computer::atspi {

// An X window as the accessibility side needs it: who owns it and where its frame lies.
struct WindowTarget {
  WindowId id = 0;
  std::uint32_t pid = 0;
  ScreenRect rect;
  std::optional<std::string> title;
};

class SiblingFacts;

// An application's accessible objects from one bulk read, for the reading of one window's tree.
class TreeSnapshot {
 public:
  explicit TreeSnapshot(CachedObjects objects);
  TreeSnapshot(const TreeSnapshot&) = delete;  // the index points into the objects
  TreeSnapshot& operator=(const TreeSnapshot&) = delete;
  const CachedObject* find(const ObjectRef& ref) const;
  // The object's children in their order, when the bulk read holds every one of them; none otherwise (the
  // application keeps some of them out of its cache, or does not say how many there are).
  std::optional<std::vector<ObjectRef>> children(const ObjectRef& ref) const;

 private:
  CachedObjects cached_;
  // Children by parent path: index in parent and object path.
  std::unordered_map<std::string_view, std::vector<std::pair<std::int32_t, std::string_view>>> by_parent_;
};

// One accessible object held for the executor. A handle that came from a tree reading answers its reads from the
// reading's bulk read while that lasts. A handle that came from a children list may carry facts read together with
// its siblings; each of them serves one read. Every other read goes to the application.
class Element : public AccessibleElement {
 public:
  Element(ObjectRef ref, WindowId window, std::shared_ptr<SiblingFacts> siblings = nullptr, std::size_t index = 0,
          std::weak_ptr<const TreeSnapshot> bulk = {});
  const ObjectRef& ref() const { return ref_; }
  WindowId window() const { return window_; }
  const std::weak_ptr<const TreeSnapshot>& bulk() const { return bulk_; }

  enum Read : std::uint8_t {
    read_password = 1,
    read_role = 2,
    read_name = 4,
    read_description = 8,
    read_value = 16,
    read_children = 32,
  };
  // The facts fetched with the siblings for this read, if this read has not had them yet.
  std::optional<NodeFacts> take(Client& client, Read read) const;
  // The object as the bulk read gave it, while the reading lasts and if the read held it; `hold` keeps it alive.
  const CachedObject* cached(std::shared_ptr<const TreeSnapshot>& hold) const;

 private:
  ObjectRef ref_;
  WindowId window_;
  std::shared_ptr<SiblingFacts> siblings_;
  std::size_t index_;
  std::weak_ptr<const TreeSnapshot> bulk_;
};

// The root of one reading of a window's tree and what serves its reads.
struct TreeRead {
  ElementHandle root;                              // null when the window exposes no accessible object
  std::shared_ptr<const TreeSnapshot> snapshot;    // null when the application offers no bulk read
};

class Accessibility {
 public:
  explicit Accessibility(Client::AddressSource display_address);

  AxResult<void> ready();
  // The window's top-level accessible object: among the objects of the applications run by the window's process,
  // the top-level one whose screen extents are the window's frame (the title settles a tie). Null when none is.
  AxResult<ElementHandle> window_element(const WindowTarget& window);
  // The window's element, with its application's objects read in one call when the application offers that.
  AxResult<TreeRead> read_tree(const WindowTarget& window);
  ElementChildren children(const ElementHandle& element);
  AxResult<bool> is_password(const ElementHandle& element);
  AxResult<std::string> role(const ElementHandle& element);
  std::optional<std::string> name(const ElementHandle& element);
  std::optional<std::string> description(const ElementHandle& element);
  // The text of an editable element, never of a password field; none for anything else.
  std::optional<std::string> value(const ElementHandle& element);
  AxResult<ScreenRect> bounds(const ElementHandle& element);
  std::vector<AxResult<ScreenRect>> bounds_of(std::span<const ElementHandle> elements);
  // The deepest object under a screen point of the window.
  AxResult<ElementHandle> element_at(const WindowTarget& window, std::int32_t x, std::int32_t y);
  // The object holding the keyboard focus inside the window; null when none does.
  AxResult<ElementHandle> focused_in(const WindowTarget& window);
  std::optional<WindowId> element_window(const ElementHandle& element);
  // Gives the element the focus and waits a bounded time for the application to report it focused, no longer than
  // until the stop is asked.
  bool focus(const ElementHandle& element, std::stop_token stop);

  Client& client() { return client_; }

  // How far a child may be from the point a hit test starts at; deeper nesting is not a widget tree.
  static constexpr int max_hit_depth = 64;
  static constexpr std::chrono::milliseconds focus_wait{500};

 private:
  AxResult<std::optional<ObjectRef>> find_top_level(const WindowTarget& window);

  Client client_;
  std::mutex mutex_;
  std::map<WindowId, ObjectRef> top_levels_;  // last match per window, checked again before each use
};

}  // namespace qm::computer::atspi
