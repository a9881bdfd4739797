#pragma once
// Synthetic input through XTest. Characters that the keyboard map lacks are typed through spare keycodes (ones
// with no symbol) bound for the purpose: every character a batch needs is bound in one keyboard-map change, the
// bindings stay while typing goes on, and they are undone once typing has been quiet for a while. A binding is
// never changed until the applications have had time to read the keys typed through it, because each client
// looks the map up again only when it next handles a key.
#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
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
  std::size_t inject(std::span<const InputEvent> events);
  // Waits, at most the ping limit, until the client holding the focus has read every event injected so far; at
  // once when it takes no pings.
  void await_handled();

  // How long a client that takes no pings gets to read keys typed through a spare keycode before it is bound to
  // something else (a busy application reads its keys late, and looks the map up only then); how long a pinged
  // client may take to answer; how long a binding stays after the last key typed through it. Only a text with
  // more distinct missing characters than there are spares ever waits.
  static constexpr std::chrono::milliseconds settle_time{300};
  static constexpr std::chrono::milliseconds ping_limit{2000};
  static constexpr std::chrono::milliseconds idle_restore{2000};

 private:
  struct Step;
  struct Keyboard;
  // The events as steps on the pointer and keyboard, characters assembled from UTF-16 units; `pending` holds a
  // high surrogate still waiting for its partner, before and after.
  static std::vector<Step> steps_of(std::span<const InputEvent> events, std::optional<char16_t>& pending);
  // The keyboard as it is now, with the spare keycodes brought in line with its map.
  Keyboard read_keyboard(Session& session);
  // The key that gives the step's symbol on the keyboard as it stands, if any (a spare's binding aside).
  std::optional<KeyStroke> typable(const Keyboard& keyboard, const Step& step) const;
  bool bind(Session& session, const std::vector<KeySym>& wanted);
  void restore_locked(Session& session);
  // Records on the root window which keycodes are bound now, so that bindings outliving the process (it ended
  // before restoring them) are found and undone by the next one.
  void record_bindings(Session& session);
  void restore_loop(std::stop_token stop);
  // Waits until the keys typed through spare keycodes have been read: the focused client answers a ping once
  // it has read them; a client that takes no pings gets the settle time.
  void wait_keys_read(Session& session);

  Connection& connection_;
  bool xtest_ = false;

  std::mutex mutex_;                       // taken before the connection's lock, never after it
  std::condition_variable_any wake_;
  std::vector<KeyCode> spares_;
  std::map<KeyCode, KeySym> bound_;        // our bindings on spare keycodes
  std::map<KeyCode, std::chrono::steady_clock::time_point> used_at_;
  std::chrono::steady_clock::time_point last_spare_use_{};
  std::uint32_t ping_token_ = 0;
  bool restore_due_ = false;
  std::optional<char16_t> pending_high_;   // a high surrogate whose low half comes in the next batch
  std::optional<KeyStroke> held_text_;     // the key of the character whose release comes next
  std::map<VocabularyKey, KeyStroke> held_keys_;
  std::jthread restorer_;
};

}  // namespace qm::computer::x11
