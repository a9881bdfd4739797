/*
 * Drives the running program through the harness's menu, eval and window queries to check the gate
 * panel window and how standard menu items behave. Before each test, the fixture waits for the
 * main window's page to load. Each test then picks menu items and polls window state with
 * eventually, since menu actions take effect asynchronously. A script variable set on the panel's
 * page tells a panel that was only focused from one that was reloaded.
 */
#include <gtest/gtest.h>

#include "program_harness.hpp"

namespace {

using namespace qm::desktop_test;
using qm::Json;

// A missing window counts as not active, so a poll through eventually keeps waiting instead of
// dereferencing an empty optional.
bool is_active(ProgramRun& run, const std::string& label) {
  auto w = run.window(label);
  return w && (*w)["active"] == true;
}

class GatePanel : public ::testing::Test {
 protected:
  void SetUp() override { run_.wait_loaded("main"); }
  // home_ is declared before run_, so it is built before run_ is constructed from it and is
  // destroyed after run_.
  TempHome home_;
  ProgramRun run_{home_};
};

TEST_F(GatePanel, OpensOnceThenFocusesAndOpensAfreshAfterClosing) {
  run_.menu("main", "gate-panel");
  Json loaded = run_.wait_loaded("gate-panel");
  EXPECT_EQ(loaded["uri"], "quillmora://localhost/gate.html");
  auto panel = run_.window("gate-panel");
  ASSERT_TRUE(panel);
  EXPECT_EQ((*panel)["title"], "Quillmora \u2014 Gate do desktop");
  EXPECT_EQ((*panel)["width"], 820);
  EXPECT_EQ((*panel)["height"], 760);
  EXPECT_EQ((*panel)["menu"], true);
  EXPECT_EQ(run_.eval("gate-panel", "return window.__QUILLMORA__.label;"), "gate-panel");
  run_.eval("gate-panel", "window.__mark = 'first page';");

  // The second choice, from the main window's menu, only brings the panel forward.
  run_.value({{"op", "focus"}, {"label", "main"}});
  // Main is made active first, so the panel turning active after the menu choice shows that the
  // menu brought it forward.
  ASSERT_TRUE(eventually([&] { return is_active(run_, "main"); })) << run_.windows().dump();
  run_.menu("main", "gate-panel");
  EXPECT_TRUE(eventually([&] { return is_active(run_, "gate-panel"); })) << run_.windows().dump();
  EXPECT_EQ(run_.windows().size(), 2u);
  EXPECT_EQ(run_.eval("gate-panel", "return window.__mark;"), "first page");  // not reloaded
  panel = run_.window("gate-panel");
  EXPECT_EQ((*panel)["width"], 820);
  EXPECT_EQ((*panel)["height"], 760);

  // From the panel's own menu bar it focuses itself.
  run_.menu("gate-panel", "gate-panel");
  EXPECT_EQ(run_.windows().size(), 2u);
  EXPECT_EQ(run_.eval("gate-panel", "return window.__mark;"), "first page");

  run_.menu("gate-panel", "std:close-window");
  ASSERT_TRUE(eventually([&] { return !run_.window("gate-panel"); }));
  run_.menu("main", "gate-panel");
  run_.wait_loaded("gate-panel");
  EXPECT_EQ(run_.eval("gate-panel", "return window.__mark ?? null;"), nullptr);  // a fresh page
  EXPECT_EQ(run_.windows().size(), 2u);
}

TEST_F(GatePanel, AStandardItemActsOnItsOwnWindow) {
  run_.menu("main", "gate-panel");
  run_.wait_loaded("gate-panel");
  run_.menu("gate-panel", "std:minimize");
  EXPECT_TRUE(eventually([&] { return run_.window("gate-panel").value_or(Json())["iconified"] == true; }));
  EXPECT_EQ(run_.window("main").value_or(Json())["iconified"], false);
  run_.menu("main", "std:about");  // shows nothing
  EXPECT_EQ(run_.windows().size(), 2u);
}

TEST_F(GatePanel, EditItemsActOnTheFocusedFieldOfThatWindow) {
  run_.eval("main", R"(
    document.body.insertAdjacentHTML('beforeend', '<input id="qm-edit" value="mark me">');
    const field = document.getElementById('qm-edit');
    field.focus();
    field.setSelectionRange(0, 0);
  )");
  run_.menu("main", "std:select-all");
  EXPECT_TRUE(eventually([&] {
    Json sel = run_.eval("main", R"(
      const f = document.getElementById('qm-edit');
      return [f.selectionStart, f.selectionEnd];)");
    // The value "mark me" has 7 characters, so a full selection spans offsets 0 to 7.
    return sel == Json::array({0, 7});
  }));
  run_.menu("main", "std:cut");
  EXPECT_TRUE(eventually([&] { return run_.eval("main", "return document.getElementById('qm-edit').value;") == ""; }));
  // The undo must restore the text that the cut removed, which shows the edit items reach the
  // focused field.
  run_.menu("main", "std:undo");
  EXPECT_TRUE(eventually(
      [&] { return run_.eval("main", "return document.getElementById('qm-edit').value;") == "mark me"; }));
}

}  // namespace
