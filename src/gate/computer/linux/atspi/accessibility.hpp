#pragma once
// The accessibility half of the Linux desktop: a window's accessible object found from the X window's process
// and frame, element handles that know their window, reads that serve a tree walk from facts fetched for many
// siblings at once, the element under a point, the focused element, and focusing an element.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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

// One accessible object held for the executor. A handle that came from a children list may carry facts read
// together with its siblings; each of them serves one read, every later read goes to the application.
class Element : public AccessibleElement {
 public:
  Element(ObjectRef ref, WindowId window, std::shared_ptr<SiblingFacts> siblings = nullptr, std::size_t index = 0);
  const ObjectRef& ref() const { return ref_; }
  WindowId window() const { return window_; }

  enum Read : std::uint8_t {
    read_password = 1,
    read_role = 2,
    read_bounds = 4,
    read_name = 8,
    read_description = 16,
    read_value = 32,
    read_children = 64,
  };
  // The facts fetched with the siblings for this read, if this read has not had them yet.
  std::optional<NodeFacts> take(Client& client, Read read) const;

 private:
  ObjectRef ref_;
  WindowId window_;
  std::shared_ptr<SiblingFacts> siblings_;
  std::size_t index_;
};

class Accessibility {
 public:
  explicit Accessibility(Client::AddressSource display_address);

  AxResult<void> ready();
  // The window's top-level accessible object: among the objects of the applications run by the window's process,
  // the top-level one whose screen extents are the window's frame (the title settles a tie). Null when none is.
  AxResult<ElementHandle> window_element(const WindowTarget& window);
  ElementChildren children(const ElementHandle& element);
  AxResult<bool> is_password(const ElementHandle& element);
  AxResult<std::string> role(const ElementHandle& element);
  std::optional<std::string> name(const ElementHandle& element);
  std::optional<std::string> description(const ElementHandle& element);
  // The text of an editable element, never of a password field; none for anything else.
  std::optional<std::string> value(const ElementHandle& element);
  AxResult<ScreenRect> bounds(const ElementHandle& element);
  // The deepest object under a screen point of the window.
  AxResult<ElementHandle> element_at(const WindowTarget& window, std::int32_t x, std::int32_t y);
  // The object holding the keyboard focus inside the window; null when none does.
  AxResult<ElementHandle> focused_in(const WindowTarget& window);
  std::optional<WindowId> element_window(const ElementHandle& element);
  // Gives the element the focus and waits a bounded time for the application to report it focused.
  bool focus(const ElementHandle& element);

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
