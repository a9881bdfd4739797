#pragma once
// Synthetic input through XTest. Characters that the keyboard map lacks are typed through spare keycodes (ones
// with no symbol) bound for the purpose: every character a batch needs is bound in one keyboard-map change, the
// bindings stay while typing goes on, and they are undone once typing has been quiet for a while. A binding is
// never changed until the applications have had time to read the keys typed through it, because each client
// looks the map up again only when it next handles a key.
//
// A batch goes in three steps: planning (pure: which keys, which spares), binding (which may wait), and sending
// (which never waits). The caller checks where the keys will land between the binding and the sending, so nothing
// slow comes between that check and the keys.
#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

#include "gate/computer/platform.hpp"
#include "gate/computer/linux/x11/connection.hpp"

namespace qm::computer::x11 {

// The keysym of a character: Latin-1 printable characters are their own keysym, every other one (control
// characters included, which are typed untranslated) the Unicode keysym 0x01000000 + code point.
KeySym keysym_for_character(char32_t character);
KeySym keysym_for_key(VocabularyKey key);

// One step on the keyboard map: a keycode and whether Shift selects the symbol.
struct KeyStroke {
  KeyCode keycode = 0;
  bool shift = false;
};

// The keyboard map as read from the server, with the spare keycodes found in it.
class KeyboardMap {
 public:
  KeyboardMap() = default;
  KeyboardMap(int min_keycode, int syms_per_keycode, std::vector<KeySym> syms);
  // The first keycode that gives the keysym without Shift, else with Shift; spare keycodes in `excluded` are not
  // considered (their binding is the injector's own).
  std::optional<KeyStroke> find(KeySym keysym, std::span<const KeyCode> excluded = {}) const;
  // Keycodes without any symbol.
  std::vector<KeyCode> unbound() const;
  std::vector<KeySym> syms_of(KeyCode keycode) const;

 private:
  int min_keycode_ = 8;
  int per_ = 0;
  std::vector<KeySym> syms_;
};

// ---- Planning ----

// Where planning starts from: the keyboard map as read, the injector's spare keycodes and their bindings, and
// what the batches before left pending or held down.
struct KeyboardState {
  KeyboardMap map;
  std::vector<KeyCode> spares;                          // keycodes the injector may bind, in keycode order
  std::map<KeyCode, KeySym> bound;                      // those bound now, each to one keysym
  std::map<KeyCode, std::chrono::steady_clock::time_point> used_at;  // when each was last typed through
  // The map's first columns type as they read only in the first keyboard group; under another one (a second
  // layout active) every character goes through a spare keycode, bound alike in every group.
  bool first_group = true;
  bool caps_lock = false;                               // locked; lifted while text goes out
  std::optional<char16_t> pending_high;                 // a high surrogate whose low half comes in this batch
  std::optional<KeyStroke> held_text;                   // the key of the character whose release comes next
  std::map<VocabularyKey, KeyStroke> held_keys;
  std::set<KeyCode> last_part;                          // the spares typed through by the latest part that used any
};

// One step on the pointer or keyboard. A key step carries its stroke; a release has none when nothing is down.
struct PlannedStep {
  enum class Kind { move, button, key_press, key_release };
  Kind kind = Kind::move;
  double x = 0;
  double y = 0;
  unsigned button = 0;
  bool press = false;
  std::optional<KeyStroke> stroke;
  bool text = false;                 // a character (else a key of the vocabulary)
  char32_t character = 0;            // the character a text press types
  VocabularyKey key = VocabularyKey::a;
  std::size_t event = 0;             // the event this step belongs to: delivered once all its steps are out
  std::size_t first_event = 0;       // the event its character began at (the high half of a surrogate pair)
};

// What the leading events of a batch become on the keyboard map.
struct KeyPlan {
  std::vector<PlannedStep> steps;
  std::optional<KeyStroke> shift;         // the Shift key, for strokes that need it
  std::map<KeyCode, KeySym> bindings;     // spare keycodes to bind before the steps go out
  bool rebinds = false;                   // one of them takes a spare from a character typed before
  std::size_t events = 0;                 // the leading events the steps cover
  std::optional<char16_t> pending_high;   // a high surrogate ending those events, its low half still to come
  std::optional<Untypable> stopped_before;  // the character or key the plan stopped before, for want of a key
};

// Plans the events: characters assembled from their UTF-16 units (a lone surrogate types U+FFFD), each key found
// on the map or on a spare keycode, a missing keysym given a free spare first, else the spare typed through longest
// ago that neither this plan nor the last part uses (one the last part used only when this plan has no spare yet).
// A plan types through at most half the spares. With may_bind false no binding may change. The plan stops before
// the character or key that finds no spare, at the event its character began, so a surrogate pair is never split.
KeyPlan plan_keys(std::span<const InputEvent> events, const KeyboardState& state, bool may_bind);

class Injector {
 public:
  explicit Injector(Connection& connection);
  // Undoes any binding still in place.
  ~Injector();
  Injector(const Injector&) = delete;
  Injector& operator=(const Injector&) = delete;

