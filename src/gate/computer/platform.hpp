#pragma once
// The desktop as the executor sees it: primitive reads and writes only. Every rule about scope, order of checks,
// wording and safety lives in the portable core above this interface, so each desktop (X11 + AT-SPI here, Win32 +
// UI Automation later, the scriptable fake in the tests) inherits the same behaviour by implementing these calls.
//
// Calls are made from the thread that runs one tool call, one call at a time per executor; executors of different
// connections may call the same platform object concurrently, so an implementation serialises its own access to
// the display where it must. No call may throw.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace qm::computer {

using WindowId = std::int64_t;

// One window rather than one id: desktops hand the id of a closed window to later ones (an X server reuses a
// client's ids once the client has gone), so what was granted is the window that held the id then, told apart
// from any later holder by its owner and by the desktop's own count of windows it has seen under the id.
struct WindowIdentity {
  WindowId id = 0;
  // Set by the desktop when it first sees a window under the id, never 0 for a window that exists, and never the
  // same for two windows it has seen under one id.
  std::uint64_t instance = 0;
  std::optional<std::uint32_t> pid;         // owning process; none when unknown
  std::optional<std::string> image_path;    // full path of the owning executable; none when unreadable
  bool operator==(const WindowIdentity&) const = default;
};

// A rectangle in physical pixels of the virtual desktop (x, y of the top-left corner; may be negative).
struct ScreenRect {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// A point in physical pixels of the virtual desktop, unrounded; the platform rounds half away from zero.
struct ScreenPoint {
  double x = 0;
  double y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// One top-level window as the desktop enumerates it, before any filtering: the core decides what is listed.
struct EnumeratedWindow {
  WindowIdentity identity;
  bool visible = false;                     // shown by the desktop (a minimised window still counts as visible)
  bool cloaked = false;                     // on another virtual desktop
  bool minimised = false;
  std::optional<std::string> title;         // UTF-8; none when unreadable
  std::optional<ScreenRect> rect;           // outer frame; none when unreadable
  std::optional<std::uint32_t> owner_uid;   // user owning that process; none when unknown
};

// A window read afresh. An absent LiveWindow means the window no longer exists.
struct LiveWindow {
  WindowIdentity identity;
  std::optional<ScreenRect> rect;           // none when the geometry cannot be read
  bool minimised = false;
  std::optional<std::uint32_t> owner_uid;
};

// Outcome of starting a program from its executable path.
struct LaunchOutcome {
  enum class Kind { started, not_a_file, refused };
  Kind kind = Kind::refused;
  std::int32_t error_number = 0;            // the system's number when refused (errno on Linux)
};

// ---- Accessibility ----

// One accessibility element held by the platform; the last owner to drop it releases the platform's reference.
class AccessibleElement {
 public:
  virtual ~AccessibleElement() = default;
};
using ElementHandle = std::shared_ptr<AccessibleElement>;

// Why an accessibility read failed. access_denied is what a desktop reports for a process the user's programs
// may not inspect; it is refused as not_granted, every other failure is absorbed or mapped where it happens.
struct AxFault {
  enum class Kind { failed, access_denied };
  Kind kind = Kind::failed;
  std::uint32_t code = 0;                   // the platform's error number, written into some messages
};

template <class T>
using AxResult = std::expected<T, AxFault>;

// The children of an element, first to last, as far as they could be read. A fault with no child read means the
// element's children are unknown (treated as none); a fault after some children were read stopped the list there.
struct ElementChildren {
  std::vector<ElementHandle> items;
  std::optional<AxFault> fault;
};

// ---- Input ----

// The keys the executor can press: the key vocabulary plus the Ctrl modifier.
enum class VocabularyKey : std::uint8_t { a, c, v, x, z, return_key, tab, escape, up, down, left, right, control };

// One semantic input event. Pointer events carry the screen point; a wheel event carries whole lines, positive
// lines scroll up (vertical) or to the left (horizontal); text events carry one UTF-16 unit of the text being
// typed, a character above U+FFFF arriving as its two surrogate units, possibly in two consecutive batches.
struct InputEvent {
  enum class Kind : std::uint8_t {
    pointer_move,
    left_down,
    left_up,
    wheel_vertical,
    wheel_horizontal,
    key_down,
    key_up,
    text_unit_down,
    text_unit_up,
  };
  Kind kind = Kind::pointer_move;
  ScreenPoint point;                        // pointer events
  std::int32_t lines = 0;                   // wheel events
  VocabularyKey key = VocabularyKey::a;     // key events
  char16_t unit = 0;                        // text events
  bool operator==(const InputEvent&) const = default;
};

// Whether the events move the pointer, press its button or turn its wheel: pointer input that another program
// holding the pointer grabbed would receive instead of the window under the point. Letting go of the button is
// not, nor is any key.
inline bool acts_on_pointer(std::span<const InputEvent> events) {
  for (const InputEvent& event : events) {
    switch (event.kind) {
      case InputEvent::Kind::pointer_move:
      case InputEvent::Kind::left_down:
      case InputEvent::Kind::wheel_vertical:
      case InputEvent::Kind::wheel_horizontal:
        return true;
      default:
        break;
    }
  }
  return false;
}

// Why a batch was held back whole: the keys would not have reached the window they were meant for, because the
// keyboard focus was elsewhere, or because another program held the keyboard grabbed (the focus had not moved); or
// the pointer events would have gone to another program holding the pointer grabbed (an open menu, a screen
// locker), or to the one a button held down on the pointing device was pressed on; or the input was stopped before
// the batch could go out.
enum class HeldBack : std::uint8_t {
  no,
  focus_elsewhere,
  keyboard_grabbed,
  pointer_grabbed,
  pointer_button_held,
  stopped,
};

// What became of a batch handed to the desktop: how many of its leading events were delivered, and whether and why
// it was held back whole.
struct InputDelivery {
  std::size_t delivered = 0;
  HeldBack held_back = HeldBack::no;
  bool operator==(const InputDelivery&) const = default;
};

// A character or key that the desktop has no way to type now: no key of the keyboard gives it and none is free to
// be given it.
struct Untypable {
  std::optional<char32_t> character;        // the character of a text event; none for a key
  VocabularyKey key = VocabularyKey::a;     // the key, when no character
  bool operator==(const Untypable&) const = default;
};

class DesktopPlatform {
 public:
  virtual ~DesktopPlatform() = default;

