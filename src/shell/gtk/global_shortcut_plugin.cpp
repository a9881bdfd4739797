// The global-shortcut plugin on X11: a registered combination is grabbed on the root window, so it reaches the
// program whichever application has the focus.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.hpp"
#include "shell/global_shortcuts.hpp"
#include "shell/gtk/x11_keys.hpp"
#include "shell/shell_plugin.hpp"

namespace qm::shell {
namespace {

using gtk::KeyCombination;

// Xlib's keysym name for a canonical key name.
std::string keysym_name(const std::string& key) {
  // One entry of the name table below: a canonical key name and the Xlib keysym name it maps to.
  struct Named {
    std::string_view key, keysym;
  };
  // Matched exactly and case-sensitively, e.g. "PageUp" gives "Prior"; a name not listed falls
  // through to the letter rule or passes unchanged.
  static constexpr Named kNames[] = {
      {"Space", "space"},         {"Enter", "Return"},        {"Tab", "Tab"},
      {"Escape", "Escape"},       {"Backspace", "BackSpace"}, {"Delete", "Delete"},
      {"Insert", "Insert"},       {"Home", "Home"},           {"End", "End"},
      {"PageUp", "Prior"},        {"PageDown", "Next"},       {"Up", "Up"},
      {"Down", "Down"},           {"Left", "Left"},           {"Right", "Right"},
      {"PrintScreen", "Print"},   {"Pause", "Pause"},         {"Plus", "plus"},
      {"Minus", "minus"},         {"Equal", "equal"},         {"Comma", "comma"},
      {"Period", "period"},       {"Slash", "slash"},         {"Backslash", "backslash"},
      {"Semicolon", "semicolon"}, {"Quote", "apostrophe"},    {"Backquote", "grave"},
      {"BracketLeft", "bracketleft"}, {"BracketRight", "bracketright"},
  };
  for (const auto& named : kNames)
    if (named.key == key) return std::string(named.keysym);
  // Letters are named by their lower-case keysym; digits and F-keys by themselves.
  if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') return std::string(1, static_cast<char>(key[0] - 'A' + 'a'));
  // Anything else, such as "5" or "F5", goes on as it is; add rejects it when x11_keycode returns
  // 0 for it.
  return key;
}

// One object is both a shell plugin, set up through init, and the global-shortcut service that the
// shell finds among its plugins. Register and unregister run add and remove on the main thread, so
// registrations_ is changed only there.
class X11GlobalShortcuts final : public ShellPlugin, public app::GlobalShortcuts {
 public:
  std::string_view area() const override { return "global-shortcut"; }

  Status init(AppHandle& app) override {
    app_ = &app;
    display_ = gdk_display_get_default();
    // Without an X11 display nothing is watched and init still succeeds; every later add then
    // fails with the X11 message.
    if (gtk::is_x11_display(display_)) {
      // Routes each root-window key event to key_event, whose result tells whether a registration
      // took it.
      sink_ = [this](unsigned keycode, unsigned mask, bool pressed) { return key_event(keycode, mask, pressed); };
      gtk::x11_watch_root_keys(&sink_);
    }
    return {};
  }

  // Pages are given none of this plugin's commands; the service is the program's own.
  bool handle(AppHandle&, const ShellCall&) override { return false; }

  Status register_shortcut(std::string_view accelerator, app::ShortcutHandler handler) override {
    // app_ is set only by init, so a call before it fails instead of queueing work.
    if (!app_) return fail("the global-shortcut plugin has not started");
    // The call blocks until the main thread has run add and returns its Status.
    return run_on_main_and_wait(*app_, [this, text = std::string(accelerator), handler = std::move(handler)] {
      return add(text, handler);
    });
  }

  Status unregister_shortcut(std::string_view accelerator) override {
    if (!app_) return fail("the global-shortcut plugin has not started");
    return run_on_main_and_wait(*app_, [this, text = std::string(accelerator)] { return remove(text); });
  }

