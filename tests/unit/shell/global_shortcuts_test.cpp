/*
 * Checks parse_accelerator, which reads plus-separated shortcut text into a modifier bit set and
 * exactly one key name. It also checks canonical_text, which writes that result back in a fixed
 * form. Alias spellings of modifiers and keys are folded to one name, and each kind of bad input
 * has its own message. The last test shows the fallback global-shortcut service refuses both
 * registering and unregistering.
 */
#include <gtest/gtest.h>

#include "shell/global_shortcuts.hpp"

namespace {

using namespace qm::shell;

TEST(Accelerator, ReadsModifiersAndOneKey) {
  // Control is written first whatever the input order. CmdOrCtrl maps to Control, while Cmd and
  // Meta map to Super. The Key and Digit prefixes are dropped, spaces around + are ignored,
  // letters are upper-cased, and a symbol such as , gets a name such as Comma.
  const struct {
    std::string_view text;
    unsigned modifiers;
    std::string_view key;
    std::string_view canonical;
  } cases[] = {
      {"CmdOrCtrl+Shift+Y", kControl | kShift, "Y", "Control+Shift+Y"},
      {"CommandOrControl+Shift+y", kControl | kShift, "Y", "Control+Shift+Y"},
      {"Shift+Ctrl+Y", kControl | kShift, "Y", "Control+Shift+Y"},
      {"ctrl + shift + KeyY", kControl | kShift, "Y", "Control+Shift+Y"},
      {"Control+Alt+Delete", kControl | kAlt, "Delete", "Control+Alt+Delete"},
      {"Option+Del", kAlt, "Delete", "Alt+Delete"},
      {"Super+Space", kSuper, "Space", "Super+Space"},
      {"Cmd+Digit1", kSuper, "1", "Super+1"},
      {"Meta+0", kSuper, "0", "Super+0"},
      {"F5", 0, "F5", "F5"},
      {"Alt+F24", kAlt, "F24", "Alt+F24"},
      {"Ctrl+Return", kControl, "Enter", "Control+Enter"},
      {"Ctrl+ArrowUp", kControl, "Up", "Control+Up"},
      {"Ctrl+PageDown", kControl, "PageDown", "Control+PageDown"},
      {"Ctrl+Plus", kControl, "Plus", "Control+Plus"},
      {"Ctrl+,", kControl, "Comma", "Control+Comma"},
      {"Ctrl+Shift+Ctrl+Y", kControl | kShift, "Y", "Control+Shift+Y"},  // a repeated modifier is the same one
  };
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(parsed->key, c.key) << c.text;
    EXPECT_EQ(canonical_text(*parsed), c.canonical) << c.text;
  }
}

// Function keys run from F1 to F24, so F0, F25 and a number too large for any integer all fall
// into the unknown-key message. An unknown modifier word is reported as an unknown key too.
TEST(Accelerator, ExplainsWhatIsWrong) {
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"", "the accelerator is empty"},
      {"Ctrl+", "the accelerator `Ctrl+` has an empty part"},
      {"Ctrl++Y", "the accelerator `Ctrl++Y` has an empty part"},
      {"Ctrl+Shift", "the accelerator `Ctrl+Shift` names no key"},
      {"Ctrl+Y+U", "the accelerator `Ctrl+Y+U` names more than one key"},
      {"Ctrl+Foo", "unknown key `Foo` in the accelerator `Ctrl+Foo`"},
      {"Hyper+Y", "unknown key `Hyper` in the accelerator `Hyper+Y`"},
      {"Ctrl+F0", "unknown key `F0` in the accelerator `Ctrl+F0`"},
      {"Ctrl+F25", "unknown key `F25` in the accelerator `Ctrl+F25`"},
      {"Ctrl+F99999999999999999999",
       "unknown key `F99999999999999999999` in the accelerator `Ctrl+F99999999999999999999`"},
      {"Ctrl+YY", "unknown key `YY` in the accelerator `Ctrl+YY`"},
      {"Ctrl+é", "unknown key `é` in the accelerator `Ctrl+é`"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

TEST(Accelerator, AShellWithoutThePluginRefusesEveryRegistration) {
  auto& none = qm::app::unavailable_global_shortcuts();
  EXPECT_FALSE(none.register_shortcut("CmdOrCtrl+Shift+Y", [](qm::app::ShortcutState) {}));
  EXPECT_FALSE(none.unregister_shortcut("CmdOrCtrl+Shift+Y"));
}

}  // namespace