  // The one-time set-up of the process's desktop access, run at most once per platform object (one per process in
  // the program) before the first tool call looks at its name; concurrent first callers wait for it.
  void ensure_prepared() {
    std::call_once(prepared_, [this] { prepare(); });
  }

  // ---- Windows ----
  // Top-level windows in the desktop's enumeration order (topmost first), or the system's error number.
  virtual std::expected<std::vector<EnumeratedWindow>, std::uint32_t> enumerate_windows() = 0;
  virtual std::optional<LiveWindow> live_window(WindowId id) = 0;
  // The top-level window that would receive pointer input at the point, as the id enumerate_windows gives it.
  virtual std::optional<WindowId> window_at_point(ScreenPoint point) = 0;
  // The user the program runs as; windows of any other user are neither read nor touched.
  virtual std::uint32_t own_uid() = 0;
  // Restores a minimised window, raises it and asks for the keyboard focus, waiting a bounded time for it (no
  // longer than until the stop is asked); the caller checks active_window().
  virtual void activate_window(WindowId id, std::stop_token stop) = 0;
  virtual std::optional<WindowId> active_window() = 0;
  virtual LaunchOutcome launch(const std::string& executable_path) = 0;

  // ---- Pixels ----
  // The bounding rectangle of all monitors; a side below 2 means the desktop exposes no usable screen.
  virtual ScreenRect virtual_screen() = 0;
  // The whole window (also its occluded or off-screen parts) as width × height BGRA pixels, rows top to bottom,
  // each row exactly width × 4 bytes; none when the desktop cannot render it.
  virtual std::optional<std::vector<std::uint8_t>> capture_window(WindowId id, std::int32_t width,
                                                                  std::int32_t height) = 0;
  // The area of the screen, laid out like capture_window.
  virtual std::optional<std::vector<std::uint8_t>> capture_screen(const ScreenRect& area) = 0;

  // ---- Accessibility ----
  // Whether the accessibility service can be used now; its error number otherwise.
  virtual AxResult<void> accessibility_ready() = 0;
  // The accessible element of a top-level window; a null handle when it exposes none.
  virtual AxResult<ElementHandle> window_element(WindowId id) = 0;
  // The window's element for one reading of its tree. A desktop may fetch the application's whole tree in one
  // request here and answer the reads of the elements below the root from that answer for as long as `held` lives;
  // afterwards (and for rectangles always) their reads go to the application again. By default, window_element.
  struct TreeReading {
    ElementHandle root;
    std::shared_ptr<const void> held;
  };
  virtual AxResult<TreeReading> read_window_tree(WindowId id) {
    auto root = window_element(id);
    if (!root) return std::unexpected(root.error());
    return TreeReading{std::move(*root), nullptr};
  }
  virtual ElementChildren children(const ElementHandle& element) = 0;
  virtual AxResult<bool> is_password(const ElementHandle& element) = 0;
  // The macOS-style role name ("AXButton", …); the platform maps its own roles (see roles.hpp).
  virtual AxResult<std::string> role(const ElementHandle& element) = 0;
  virtual std::optional<std::string> name(const ElementHandle& element) = 0;
  virtual std::optional<std::string> description(const ElementHandle& element) = 0;
  // The editable value; never asked of a password element.
  virtual std::optional<std::string> value(const ElementHandle& element) = 0;
  virtual AxResult<ScreenRect> bounds(const ElementHandle& element) = 0;
  // The rectangles of several elements, in their order; a desktop may ask for them all at once.
  virtual std::vector<AxResult<ScreenRect>> bounds_of(std::span<const ElementHandle> elements) {
    std::vector<AxResult<ScreenRect>> rects;
    rects.reserve(elements.size());
    for (const ElementHandle& element : elements) rects.push_back(bounds(element));
    return rects;
  }
  // The deepest element at a screen point, desktop-wide; a null handle when none answers.
  virtual AxResult<ElementHandle> element_at_point(std::int32_t x, std::int32_t y) = 0;
  // The element that holds the keyboard focus, desktop-wide; a null handle when none does.
  virtual AxResult<ElementHandle> focused_element() = 0;
  // The top-level window (as enumerated) that an element belongs to.
  virtual std::optional<WindowId> element_window(const ElementHandle& element) = 0;
  // Gives the element the keyboard focus inside its window, waiting a bounded time for the application to take it
  // (no longer than until the stop is asked); false when it refused, or did not take it in that time.
  virtual bool focus_element(const ElementHandle& element, std::stop_token stop) = 0;

