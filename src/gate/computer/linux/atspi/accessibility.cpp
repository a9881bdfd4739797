/*
 * Finds the accessible object of an X window and answers the element reads of tree walks, hit
 * tests and focus handling. find_top_level matches a window by its process id and frame, and
 * remembers the match per window id; before reusing a remembered match it checks the match again.
 * A read first tries the TreeSnapshot that read_tree built from the application's bulk cache read.
 * It then tries the SiblingFacts shared by the children of one list, where one read fetches role,
 * states and properties for up to 128 siblings at once. Only after both does it make a single call
 * on the Client. Element handles carry their window id, the shared sibling facts and a weak
 * pointer to the snapshot, so cached answers last only as long as something still holds the
 * snapshot.
 */
#include "gate/computer/linux/atspi/accessibility.hpp"

#include <atspi/atspi-constants.h>

#include <algorithm>
#include <cstdlib>
#include <deque>

#include "common/stoppable_sleep.hpp"
#include "gate/computer/linux/atspi/roles.hpp"

namespace qm::computer::atspi {
namespace {

using Clock = std::chrono::steady_clock;

// A walk visits siblings from the last to the first; facts are fetched for this many of them at a time, so the
// reads of a wide level travel together without fetching much beyond where the walk's node limit stops it.
constexpr std::size_t facts_chunk = 128;
// The fallback search for the focused object (for applications without the Collection interface) reads no
// more objects than a walk would.
constexpr std::size_t focus_search_limit = 2000;

// Tests bit `state` of the state set the client packs from the application's 32-bit words, the
// first word in the low 32 bits.
bool has_state(std::uint64_t states, AtspiStateType state) { return (states >> state) & 1u; }

// Null for an empty handle or for one made by another accessibility layer; each read below then
// answers with a fault or with none.
const Element* as_element(const ElementHandle& handle) { return dynamic_cast<const Element*>(handle.get()); }

// Frames match when every edge is within a pixel: toolkits round their own geometry.
bool same_origin(const ScreenRect& a, const ScreenRect& b) {
  // Only the origin is compared, which lets a window whose new size has not yet reached the bridge
  // still be matched. For example, (100, 200) and (101, 199) match, but (100, 202) does not.
  return std::llabs(a.x - b.x) <= 1 && std::llabs(a.y - b.y) <= 1;
}

// Origin and size, each within one pixel; used for the exact frame match in find_top_level.
bool same_rect(const ScreenRect& a, const ScreenRect& b) {
  return same_origin(a, b) && std::llabs(a.width - b.width) <= 1 && std::llabs(a.height - b.height) <= 1;
}

}  // namespace

// ---- Facts shared by siblings ----

class SiblingFacts {
 public:
  // One empty facts slot and one zero read mask per sibling, in the order of the children list.
  explicit SiblingFacts(std::vector<ObjectRef> refs)
      : refs_(std::move(refs)), facts_(refs_.size()), taken_(refs_.size(), 0) {}

  // Each Read bit is served once per sibling: a second take of the same read returns none, so the
  // caller asks the application and gets a current value. When the sibling's facts are missing, it
  // fetches them together with up to 127 lower-indexed siblings that are still unfetched. For
  // example, with 300 siblings walked from the last, take(299) fetches 299…172, then take(171)
  // fetches 171…44, and take(43) fetches 43…0.
  std::optional<NodeFacts> take(Client& client, std::size_t index, std::uint8_t read) {
    // The fetch runs under the lock, so two threads reading neighbouring siblings never fetch the
    // same chunk twice.
    std::lock_guard lock(mutex_);
    // An index past the list, or a read already served, gives none, and the caller falls back to
    // its own call.
    if (index >= refs_.size() || (taken_[index] & read)) return std::nullopt;
    taken_[index] |= read;
    if (!facts_[index]) {
      std::vector<std::size_t> chosen;
      // Counts k from index down to 0 inclusive; the `k-- > 0` test is what stops the unsigned
      // index before it wraps.
      for (std::size_t k = index + 1; k-- > 0 && chosen.size() < facts_chunk;) {
        if (!facts_[k]) chosen.push_back(k);
      }
      std::vector<ObjectRef> wanted;
      wanted.reserve(chosen.size());
      for (std::size_t k : chosen) wanted.push_back(refs_[k]);
      // Without extents; facts_of answers one NodeFacts per ref in the order given, so fetched[i]
      // belongs to chosen[i].
      std::vector<NodeFacts> fetched = client.facts_of(wanted, false);
      for (std::size_t i = 0; i < chosen.size(); ++i) facts_[chosen[i]] = std::move(fetched[i]);
    }
    return facts_[index];
  }

