/*
 * Parses accelerator texts such as "CmdOrCtrl+Shift+Y" into a modifier bit set plus one canonical
 * key name, and prints them back. Each '+'-separated part is trimmed of spaces and upper-cased. It
 * is matched first against the modifier table, then against key_of(), which accepts single letters
 * and digits, their KeyA/Digit1 forms, F1 to F24, and the named-key table. canonical_text() always
 * writes Super, Control, Alt, Shift in that order, so one combination gives one text whatever
 * order or spelling it was parsed from.
 */
#include "shell/global_shortcuts.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <utility>

namespace qm::shell {
namespace {

// Each byte goes through unsigned char, so toupper never receives a negative value; bytes that are
// not letters are left as they are.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

struct ModifierName {
  std::string_view name;  // upper case
  unsigned modifier;
};

// Command-or-control is the platform's primary modifier: Control everywhere but macOS.
constexpr std::array kModifierNames{
    ModifierName{"SHIFT", kShift},
    ModifierName{"CONTROL", kControl},
    ModifierName{"CTRL", kControl},
    ModifierName{"ALT", kAlt},
    ModifierName{"OPTION", kAlt},
    ModifierName{"SUPER", kSuper},
    ModifierName{"META", kSuper},
    ModifierName{"CMD", kSuper},
    ModifierName{"COMMAND", kSuper},
    ModifierName{"CMDORCTRL", kControl},
    ModifierName{"CMDORCONTROL", kControl},
    ModifierName{"COMMANDORCTRL", kControl},
    ModifierName{"COMMANDORCONTROL", kControl},
};

struct KeyName {
  std::string_view name;       // upper case, as accepted
  std::string_view canonical;  // as reported
};

// Spelled and punctuation forms map to one canonical name; for example "-" and "MINUS" both give
// "Minus". Names are upper case because every part is upper-cased before lookup. The table has no
// F names, so an F part rejected by key_of's range check names no key.
constexpr std::array kKeyNames{
    KeyName{"SPACE", "Space"},       KeyName{"ENTER", "Enter"},         KeyName{"RETURN", "Enter"},
    KeyName{"TAB", "Tab"},           KeyName{"ESCAPE", "Escape"},       KeyName{"ESC", "Escape"},
    KeyName{"BACKSPACE", "Backspace"}, KeyName{"DELETE", "Delete"},     KeyName{"DEL", "Delete"},
    KeyName{"INSERT", "Insert"},     KeyName{"HOME", "Home"},           KeyName{"END", "End"},
    KeyName{"PAGEUP", "PageUp"},     KeyName{"PAGEDOWN", "PageDown"},   KeyName{"UP", "Up"},
    KeyName{"ARROWUP", "Up"},        KeyName{"DOWN", "Down"},           KeyName{"ARROWDOWN", "Down"},
    KeyName{"LEFT", "Left"},         KeyName{"ARROWLEFT", "Left"},      KeyName{"RIGHT", "Right"},
    KeyName{"ARROWRIGHT", "Right"},  KeyName{"PRINTSCREEN", "PrintScreen"}, KeyName{"PAUSE", "Pause"},
    KeyName{"PLUS", "Plus"},         KeyName{"MINUS", "Minus"},         KeyName{"-", "Minus"},
    KeyName{"EQUAL", "Equal"},       KeyName{"=", "Equal"},             KeyName{"COMMA", "Comma"},
    KeyName{",", "Comma"},           KeyName{"PERIOD", "Period"},       KeyName{".", "Period"},
    KeyName{"SLASH", "Slash"},       KeyName{"/", "Slash"},             KeyName{"BACKSLASH", "Backslash"},
    KeyName{"\\", "Backslash"},      KeyName{"SEMICOLON", "Semicolon"}, KeyName{";", "Semicolon"},
    KeyName{"QUOTE", "Quote"},       KeyName{"'", "Quote"},             KeyName{"BACKQUOTE", "Backquote"},
    KeyName{"`", "Backquote"},       KeyName{"BRACKETLEFT", "BracketLeft"}, KeyName{"[", "BracketLeft"},
    KeyName{"BRACKETRIGHT", "BracketRight"}, KeyName{"]", "BracketRight"},
};

// Empty text counts as not digits, so "F" alone fails the F-key check.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The canonical key name, or nothing for a part that names no key.
std::optional<std::string> key_of(const std::string& part) {
  std::string_view p = part;
  // "KeyA" and "Digit1" are the names of the web's key codes.
  if (p.size() == 4 && p.starts_with("KEY") && p[3] >= 'A' && p[3] <= 'Z') p.remove_prefix(3);
  if (p.size() == 6 && p.starts_with("DIGIT") && p[5] >= '0' && p[5] <= '9') p.remove_prefix(5);
  if (p.size() == 1 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= '0' && p[0] <= '9'))) return std::string(p);
  // Requiring p[1] != '0' refuses "F0" and leading zeros such as "F01".
  if (p.size() >= 2 && p[0] == 'F' && all_digits(p.substr(1)) && p[1] != '0') {
    // Any length of digits may arrive from a page; a number too large for `int` names no key either.
    int n = 0;
    const auto digits = p.substr(1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // "F24" parses to 24 and is accepted. "F25" is out of range, and so is a digit string too long
    // for int; both fall through to the table and name no key.
    if (error == std::errc() && end == digits.data() + digits.size() && n >= 1 && n <= 24) return std::string(p);
  }
  for (const auto& key : kKeyNames)
    if (key.name == p) return std::string(key.canonical);
  return std::nullopt;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  const std::string quoted = "`" + std::string(text) + "`";
  if (text.empty()) return fail("the accelerator is empty");
  Accelerator out;
  bool have_key = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = text.find('+', start);
    // A trailing '+' leaves an empty final part, so "Ctrl+" fails as an empty part rather than as
    // a missing key. The plus key itself can only be written "Plus".
    std::string_view raw = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    while (!raw.empty() && raw.front() == ' ') raw.remove_prefix(1);
    while (!raw.empty() && raw.back() == ' ') raw.remove_suffix(1);
    if (raw.empty()) return fail("the accelerator " + quoted + " has an empty part");
    const std::string part = upper(raw);
    bool is_modifier = false;
    // The loop does not stop at a match, and a repeated modifier only sets the same bit again, so
    // "Ctrl+Control+A" is accepted.
    for (const auto& m : kModifierNames)
      if (m.name == part) {
        out.modifiers |= m.modifier;
        is_modifier = true;
      }
    if (!is_modifier) {
      auto key = key_of(part);
      if (!key) return fail("unknown key `" + std::string(raw) + "` in the accelerator " + quoted);
      // A second key fails even when it repeats the first one, as in "A+A".
      if (have_key) return fail("the accelerator " + quoted + " names more than one key");
      out.key = std::move(*key);
      have_key = true;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Modifiers alone, as in "Ctrl+Shift", end here.
  if (!have_key) return fail("the accelerator " + quoted + " names no key");
  return out;
}

std::string canonical_text(const Accelerator& accelerator) {
  std::string out;
  // Modifiers are written in a fixed order: "shift+ctrl+y" and "Control+Shift+Y" both print as
  // "Control+Shift+Y".
  if (accelerator.modifiers & kSuper) out += "Super+";
  if (accelerator.modifiers & kControl) out += "Control+";
  if (accelerator.modifiers & kAlt) out += "Alt+";
  if (accelerator.modifiers & kShift) out += "Shift+";
  return out + accelerator.key;
}

}  // namespace qm::shell