  // ---- Input ----
  // The calls that may wait, here and above, take the stop of the input they are for (the channel connection's,
  // which it asks as it closes): a stop asked while they wait ends the wait at once, and nothing more goes out for
  // that input.
  //
  // The first character or key of the events that could not be typed now; none when every one can. Looks only:
  // nothing is injected or bound. A desktop that types any character (Unicode input) keeps the default.
  virtual std::optional<Untypable> untypable(std::span<const InputEvent> events) {
    (void)events;
    return std::nullopt;
  }
  // Makes the leading events ready to go out together, doing whatever may take time: keys and characters the
  // keyboard lacks are bound for them, and a binding about to change waits until the application has read the keys
  // typed through it. Returns how many of the leading events are ready: all of them unless the rest needs more
  // bindings than the desktop can hold at once, none when even the first cannot be made ready or the stop ended the
  // wait. A surrogate pair is never split between two parts.
  virtual std::size_t ready_input(std::span<const InputEvent> events, std::stop_token stop) = 0;
  // Delivers events made ready by ready_input, in order, as one batch with no other input between them, and waits
  // for nothing; a key that is not ready is not delivered. With a keyboard holder, the batch goes out only if that
  // window holds the keyboard focus at that moment and no other program holds the keyboard grabbed, judged with no
  // other client able to move the focus or grab the keyboard before the last event is out; otherwise nothing is
  // delivered and held_back says which of the two failed. A batch that acts on the pointer (acts_on_pointer) goes
  // out only if no other program holds the pointer grabbed, judged alike. A grab that ends by itself within moments
  // (a window manager letting a click through to the window clicked) is waited out, for a bounded time and without
  // holding anything up meanwhile; one that stays holds the batch back whole: held_back is pointer_button_held
  // when a button is held down on a pointing device, else pointer_grabbed. A batch that only lets go of what is
  // down is never held back for the pointer. The stop is looked at last, right before the batch goes out, and
  // ends the wait for a grab at once: a batch it finds asked is held back whole, held_back stopped.
  // Fewer events are delivered when the desktop stops accepting them; an event that was not delivered leaves
  // nothing of itself pressed, and what the delivered ones pressed stays down until the caller releases it.
  virtual InputDelivery inject(std::span<const InputEvent> events, std::optional<WindowId> keyboard_holder,
                               std::stop_token stop) = 0;
  // Whether another program holds the keyboard grabbed now, so that keys would go to it whatever has the focus. A
  // toolkit may report its focus gone while such a grab lasts, though the focus has not moved. Looks only.
  virtual bool keyboard_grabbed_elsewhere() { return false; }
  // Waits, for a bounded time and without holding anything up meanwhile, until the pointer input delivered so far
  // has got past any grab that holds it back in the desktop: a window manager that grabs the pointer as a press
  // comes keeps the press, and the release after it, from the window clicked until it lets them through, and only
  // then does the click act (give its window the focus, raise it). At once when nothing is held back, and as soon
  // as the stop is asked. A desktop where nothing holds a click back keeps the default.
  virtual void await_pointer_input_delivered(std::stop_token stop) { (void)stop; }
  // Waits, for a bounded time and no longer than until the stop is asked, until the application holding the
  // keyboard focus has handled the input delivered so far, so that whatever it did in answer (a prompt taking the
  // focus, say) shows in the reads that follow.
  virtual void await_input_handled(std::stop_token stop) = 0;

 protected:
  virtual void prepare() {}

 private:
  std::once_flag prepared_;
};

}  // namespace qm::computer
