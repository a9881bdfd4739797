/*
 * Checks the application menu from build_app_menu, the rules validate_menu enforces, and
 * handle_menu_event. That handler reacts only to the gate-panel id: it opens a gate.html window
 * once and focuses it afterwards. RecordingApp extends the fake app handle so each menu install
 * and window creation is logged in steps and can be made to fail. Otherwise, window creation falls
 * through to the fake, which keeps the windows and focus calls for the tests to read.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "main/menu.hpp"
#include "support/fake_app_handle.hpp"

namespace {

using namespace qm::shell;

// Records the order of what the setup asks of the shell, and can be told to fail a step.
class RecordingApp : public qm::test::FakeAppHandle {
 public:
  // The step is logged before fail_menu is checked, so a refused menu still shows in steps; only
  // an accepted menu is kept in installed.
  qm::Status set_app_menu(const MenuDescription& menu) override {
    steps.push_back("menu");
    if (fail_menu) return qm::fail("menu refused");
    installed = menu;
    return {};
  }
  // Logs the label first, then either fails or lets the fake record the window, so a failed
  // attempt is counted but leaves no window.
  qm::Status create_window(const qm::app::WindowOptions& options) override {
    steps.push_back("window " + options.label);
    if (fail_windows) return qm::fail("no windows today");
    return FakeAppHandle::create_window(options);
  }
  bool fail_menu = false;
  bool fail_windows = false;
  std::vector<std::string> steps;
  std::optional<MenuDescription> installed;
};

// Flattens an item to one comparable string: separators as ---, standard items by their display
// text with underscore mnemonics, and custom items as id=text.
std::string describe(const MenuItem& item) {
  switch (item.kind) {
    case MenuItem::Kind::separator: return "---";
    case MenuItem::Kind::standard: return std::string(standard_item_text(item.standard));
    case MenuItem::Kind::custom: return item.id + "=" + item.text;
  }
  return "?";
}

TEST(AppMenu, SubmenusAndItemsInOrder) {
  RecordingApp app;
  auto menu = qm::app::build_app_menu(app);
  ASSERT_TRUE(menu.has_value());
  std::vector<std::pair<std::string, std::vector<std::string>>> seen;
  for (const auto& submenu : menu->submenus) {
    std::vector<std::string> items;
    for (const auto& item : submenu.items) items.push_back(describe(item));
    seen.emplace_back(submenu.title, items);
  }
  const decltype(seen) expected = {
      {"Quillmora", {"_About", "---", "_Hide", "E_xit"}},
      {"Editar", {"Undo", "Redo", "---", "Cu_t", "_Copy", "_Paste", "Select _All"}},
      {"Janela", {"gate-panel=Gate do desktop", "---", "_Minimize", "Close"}},
  };
  EXPECT_EQ(seen, expected);
}

TEST(AppMenu, Validation) {
  // A menu with no submenus is valid. An empty title, an empty custom id or text, or a custom id
  // using the std: prefix is refused.
  const struct {
    MenuDescription menu;
    bool ok;
  } cases[] = {
      {{{{"A", {MenuItem::custom("x", "X"), MenuItem::separator(), MenuItem::of(StandardItem::quit)}}}}, true},
      {{}, true},
      {{{{"", {}}}}, false},
      {{{{"A", {MenuItem::custom("", "X")}}}}, false},
      {{{{"A", {MenuItem::custom("x", "")}}}}, false},
      {{{{"A", {MenuItem::custom("std:quit", "Sair")}}}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_menu(c.menu).has_value(), c.ok);
}

// Walks every StandardItem value from zero to close_window, so this relies on the values being
// contiguous with close_window last.
TEST(AppMenu, StandardIdsAreDistinct) {
  std::set<std::string_view> ids;
  for (int i = 0; i <= static_cast<int>(StandardItem::close_window); ++i)
    ids.insert(standard_item_id(static_cast<StandardItem>(i)));
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(StandardItem::close_window) + 1);
}

TEST(MenuEvents, GatePanelOpensOnceThenFocuses) {
  RecordingApp app;
  qm::app::handle_menu_event(app, "gate-panel");
  ASSERT_TRUE(app.windows.contains("gate-panel"));
  const qm::app::WindowOptions& panel = app.windows.at("gate-panel");
  EXPECT_EQ(panel.page, "gate.html");
  EXPECT_EQ(panel.title, "Quillmora \u2014 Gate do desktop");
  EXPECT_EQ(panel.width, 820);
  EXPECT_EQ(panel.height, 760);
  // No minimum size is set for the panel, and it carries the menu; creating it focuses nothing.
  EXPECT_FALSE(panel.min_width.has_value());
  EXPECT_FALSE(panel.min_height.has_value());
  EXPECT_TRUE(panel.menu);
  EXPECT_TRUE(app.focused.empty());

  // The second choice finds the existing window and focuses it instead of creating another.
  qm::app::handle_menu_event(app, "gate-panel");
  EXPECT_EQ(app.windows.size(), 1u);
  EXPECT_EQ(app.focused, std::vector<std::string>{"gate-panel"});
}

TEST(MenuEvents, OtherIdsAreIgnored) {
  using namespace std::literals;
  // Only the exact id matches. A trailing space, a case change, a prefix, an embedded NUL, an
  // empty id, a standard id or another window's label makes no call to the app at all.
  for (std::string_view id : {"gate-panel "sv, "Gate-panel"sv, "gate"sv, "gate-panel\0x"sv, ""sv, "std:quit"sv, "main"sv}) {
    RecordingApp app;
    qm::app::handle_menu_event(app, id);
    EXPECT_TRUE(app.steps.empty()) << id;
    EXPECT_TRUE(app.focused.empty()) << id;
  }
}

// open_gate_panel swallows the failure and keeps no record of it, so the next call makes a fresh
// attempt, as the two logged steps show.
TEST(MenuEvents, BuildFailureIsDropped) {
  RecordingApp app;
  app.fail_windows = true;
  qm::app::open_gate_panel(app);
  qm::app::open_gate_panel(app);  // tried again on the next choice
  EXPECT_EQ(app.steps, (std::vector<std::string>{"window gate-panel", "window gate-panel"}));
  EXPECT_TRUE(app.windows.empty());
}

}  // namespace
