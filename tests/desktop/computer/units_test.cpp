// The pure functions of the Linux desktop layer: the role table, titles in Latin-1, outer frames, window states,
// pixel layouts, keysyms of characters, the keyboard map's lookups and the planning of keys on it.
#include <gtest/gtest.h>

#include <atspi/atspi-constants.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gate/computer/linux/atspi/roles.hpp"
#include "gate/computer/linux/x11/capture.hpp"
#include "gate/computer/linux/x11/input.hpp"
#include "gate/computer/linux/x11/windows.hpp"

namespace qm::computer {
namespace {

TEST(DesktopUnits, AtspiRolesUnderMacNames) {
  struct Case {
    AtspiRole role;
    bool multi_line;
    std::string_view name;
  };
  const Case cases[] = {
      {ATSPI_ROLE_PUSH_BUTTON, false, "AXButton"},     {ATSPI_ROLE_TOGGLE_BUTTON, false, "AXButton"},
      {ATSPI_ROLE_CHECK_BOX, false, "AXCheckBox"},     {ATSPI_ROLE_COMBO_BOX, false, "AXComboBox"},
      {ATSPI_ROLE_ENTRY, false, "AXTextField"},        {ATSPI_ROLE_TEXT, false, "AXTextField"},
      {ATSPI_ROLE_TEXT, true, "AXTextArea"},           {ATSPI_ROLE_PASSWORD_TEXT, false, "AXSecureTextField"},
      {ATSPI_ROLE_LINK, false, "AXLink"},              {ATSPI_ROLE_ICON, false, "AXImage"},
      {ATSPI_ROLE_LIST_ITEM, false, "AXCell"},         {ATSPI_ROLE_TABLE_CELL, false, "AXCell"},
      {ATSPI_ROLE_LIST_BOX, false, "AXList"},          {ATSPI_ROLE_POPUP_MENU, false, "AXMenu"},
      {ATSPI_ROLE_MENU_BAR, false, "AXMenuBar"},       {ATSPI_ROLE_RADIO_MENU_ITEM, false, "AXMenuItem"},
      {ATSPI_ROLE_PROGRESS_BAR, false, "AXProgressIndicator"},
      {ATSPI_ROLE_PAGE_TAB, false, "AXRadioButton"},   {ATSPI_ROLE_SCROLL_BAR, false, "AXScrollBar"},
      {ATSPI_ROLE_SLIDER, false, "AXSlider"},          {ATSPI_ROLE_SPIN_BUTTON, false, "AXIncrementor"},
      {ATSPI_ROLE_FILLER, false, "AXGroup"},           {ATSPI_ROLE_SCROLL_PANE, false, "AXGroup"},
      {ATSPI_ROLE_PAGE_TAB_LIST, false, "AXTabGroup"}, {ATSPI_ROLE_LABEL, false, "AXStaticText"},
      {ATSPI_ROLE_TABLE_COLUMN_HEADER, false, "AXStaticText"},
      {ATSPI_ROLE_TOOL_BAR, false, "AXToolbar"},       {ATSPI_ROLE_TOOL_TIP, false, "AXHelp"},
      {ATSPI_ROLE_TREE_TABLE, false, "AXOutline"},     {ATSPI_ROLE_TREE_ITEM, false, "AXRow"},
      {ATSPI_ROLE_TABLE, false, "AXTable"},            {ATSPI_ROLE_DOCUMENT_WEB, false, "AXTextArea"},
      {ATSPI_ROLE_FRAME, false, "AXWindow"},           {ATSPI_ROLE_DIALOG, false, "AXWindow"},
      {ATSPI_ROLE_SPLIT_PANE, false, "AXSplitter"},    {ATSPI_ROLE_SEPARATOR, false, "AXUnknown"},
      {ATSPI_ROLE_APPLICATION, false, "AXUnknown"},    {ATSPI_ROLE_ROOT_PANE, false, "AXGroup"},
      {ATSPI_ROLE_LAYERED_PANE, false, "AXGroup"},     {ATSPI_ROLE_INFO_BAR, false, "AXGroup"},
      {ATSPI_ROLE_EDITBAR, false, "AXTextField"},      {ATSPI_ROLE_PARAGRAPH, false, "AXStaticText"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(atspi::ax_role_name(c.role, c.multi_line), c.name) << "role " << c.role;
  }
  EXPECT_EQ(atspi::ax_role_name(ATSPI_ROLE_LAST_DEFINED + 7u, false), "AXUnknown");
}

TEST(DesktopUnits, Latin1TitlesBecomeUtf8) {
  EXPECT_EQ(x11::latin1_to_utf8("Terminal \xe9"), "Terminal é");
  EXPECT_EQ(x11::latin1_to_utf8("\xc7\xe3o \xff\xa0"), "Ção ÿ\u00a0");
  EXPECT_EQ(x11::latin1_to_utf8("plain"), "plain");
  EXPECT_EQ(x11::latin1_to_utf8(""), "");
}

TEST(DesktopUnits, OuterFrameAddsBorderAndDecorations) {
  const std::uint32_t openbox[4] = {1, 1, 20, 5};
  const std::uint32_t none[4] = {0, 0, 0, 0};
  EXPECT_EQ(x11::outer_rect(114, 118, 168, 119, 0, openbox), (ScreenRect{113, 98, 170, 144}));
  EXPECT_EQ(x11::outer_rect(10, 10, 100, 50, 2, none), (ScreenRect{8, 8, 104, 54}));
  EXPECT_EQ(x11::outer_rect(-40, 0, 100, 50, 0, openbox), (ScreenRect{-41, -20, 102, 75}));
}

TEST(DesktopUnits, WindowStatesFromIcccmAndEwmh) {
  struct Case {
    const char* what;
    std::optional<std::uint32_t> wm_state;
    bool viewable;
    bool hidden;
    std::optional<std::uint32_t> desktop;
    bool visible, cloaked, minimised;
  };
  const std::optional<std::uint32_t> current = 0;
  const Case cases[] = {
      {"normal", x11::wm_state_normal, true, false, 0, true, false, false},
      {"iconified", x11::wm_state_iconic, false, true, 0, true, false, true},
      {"iconic without the hidden state", x11::wm_state_iconic, false, false, 0, true, false, true},
      // Window managers mark other desktops' windows iconic; that is not minimised.
      {"on another desktop", x11::wm_state_iconic, false, false, 2, true, true, false},
      {"on every desktop", x11::wm_state_normal, true, false, x11::all_desktops, true, false, false},
      {"withdrawn", 0u, false, false, std::nullopt, false, false, false},
      {"no window manager, mapped", std::nullopt, true, false, std::nullopt, true, false, false},
      {"no window manager, unmapped", std::nullopt, false, false, std::nullopt, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    x11::WindowFacts facts;
    facts.wm_state = c.wm_state;
    facts.viewable = c.viewable;
    facts.hidden = c.hidden;
    facts.desktop = c.desktop;
    EXPECT_EQ(x11::is_visible(facts), c.visible);
    EXPECT_EQ(x11::is_cloaked(facts, current), c.cloaked);
    EXPECT_EQ(x11::is_minimised(facts, current), c.minimised);
  }
}

TEST(DesktopUnits, PixelLayoutsBecomeBgra) {
  // Two pixels per layout: pure red, then a mid grey-blue (r 0x10, g 0x80, b 0xF0).
  struct Case {
    const char* what;
    x11::ImageLayout layout;
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> expected;  // BGRA; the usual layout is copied as it is, fourth byte included
  };
  const Case cases[] = {
      {"32 bits, LSB first", {2, 1, 8, 32, false, 0xFF0000, 0xFF00, 0xFF},
       {0x00, 0x00, 0xFF, 0x00, 0xF0, 0x80, 0x10, 0x00}, {0x00, 0x00, 0xFF, 0x00, 0xF0, 0x80, 0x10, 0x00}},
      {"32 bits, MSB first", {2, 1, 8, 32, true, 0xFF0000, 0xFF00, 0xFF},
       {0x00, 0xFF, 0x00, 0x00, 0x00, 0x10, 0x80, 0xF0}, {0x00, 0x00, 0xFF, 0xFF, 0xF0, 0x80, 0x10, 0xFF}},
      {"24 bits packed", {2, 1, 6, 24, false, 0xFF0000, 0xFF00, 0xFF},
       {0x00, 0x00, 0xFF, 0xF0, 0x80, 0x10}, {0x00, 0x00, 0xFF, 0xFF, 0xF0, 0x80, 0x10, 0xFF}},
      // 5-6-5: red 0xF800; r 0x10 → 2, g 0x80 → 32, b 0xF0 → 30 widen back to 0x10, 0x82, 0xF7.
      {"16 bits 5-6-5", {2, 1, 4, 16, false, 0xF800, 0x07E0, 0x001F},
       {0x00, 0xF8, 0x1E, 0x14}, {0x00, 0x00, 0xFF, 0xFF, 0xF7, 0x82, 0x10, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> out(8, 0xAA);
    ASSERT_TRUE(x11::copy_to_bgra(c.layout, c.data.data(), out.data(), 8));
    EXPECT_EQ(out, c.expected);
  }
  // Rows are read by their own stride and written by the target's.
  x11::ImageLayout padded{1, 2, 8, 32, false, 0xFF0000, 0xFF00, 0xFF};
  const std::uint8_t rows[16] = {1, 2, 3, 0, 9, 9, 9, 9, 4, 5, 6, 0, 9, 9, 9, 9};
  std::vector<std::uint8_t> out(8);
  ASSERT_TRUE(x11::copy_to_bgra(padded, rows, out.data(), 4));
  EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3, 0, 4, 5, 6, 0}));
  // A colour-mapped visual has no masks to read.
  x11::ImageLayout indexed{1, 1, 1, 8, false, 0, 0, 0};
  EXPECT_FALSE(x11::copy_to_bgra(indexed, rows, out.data(), 4));
}

TEST(DesktopUnits, CharactersBecomeKeysyms) {
  struct Case {
    char32_t character;
    unsigned long keysym;
  };
  const Case cases[] = {
      {U'a', 0x61},        {U'~', 0x7E},        {U'é', 0xE9},         {U'\u00a0', 0xA0},
      {U'€', 0x10020AC},   {U'😀', 0x101F600},  {U'\n', 0x100000A},   {U'\t', 0x1000009},
      {U'\u007f', 0x100007F}, {U'\u0080', 0x1000080}, {U'Ω', 0x10003A9},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(x11::keysym_for_character(c.character), c.keysym) << static_cast<unsigned long>(c.character);
  }
}

TEST(DesktopUnits, KeyboardMapFindsKeysAndSpares) {
  // Keycodes 8..12, two columns: a/A, b/B, (empty), semicolon/colon, (empty).
  const x11::KeyboardMap map(8, 2, {0x61, 0x41, 0x62, 0x42, 0, 0, 0x3B, 0x3A, 0, 0});
  struct Case {
    unsigned long keysym;
    std::optional<std::pair<int, bool>> stroke;
  };
  const Case cases[] = {
      {0x61, std::pair{8, false}}, {0x41, std::pair{8, true}}, {0x3A, std::pair{11, true}},
      {0xE9, std::nullopt},        {0, std::nullopt},
  };
  for (const Case& c : cases) {
    auto found = map.find(c.keysym);
    ASSERT_EQ(found.has_value(), c.stroke.has_value()) << c.keysym;
    if (found) {
      EXPECT_EQ(found->keycode, c.stroke->first);
      EXPECT_EQ(found->shift, c.stroke->second);
    }
  }
  EXPECT_EQ(map.unbound(), (std::vector<KeyCode>{10, 12}));
  // A keysym bound on one of the injector's own spares is not taken for the keyboard's.
  const x11::KeyboardMap bound(8, 2, {0x61, 0x41, 0xE9, 0xE9});
  const KeyCode spare = 9;
  EXPECT_FALSE(bound.find(0xE9, std::span<const KeyCode>(&spare, 1)));
  EXPECT_TRUE(bound.find(0xE9));
}

TEST(DesktopUnits, KeysArePlannedOnTheMapAndOnSpareKeycodes) {
  // Keycodes 8..14: a/A, b/B, Shift, two free spares (11, 12), and two spares bound to é (13, typed through 5 s in)
  // and to ω (14, typed through 1 s in). A part may type through two of the four spares.
  constexpr unsigned long shift_l = 0xFFE1, e_acute = 0xE9, omega = 0x10003C9;
  const auto at = [](int seconds) { return std::chrono::steady_clock::time_point{} + std::chrono::seconds(seconds); };
  x11::KeyboardState keyboard;
  keyboard.map = x11::KeyboardMap(8, 2, {0x61, 0x41, 0x62, 0x42, shift_l, 0, 0, 0, 0, 0, e_acute, 0, omega, 0});
  keyboard.spares = {11, 12, 13, 14};
  keyboard.bound = {{13, e_acute}, {14, omega}};
  keyboard.used_at = {{13, at(5)}, {14, at(1)}};
  auto typed = [](std::u16string_view units) {
    std::vector<InputEvent> events;
    for (char16_t unit : units) {
      for (auto kind : {InputEvent::Kind::text_unit_down, InputEvent::Kind::text_unit_up}) {
        InputEvent event;
        event.kind = kind;
        event.unit = unit;
        events.push_back(event);
      }
    }
    return events;
  };
  struct Case {
    const char* what;
    std::vector<InputEvent> events;
    std::function<void(x11::KeyboardState&)> differs;  // from the keyboard above
    bool may_bind;
    const char* strokes;  // each key step: + press, - release, keycode, ^ with Shift, _ nothing held
    std::map<KeyCode, unsigned long> bindings;
    bool rebinds;
    std::size_t events_covered;
    std::optional<char16_t> pending_high;
  };
  const auto none = [](x11::KeyboardState&) {};
  // No spare left free: 11 and 12 bound to ã and õ, typed through 3 s and 4 s in.
  const auto all_bound = [&](x11::KeyboardState& k) {
    k.bound[11] = 0xE3;
    k.bound[12] = 0xF5;
    k.used_at[11] = at(3);
    k.used_at[12] = at(4);
  };
  const Case cases[] = {
      {"keys of the map", typed(u"aB"), none, true, "+8 -8 +9^ -9^", {}, false, 4, std::nullopt},
      {"characters already bound", typed(u"éωé"), none, true, "+13 -13 +14 -14 +13 -13", {}, false, 6, std::nullopt},
      {"free spares first", typed(u"ãõã"), none, true, "+11 -11 +12 -12 +11 -11", {{11, 0xE3}, {12, 0xF5}}, false, 6,
       std::nullopt},
      {"then the spare typed through longest ago", typed(u"ç"), all_bound, true, "+14 -14", {{14, 0xE7}}, true, 2,
       std::nullopt},
      {"a spare this plan types is kept", typed(u"ωç"), all_bound, true, "+14 -14 +11 -11", {{11, 0xE7}}, true, 4,
       std::nullopt},
      {"the spares the last part typed through keep their symbols, and may still be typed through",
       typed(u"éç"),
       [&](x11::KeyboardState& k) {
         all_bound(k);
         k.last_part = {13, 14};
       },
       true, "+13 -13 +11 -11", {{11, 0xE7}}, true, 4, std::nullopt},
      {"with a single spare, the last part's is bound anew rather than none",
       typed(u"çã"),
       [](x11::KeyboardState& k) {
         k.spares = {13};
         k.bound = {{13, 0xE9}};
         k.last_part = {13};
       },
       true, "+13 -13", {{13, 0xE7}}, true, 2, std::nullopt},
      {"a part types through half the spares at most: the plan stops before what needs another", typed(u"ãõé"), none,
       true, "+11 -11 +12 -12", {{11, 0xE3}, {12, 0xF5}}, false, 4, std::nullopt},
      {"a pair is one character, never split", typed(u"ãõ😀"), none, true, "+11 -11 +12 -12",
       {{11, 0xE3}, {12, 0xF5}}, false, 4, std::nullopt},
      {"a pair in one batch", typed(u"a😀"), none, true, "+8 -8 +11 -11", {{11, 0x101F600}}, false, 6, std::nullopt},
      {"the low half of a pair begun in the batch before", typed(u"\xDE00"),
       [](x11::KeyboardState& k) { k.pending_high = 0xD83D; }, true, "+11 -11", {{11, 0x101F600}}, false, 2,
       std::nullopt},
      {"a high half ending the batch waits for its low half", typed(u"a\xD83D"), none, true, "+8 -8", {}, false, 4,
       0xD83D},
      {"a lone high half types U+FFFD", typed(u"\xD83D" u"a"), none, true, "+11 -11 +8 -8", {{11, 0x100FFFD}}, false, 4,
       std::nullopt},
      {"nothing bound while sending", typed(u"aã"), none, false, "+8 -8", {}, false, 2, std::nullopt},
      {"under a second layout every character goes through a spare", typed(u"aé"),
       [](x11::KeyboardState& k) { k.first_group = false; }, true, "+11 -11 +13 -13", {{11, 0x61}}, false, 4,
       std::nullopt},
      {"a capital on a keyboard without Shift", typed(u"aA"),
       [](x11::KeyboardState& k) { k.map = x11::KeyboardMap(8, 2, {0x61, 0x41, 0, 0, 0, 0, 0, 0, 0, 0}); }, true,
       "+8 -8 +11 -11", {{11, 0x41}}, false, 4, std::nullopt},
      {"the spare of a character still down is not taken", [&] {
         std::vector<InputEvent> events = typed(u"ω");
         events.erase(events.begin());
         for (const InputEvent& event : typed(u"ç")) events.push_back(event);
         return events;
       }(),
       [&](x11::KeyboardState& k) {
         all_bound(k);
         k.held_text = x11::KeyStroke{14, false};
       },
       true, "-14 +11 -11", {{11, 0xE7}}, true, 3, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    x11::KeyboardState state = keyboard;
    c.differs(state);
    const x11::KeyPlan plan = x11::plan_keys(c.events, state, c.may_bind);
    std::string strokes;
    for (const x11::PlannedStep& step : plan.steps) {
      if (!strokes.empty()) strokes += ' ';
      strokes += step.kind == x11::PlannedStep::Kind::key_press ? '+' : '-';
      strokes += step.stroke ? std::to_string(step.stroke->keycode) + (step.stroke->shift ? "^" : "") : "_";
    }
    EXPECT_EQ(strokes, c.strokes);
    EXPECT_EQ(plan.bindings, c.bindings);
    EXPECT_EQ(plan.rebinds, c.rebinds);
    EXPECT_EQ(plan.events, c.events_covered);
    EXPECT_EQ(plan.pending_high, c.pending_high);
  }
}

}  // namespace
}  // namespace qm::computer