 private:
  // canonical matches unregister requests; combination is what the server grabs; down marks a
  // press still waiting for its release.
  struct Registration {
    std::string canonical;
    KeyCombination combination;
    std::shared_ptr<const app::ShortcutHandler> handler;
    bool down = false;
  };

  // Main thread.
  Status add(const std::string& text, const app::ShortcutHandler& handler) {
    auto accelerator = parse_accelerator(text);
    if (!accelerator) return fail(accelerator.error());
    if (!gtk::is_x11_display(display_)) return fail("global shortcuts need an X11 display");
    const std::string canonical = canonical_text(*accelerator);
    // Example: "A" becomes "a" and "PageUp" becomes "Prior" before the keycode lookup.
    const unsigned keycode = gtk::x11_keycode(display_, keysym_name(accelerator->key).c_str());
    if (keycode == 0) return fail("the key `" + accelerator->key + "` is not on this keyboard");
    const KeyCombination combination{keycode, gtk::x11_modifier_mask(accelerator->modifiers)};
    // Rejected both for the same text and for different text that comes to the same keycode and
    // mask, since key_event would only ever reach the first of them.
    for (const auto& r : registrations_)
      if (r.canonical == canonical || r.combination == combination)
        return fail("the shortcut `" + text + "` is already registered");
    // The grab comes before the push, so a refused grab leaves no registration behind.
    if (const int error = gtk::x11_grab(display_, combination); error != 0) {
      if (error == gtk::kX11BadAccess)
        return fail("the shortcut `" + text + "` is already taken by another application");
      return fail("the X server refused the shortcut `" + text + "` (error " + std::to_string(error) + ")");
    }
    // Held by shared pointer so key_event can keep a handler alive while that handler erases its
    // own registration.
    registrations_.push_back({canonical, combination, std::make_shared<const app::ShortcutHandler>(handler), false});
    return {};
  }

  Status remove(const std::string& text) {
    auto accelerator = parse_accelerator(text);
    if (!accelerator) return fail(accelerator.error());
    const std::string canonical = canonical_text(*accelerator);
    // Found by canonical text alone; erase is followed at once by return, so the spent iterator is
    // never used.
    for (auto it = registrations_.begin(); it != registrations_.end(); ++it) {
      if (it->canonical != canonical) continue;
      gtk::x11_ungrab(display_, it->combination);
      registrations_.erase(it);
      return {};
    }
    return fail("the shortcut `" + text + "` is not registered");
  }

  // A release counts for the key that was pressed, whatever modifiers are still held by then.
  bool key_event(unsigned keycode, unsigned mask, bool pressed) {
    // Example: Ctrl+K registered; a press with Ctrl held fires pressed and sets down; the release
    // after Ctrl is let go no longer matches the mask, but down still fires released.
    std::shared_ptr<const app::ShortcutHandler> handler;
    for (auto& r : registrations_) {
      if (r.combination.keycode != keycode) continue;
      // A press fires only on an exact mask, so the same key with an extra modifier is not
      // claimed.
      if (pressed && r.combination.mask == mask) {
        r.down = true;
        handler = r.handler;
      } else if (!pressed && r.down) {
        r.down = false;
        handler = r.handler;
      }
      if (handler) break;
    }
    // Returning false leaves the event unclaimed.
    if (!handler) return false;
    // The handler may register or unregister; it holds its own reference.
    if (*handler) (*handler)(pressed ? app::ShortcutState::pressed : app::ShortcutState::released);
    return true;
  }

  AppHandle* app_ = nullptr;
  GdkDisplay* display_ = nullptr;
  gtk::RootKeySink sink_;
  std::vector<Registration> registrations_;
};

}  // namespace

// The plugin touches no display until init is called.
std::unique_ptr<ShellPlugin> make_global_shortcut_plugin() { return std::make_unique<X11GlobalShortcuts>(); }

}  // namespace qm::shell