 private:
  std::mutex mutex_;
  std::vector<ObjectRef> refs_;
  std::vector<std::optional<NodeFacts>> facts_;
  std::vector<std::uint8_t> taken_;
};

// Handles from hit tests and focus lookups are made without sibling facts or a snapshot, so every
// read they get goes straight to the application.
Element::Element(ObjectRef ref, WindowId window, std::shared_ptr<SiblingFacts> siblings, std::size_t index,
                 std::weak_ptr<const TreeSnapshot> bulk)
    : ref_(std::move(ref)), window_(window), siblings_(std::move(siblings)), index_(index), bulk_(std::move(bulk)) {}

// Without a sibling set there is never anything to take.
std::optional<NodeFacts> Element::take(Client& client, Read read) const {
  if (!siblings_) return std::nullopt;
  return siblings_->take(client, index_, read);
}

// Locks the weak pointer; once the reading is gone, this gives null and `hold` stays empty. The
// caller must keep `hold` while it uses the returned pointer.
const CachedObject* Element::cached(std::shared_ptr<const TreeSnapshot>& hold) const {
  hold = bulk_.lock();
  return hold ? hold->find(ref_) : nullptr;
}

// ---- Bulk reads ----

TreeSnapshot::TreeSnapshot(CachedObjects objects) : cached_(std::move(objects)) {
  // Only objects reported by index (no children list) whose parent is on the same bus are grouped;
  // objects that list their children answer from that list. The string_views point into cached_,
  // which is why copying is deleted.
  by_parent_.reserve(cached_.objects.size());
  for (const auto& [path, object] : cached_.objects) {
    if (object.children || object.parent_bus != cached_.bus) continue;
    by_parent_[object.parent_path].emplace_back(object.index_in_parent, path);
  }
  // Sorting the pairs orders each group by index in parent, so children() can check positions in
  // one pass.
  for (auto& [parent, children] : by_parent_) std::sort(children.begin(), children.end());
}

const CachedObject* TreeSnapshot::find(const ObjectRef& ref) const {
  // An object on another bus is never in this application's snapshot.
  if (ref.bus != cached_.bus) return nullptr;
  auto it = cached_.objects.find(ref.path);
  return it == cached_.objects.end() ? nullptr : &it->second;
}

std::optional<std::vector<ObjectRef>> TreeSnapshot::children(const ObjectRef& ref) const {
  const CachedObject* object = find(ref);
  // A negative child count means the count is unknown, so the children cannot be checked and the
  // caller must ask.
  if (!object || object->child_count < 0) return std::nullopt;
  // A list of children is only complete for an object that does not manage its descendants itself.
  if (object->children) {
    // A listed set from an object that manages its descendants may be partial, so none sends the
    // caller to the application.
    if (has_state(object->states, ATSPI_STATE_MANAGES_DESCENDANTS)) return std::nullopt;
    return object->children;
  }
  std::vector<ObjectRef> children;
  if (object->child_count == 0) return children;
  auto group = by_parent_.find(ref.path);
  // The group must have exactly child_count members: with child_count 3 and only two cached
  // children, the snapshot gives none.
  if (group == by_parent_.end() || group->second.size() != static_cast<std::size_t>(object->child_count)) {
    return std::nullopt;
  }
  // The positions must be exactly 0 … count − 1: a gap or a repeat means the cache and the tree disagree.
  children.reserve(group->second.size());
  for (std::size_t i = 0; i < group->second.size(); ++i) {
    const auto& [index, path] = group->second[i];
    // For example, positions 0, 1, 1 with a count of 3 fail at i = 2.
    if (index != static_cast<std::int32_t>(i)) return std::nullopt;
    children.push_back(ObjectRef{cached_.bus, std::string(path)});
  }
  return children;
}

// ---- Accessibility ----

Accessibility::Accessibility(Client::AddressSource display_address) : client_(std::move(display_address)) {}

AxResult<void> Accessibility::ready() { return client_.ready(); }

AxResult<std::optional<ObjectRef>> Accessibility::find_top_level(const WindowTarget& window) {
  std::optional<ObjectRef> cached;
  {
    std::lock_guard lock(mutex_);
    // The entry is copied under the lock and checked outside it, so the bus calls below never hold
    // mutex_.
    if (auto it = top_levels_.find(window.id); it != top_levels_.end()) cached = it->second;
  }
  if (cached) {
    const std::string bus = cached->bus;
    // A remembered match is kept only while its bus still belongs to the window's process and its
    // extents still equal the frame; otherwise it is forgotten and searched for again.
    auto pid = client_.processes_of(std::span<const std::string>(&bus, 1))[0];
    auto extents = client_.extents(*cached);
    if (pid == window.pid && extents && same_rect(*extents, window.rect)) return cached;
    std::lock_guard lock(mutex_);
    top_levels_.erase(window.id);
  }

  auto applications = client_.applications();
  if (!applications) return std::unexpected(applications.error());
  std::vector<std::string> buses;
  for (const ObjectRef& application : *applications) buses.push_back(application.bus);
  // One entry per bus, in order; a pid that cannot be read is none and never equals window.pid.
  const auto pids = client_.processes_of(buses);
  std::vector<ObjectRef> owned;
  for (std::size_t i = 0; i < applications->size(); ++i) {
    if (pids[i] == window.pid) owned.push_back((*applications)[i]);
  }
  // A process with no accessible application gives a null handle, not an error.
  if (owned.empty()) return std::optional<ObjectRef>();
  std::vector<ObjectRef> top_levels;
  // The children of each application are its top-level frames; a list that fails to arrive is
  // skipped.
  for (auto& listed : client_.children_of(owned)) {
    if (listed) top_levels.insert(top_levels.end(), listed->begin(), listed->end());
  }
  // With extents, so each frame can be compared with the window's rect.
  const std::vector<NodeFacts> facts = client_.facts_of(top_levels, true);
  std::optional<std::size_t> match;
  // A window being resized reports its new size to the bridge before the X server has applied it: the one frame
  // of the process at the same place under the same title is that window.
  std::vector<std::size_t> resizing;
  for (std::size_t i = 0; i < top_levels.size(); ++i) {
    const NodeFacts& f = facts[i];
    if (!f.extents) continue;
    // Defunct frames are skipped even when their last extents still match.
    if (f.states && has_state(*f.states, ATSPI_STATE_DEFUNCT)) continue;
    const bool titled = window.title && f.name == window.title;
    if (!same_rect(*f.extents, window.rect)) {
      if (same_origin(*f.extents, window.rect) && (titled || !window.title)) resizing.push_back(i);
      continue;
    }
    // The first exact frame wins, unless a later one carries the window's title and the current
    // one does not. For example, two frames with the same rect titled "A" and "B", for a window
    // titled "B", end at the second.
    if (!match || (titled && facts[*match].name != window.title)) match = i;
  }
  // A frame that only shares the origin is used only when no exact frame matched and it is the
  // only such candidate.
  if (!match && resizing.size() == 1) match = resizing.front();
  if (!match) return std::optional<ObjectRef>();
  std::lock_guard lock(mutex_);
  top_levels_[window.id] = top_levels[*match];
  return std::optional<ObjectRef>(top_levels[*match]);
}

AxResult<ElementHandle> Accessibility::window_element(const WindowTarget& window) {
  auto found = find_top_level(window);
  if (!found) return std::unexpected(found.error());
  if (!*found) return ElementHandle{};
  // The root gets a one-element sibling set, so its first read of each kind fetches just its own
  // facts.
  auto siblings = std::make_shared<SiblingFacts>(std::vector<ObjectRef>{**found});
  return ElementHandle(std::make_shared<Element>(**found, window.id, std::move(siblings), 0));
}

AxResult<TreeRead> Accessibility::read_tree(const WindowTarget& window) {
  auto root = window_element(window);
  if (!root) return std::unexpected(root.error());
  if (!*root) return TreeRead{};
  const Element* element = as_element(*root);
  // One bulk read for the whole application behind the root's bus.
  auto cached = client_.cached_objects(element->ref().bus);
  // Without a bulk read (or when it failed) every object is asked on its own.
  if (!cached || !*cached) return TreeRead{std::move(*root), nullptr};
  auto snapshot = std::make_shared<const TreeSnapshot>(std::move(**cached));
  // The root is rebuilt bound to the snapshot, with no sibling facts. The snapshot returned in
  // TreeRead is the strong holder that keeps the cached answers alive for every handle derived
  // from this root.
  auto bound = std::make_shared<Element>(element->ref(), element->window(), nullptr, 0, snapshot);
  return TreeRead{std::move(bound), std::move(snapshot)};
}

ElementChildren Accessibility::children(const ElementHandle& handle) {
  const Element* element = as_element(handle);
  // A foreign or empty handle gives no children with a default fault.
  if (!element) return ElementChildren{{}, AxFault{}};
  ElementChildren children;
  std::shared_ptr<const TreeSnapshot> bulk;
  if (element->cached(bulk)) {
    if (auto listed = bulk->children(element->ref())) {
      children.items.reserve(listed->size());
      for (ObjectRef& child : *listed) {
        children.items.push_back(std::make_shared<Element>(std::move(child), element->window(), nullptr, 0, bulk));
      }
      return children;
    }
  } else if (auto facts = element->take(client_, Element::read_children); facts && facts->child_count == 0) {
    return {};
  }
  // Reached when the snapshot cannot list complete children, or when the sibling facts are absent
  // or report children. The children keep the weak snapshot, so their own reads can still be
  // served from it.
  auto listed = std::move(client_.children_of(std::span<const ObjectRef>(&element->ref(), 1))[0]);
  if (!listed) return ElementChildren{{}, listed.error()};
  // One fresh sibling set is shared by all children of this list, each child knowing its index in
  // it.
  auto siblings = std::make_shared<SiblingFacts>(*listed);
  children.items.reserve(listed->size());
  for (std::size_t i = 0; i < listed->size(); ++i) {
    children.items.push_back(std::make_shared<Element>((*listed)[i], element->window(), siblings, i, element->bulk()));
  }
  return children;
}

AxResult<bool> Accessibility::is_password(const ElementHandle& handle) {
  const Element* element = as_element(handle);
  if (!element) return std::unexpected(AxFault{});
  AxResult<std::uint32_t> role = std::unexpected(AxFault{});
  std::shared_ptr<const TreeSnapshot> bulk;
  // Sources in order: the snapshot, then the sibling facts (once per read), then a single GetRole
  // call.
  if (const CachedObject* cached = element->cached(bulk)) {
    role = cached->role;
  } else if (auto facts = element->take(client_, Element::read_password)) {
    role = facts->role;
  } else {
    role = client_.role(element->ref());
  }
  if (!role) return std::unexpected(role.error());
  // Only the password-text role counts; other roles are false.
  return *role == ATSPI_ROLE_PASSWORD_TEXT;
}

AxResult<std::string> Accessibility::role(const ElementHandle& handle) {
  const Element* element = as_element(handle);
  if (!element) return std::unexpected(AxFault{});
  AxResult<std::uint32_t> role = std::unexpected(AxFault{});
  AxResult<std::uint64_t> states = std::unexpected(AxFault{});
  std::shared_ptr<const TreeSnapshot> bulk;
  if (const CachedObject* cached = element->cached(bulk)) {
    role = cached->role;
    states = cached->states;
  } else if (auto facts = element->take(client_, Element::read_role)) {
    role = facts->role;
    states = facts->states;
  } else {
    // Role and states go out together in one batch of two calls.
    std::tie(role, states) = client_.role_and_states(element->ref());
  }
  if (!role) return std::unexpected(role.error());
  // States that could not be read count as single line.
  const bool multi_line = states && has_state(*states, ATSPI_STATE_MULTI_LINE);
  return std::string(ax_role_name(*role, multi_line));
}

std::optional<std::string> Accessibility::name(const ElementHandle& handle) {
  const Element* element = as_element(handle);
  if (!element) return std::nullopt;
  std::shared_ptr<const TreeSnapshot> bulk;
  // Copied out, so the answer does not depend on the snapshot outliving the call.
  if (const CachedObject* cached = element->cached(bulk)) return std::string(cached->name);
  if (auto facts = element->take(client_, Element::read_name)) return facts->name;
  return client_.name(element->ref());
}

std::optional<std::string> Accessibility::description(const ElementHandle& handle) {
  const Element* element = as_element(handle);
  if (!element) return std::nullopt;
  std::shared_ptr<const TreeSnapshot> bulk;
  // Same order of sources as name(): snapshot, sibling facts once, then a Properties call.
  if (const CachedObject* cached = element->cached(bulk)) return std::string(cached->description);
  if (auto facts = element->take(client_, Element::read_description)) return facts->description;
  return client_.description(element->ref());
}

std::optional<std::string> Accessibility::value(const ElementHandle& handle) {
  const Element* element = as_element(handle);
  if (!element) return std::nullopt;
  AxResult<std::uint32_t> role = std::unexpected(AxFault{});
  AxResult<std::uint64_t> states = std::unexpected(AxFault{});
  std::shared_ptr<const TreeSnapshot> bulk;
  if (const CachedObject* cached = element->cached(bulk)) {
    role = cached->role;
    states = cached->states;
  } else if (auto facts = element->take(client_, Element::read_value)) {
    role = facts->role;
    states = facts->states;
  } else {
    std::tie(role, states) = client_.role_and_states(element->ref());
  }
  // Static text exposes its text too; only what the user can edit counts as a value, and a password field's
  // text (even masked, it tells the length) is never read.
  if (!role || *role == ATSPI_ROLE_PASSWORD_TEXT) return std::nullopt;
  // States that cannot be read give none, as non-editable elements do.
  if (!states || !has_state(*states, ATSPI_STATE_EDITABLE)) return std::nullopt;
  // The text itself is always read from the application, even for a cached element.
  return client_.text(element->ref());
}

AxResult<ScreenRect> Accessibility::bounds(const ElementHandle& handle) {
  const Element* element = as_element(handle);
  if (!element) return std::unexpected(AxFault{});
  // Extents are always asked of the application; neither the snapshot nor the sibling facts hold
  // geometry.
  return client_.extents(element->ref());
}

std::vector<AxResult<ScreenRect>> Accessibility::bounds_of(std::span<const ElementHandle> handles) {
  std::vector<ObjectRef> refs;
  std::vector<std::size_t> asked;
  // Handles that are not elements are left out of the batch, and their slots keep the default
  // fault.
  for (std::size_t i = 0; i < handles.size(); ++i) {
    if (const Element* element = as_element(handles[i])) {
      refs.push_back(element->ref());
      asked.push_back(i);
    }
  }
  std::vector<AxResult<ScreenRect>> rects(handles.size(), std::unexpected(AxFault{}));
  // extents_of answers in the order of refs; `asked` maps each answer back to its handle's slot.
  auto read = client_.extents_of(refs);
  for (std::size_t k = 0; k < asked.size(); ++k) rects[asked[k]] = std::move(read[k]);
  return rects;
}

AxResult<ElementHandle> Accessibility::element_at(const WindowTarget& window, std::int32_t x, std::int32_t y) {
  auto found = find_top_level(window);
  if (!found) return std::unexpected(found.error());
  if (!*found) return ElementHandle{};
  ObjectRef current = **found;
  // Descends one child per step, for at most max_hit_depth steps.
  for (int depth = 0; depth < max_hit_depth; ++depth) {
    auto child = client_.child_at_point(current, x, y);
    if (!child) {
      // A failure at the window itself is reported; a failure deeper down keeps the deepest object
      // reached.
      if (depth == 0) return std::unexpected(child.error());
      break;
    }
    // No child at the point, or the object answering with itself, means current is the deepest.
    if (!*child || **child == current) break;
    current = std::move(**child);
  }
  return ElementHandle(std::make_shared<Element>(std::move(current), window.id));
}

AxResult<ElementHandle> Accessibility::focused_in(const WindowTarget& window) {
  auto found = find_top_level(window);
  if (!found) return std::unexpected(found.error());
  if (!*found) return ElementHandle{};
  // The Collection query is tried first; any failure of that call falls back to the level-by-level
  // search.
  auto focused = client_.focused_descendant(**found);
  if (focused) {
    // The query succeeded but matched nothing: no element is focused, and no search follows.
    if (!*focused) return ElementHandle{};
    return ElementHandle(std::make_shared<Element>(std::move(**focused), window.id));
  }

  // No Collection interface: look for the focused state level by level.
  std::vector<ObjectRef> level{**found};
  std::size_t read = 0;
  // Breadth first, stopping once focus_search_limit objects have been read.
  while (!level.empty() && read < focus_search_limit) {
    const std::vector<NodeFacts> facts = client_.facts_of(level, false);
    read += level.size();
    std::vector<ObjectRef> parents;
    for (std::size_t i = 0; i < level.size(); ++i) {
      if (facts[i].states && has_state(*facts[i].states, ATSPI_STATE_FOCUSED)) {
        return ElementHandle(std::make_shared<Element>(level[i], window.id));
      }
      // An unknown child count is treated as having children, so the object is still listed.
      if (facts[i].child_count.value_or(1) > 0) parents.push_back(level[i]);
    }
    std::vector<ObjectRef> next;
    for (auto& listed : client_.children_of(parents)) {
      if (!listed) continue;
      for (ObjectRef& child : *listed) {
        // Caps the next level so the total never passes the limit; for example, with 1990 read, at
        // most 10 children are kept.
        if (read + next.size() >= focus_search_limit) break;
        next.push_back(std::move(child));
      }
    }
    level = std::move(next);
  }
  // Nothing focused within the budget gives a null handle.
  return ElementHandle{};
}

std::optional<WindowId> Accessibility::element_window(const ElementHandle& handle) {
  const Element* element = as_element(handle);
  if (!element) return std::nullopt;
  return element->window();
}

bool Accessibility::focus(const ElementHandle& handle, std::stop_token stop) {
  const Element* element = as_element(handle);
  if (!element) return false;
  // Asking again for a focus the element holds is not neutral: text fields select their whole text when they
  // are given the focus, and typing would then replace it.
  if (auto states = client_.states(element->ref()); states && has_state(*states, ATSPI_STATE_FOCUSED)) return true;
  // A failed call or a refused grab ends the attempt at once.
  if (!client_.grab_focus(element->ref())) return false;
  // The application moves its focus when it handles the request, and reports the new state in its own time.
  const auto deadline = Clock::now() + focus_wait;
  for (;;) {
    auto states = client_.states(element->ref());
    if (states && has_state(*states, ATSPI_STATE_FOCUSED)) return true;
    // States that cannot be read end the wait, as does the end of focus_wait (500 ms).
    if (!states || Clock::now() >= deadline) return false;
    // Polls every 10 ms; a stop asked during the sleep ends the wait with false.
    if (sleep_unless_stopped(stop, Clock::now() + std::chrono::milliseconds(10))) return false;
  }
}

}  // namespace qm::computer::atspi