  // Finds XTest and the spare keycodes; false when the server has no XTest.
  bool prepare();
  // The first character or key of the events that no key types now and no spare keycode is left to be given;
  // nothing is injected or bound.
  std::optional<Untypable> untypable(std::span<const InputEvent> events);
  // Binds what the leading events need, waiting first when a binding changes until the keys typed through it have
  // been read; how many of the leading events are ready to be sent, none when the stop ended that wait.
  std::size_t ready(std::span<const InputEvent> events, std::stop_token stop);
  // Sends the events at once, binding nothing: while this connection holds the server, so that no other client
  // (a window manager giving the focus to a prompt, a prompt grabbing the keyboard, a menu grabbing the pointer)
  // acts between the look at the devices and the last event, the focus is checked to be on the keyboard holder and
  // the keyboard to be grabbed by no other client, and for pointer input the pointer to be grabbed by no other
  // client, and the stop not to have been asked, then every event goes out. A pointer grab found is looked at
  // again every poll, the server let go in between, until it ends or the patience is spent; one still there then
  // holds the batch back. The stop ends that wait at once, holding the batch back.
  InputDelivery inject(std::span<const InputEvent> events, std::optional<xcb_window_t> keyboard_holder,
                       std::stop_token stop);
  // Waits, at most the pointer grab patience and without holding anything up meanwhile, until no click sent before
  // is still held back in the server by a grab (the window manager's, as a press comes); at once when none is, and
  // as soon as the stop is asked.
  void await_pointer_delivered(std::stop_token stop);
  // Whether another client holds the keyboard grabbed now; moves no focus.
  bool keyboard_grabbed();
  // Waits, at most the ping limit and no longer than until the stop is asked, until the client holding the focus
  // has read every event injected so far; at once when it takes no pings.
  void await_handled(std::stop_token stop);

  // How long a client that takes no pings gets to read keys typed through a spare keycode before it is bound to
  // something else (a busy application reads its keys late, and looks the map up only then); how long a pinged
  // client may take to answer; how long a binding stays after the last key typed through it, or after it was made.
  // Only a text with more distinct missing characters than there are spares ever waits.
  static constexpr std::chrono::milliseconds settle_time{300};
  static constexpr std::chrono::milliseconds ping_limit{2000};
  static constexpr std::chrono::milliseconds idle_restore{2000};
  // How long a pointer grab is waited out before pointer input is held back for it, and how often it is looked at
  // meanwhile: a window manager lets a click through within moments, a menu or a locker keeps the grab.
  static constexpr std::chrono::milliseconds pointer_grab_patience{400};
  static constexpr std::chrono::milliseconds pointer_grab_poll{4};

 private:
  // The keyboard as it is now: the map read afresh, with spares and bindings brought up to date with it.
  KeyboardState read_state(Session& session);
  // False when nothing was bound: the binding failed, or the stop ended the wait before it.
  bool bind(Session& session, const KeyPlan& plan, std::stop_token stop);
  // One look at where the input would go and, when it would go where it is meant to and the stop has not been
  // asked, the sending, all with the server held. None when the pointer is grabbed and this is not the last look.
  std::optional<InputDelivery> inject_once(std::span<const InputEvent> events,
                                           std::optional<xcb_window_t> keyboard_holder, bool last_look,
                                           std::stop_token stop);
  std::size_t send(Session& session, const KeyPlan& plan, bool caps_lock);
  void restore_locked(Session& session);
  // Records on the root window which keycodes are bound now, so that bindings outliving the process (it ended
  // before restoring them) are found and undone by the next one.
  void record_bindings(Session& session);
  void restore_loop(std::stop_token stop);
  // Waits until the keys typed through spare keycodes have been read: the focused client answers a ping once
  // it has read them; a client that takes no pings gets the settle time. A stop ends the wait at once.
  void wait_keys_read(Session& session, std::stop_token stop = {});

  Connection& connection_;
  bool xtest_ = false;

  std::mutex mutex_;                       // taken before the connection's lock, never after it
  std::condition_variable_any wake_;
  std::vector<KeyCode> spares_;
  std::map<KeyCode, KeySym> bound_;        // our bindings on spare keycodes
  std::map<KeyCode, std::chrono::steady_clock::time_point> used_at_;
  std::chrono::steady_clock::time_point last_spare_use_{};
  std::chrono::steady_clock::time_point last_binding_{};
  std::uint32_t ping_token_ = 0;
  bool restore_due_ = false;
  std::optional<char16_t> pending_high_;   // a high surrogate whose low half comes in the next batch
  std::optional<KeyStroke> held_text_;     // the key of the character whose release comes next
  std::map<VocabularyKey, KeyStroke> held_keys_;
  std::set<KeyCode> last_part_;            // the spares typed through by the latest part that used any
  std::jthread restorer_;
  xcb_window_t grab_probe_ = XCB_WINDOW_NONE;  // never mapped: a grab asked on it only tells who holds one
};

}  // namespace qm::computer::x11
