// Accessibility on the real desktop: find_element by name, by value and by role, a password field matched only
// by its role and never read, and the node and depth limits of a walk over real trees.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "desktop_support.hpp"

namespace qm::computer::desktop_test {
namespace {

bool has_ref(const Json& refs, std::string_view role, std::string_view title) {
  for (const Json& ref : refs) {
    if (ref["role"] == role && ref["title"] == title) return true;
  }
  return false;
}

class Elements : public ::testing::Test {
 protected:
  GtkForm form{{"--value", "Acme Ltda", "--title", "Cadastro"}};
  Agent agent;
  void SetUp() override {
    // The application registers its tree on the accessibility bus shortly after mapping its window.
    ASSERT_TRUE(accessible(form.window()));
    agent.grant({form.window()});
  }
};

TEST_F(Elements, FindByNameValueAndRoleButNeverByPasswordText) {
  struct Case {
    const char* query;
    std::size_t count;
    const char* role;    // a ref that must be among the results
    const char* title;
  };
  const Case cases[] = {
      {"Enviar", 1, "AXButton", "Enviar"},
      {"acme", 1, "AXTextField", "Nome"},               // by the field's value, folded
      {"AXSecureTextField", 1, "AXSecureTextField", "Senha"},
      {"segredo", 0, nullptr, nullptr},                 // the password's text is never a candidate
      {"Cliques: 0", 1, "AXStaticText", "Cliques: 0"},
      {"Item 30", 1, "AXStaticText", "Item 30"},
      {"cadastro", 1, "AXWindow", "Cadastro"},          // the window itself is a candidate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Json refs = agent.find(form.window(), c.query);
    EXPECT_EQ(refs.size(), c.count) << refs.dump();
    if (c.role) {
      EXPECT_TRUE(has_ref(refs, c.role, c.title)) << refs.dump();
    }
  }
}

TEST_F(Elements, PasswordFieldIsKnownByRoleAndItsTextIsNeverRead) {
  ElementHandle secret = platform_element(form.window(), [](const ElementHandle& e) {
    return desktop().is_password(e).value_or(false);
  });
  ASSERT_NE(secret, nullptr);
  EXPECT_EQ(desktop().role(secret), std::string("AXSecureTextField"));
  EXPECT_EQ(desktop().name(secret), std::string("Senha"));
  EXPECT_EQ(desktop().value(secret), std::nullopt);

  ElementHandle field = platform_element(form.window(), [](const ElementHandle& e) {
    return desktop().role(e) == std::string("AXTextField");
  });
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(desktop().value(field), std::string("Acme Ltda"));
  // Static text has text too, but no value: only what the user edits is one.
  ElementHandle label = platform_element(form.window(), [](const ElementHandle& e) {
    return desktop().name(e) == std::string("Cliques: 0");
  });
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(desktop().value(label), std::nullopt);
  auto bounds = desktop().bounds(field);
  auto frame = desktop().live_window(form.window());
  ASSERT_TRUE(bounds && frame && frame->rect);
  EXPECT_GT(bounds->width, 0);
  EXPECT_GE(bounds->x, frame->rect->x);
  EXPECT_LE(bounds->x + bounds->width, frame->rect->x + frame->rect->width);
}

TEST_F(Elements, ExecutorsOfTwoConnectionsShareOnePlatform) {
  Agent second;
  second.grant({form.window()});
  std::atomic<int> failures{0};
  auto work = [&](Agent* agent) {
    for (int round = 0; round < 5; ++round) {
      if (!agent->call("window.list")) ++failures;
      auto found = agent->call("find_element", Json{{"window_id", form.window()}, {"query", "Enviar"}});
      if (!found || (*found)["count"] != 1) ++failures;
      if (!agent->call("screen.capture", Json{{"mode", "pixels"}, {"ask", "q"}, {"window_id", form.window()}})) {
        ++failures;
      }
    }
  };
  std::thread one(work, &agent);
  std::thread two(work, &second);
  one.join();
  two.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(Elements, HungApplicationCannotStallAWalk) {
  GtkForm other({"--title", "Viva"});
  ASSERT_TRUE(accessible(other.window()));
  agent.grant({form.window(), other.window()});
  ASSERT_EQ(agent.find(form.window(), "Enviar").size(), 1u);

  // Stopped, the application answers nothing; each of its calls would wait out the time-out.
  kill(form.pid(), SIGSTOP);
  const auto start = std::chrono::steady_clock::now();
  auto walked = agent.call("find_element", Json{{"window_id", form.window()}, {"query", "Enviar"}});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(!walked || (*walked)["count"] == 0);
  // A 2,000-node walk at one time-out per read would take hours; the application is given up on after its first.
  EXPECT_LT(took, 15s);
  // Other applications answer meanwhile.
  EXPECT_EQ(agent.find(other.window(), "Enviar").size(), 1u);

  // Asked again once it runs, after the while it is remembered as hung.
  kill(form.pid(), SIGCONT);
  EXPECT_TRUE(eventually(
      [&] {
        auto found = agent.call("find_element", Json{{"window_id", form.window()}, {"query", "Enviar"}});
        return found && (*found)["count"] == 1;
      },
      20s));
}

// What a search hands out, with each rectangle taken relative to the window's frame: the same form at two places
// answers the same.
Json relative_refs(const Json& refs, WindowId window) {
  const auto frame = desktop().live_window(window);
  EXPECT_TRUE(frame && frame->rect);
  Json out = Json::array();
  for (Json ref : refs) {
    ref.erase("element_ref");
    // Rows scrolled out of sight report positions far off any screen; those are not the window's to shift.
    if (frame && frame->rect && ref["bounds"]["width"] != 0.0 && ref["bounds"]["x"].get<double>() > -1e6) {
      ref["bounds"]["x"] = ref["bounds"]["x"].get<double>() - static_cast<double>(frame->rect->x);
      ref["bounds"]["y"] = ref["bounds"]["y"].get<double>() - static_cast<double>(frame->rect->y);
    }
    out.push_back(std::move(ref));
  }
  return out;
}

bool read_in_bulk(WindowId window) {
  auto reading = desktop().read_window_tree(window);
  return reading && reading->root && reading->held;
}

TEST(BulkReads, AnApplicationWithoutThemIsReadObjectByObjectAlike) {
  GtkForm bulk({"--title", "Cadastro", "--value", "Acme Ltda", "--pos", "40,40"});
  GtkForm plain({"--title", "Cadastro", "--value", "Acme Ltda", "--pos", "700,40", "--no-bulk"});
  for (WindowId id : {bulk.window(), plain.window()}) {
    ASSERT_TRUE(accessible(id));
  }
  // The bridge starts keeping its cache once it learns that a client listens; one that refuses bulk reads never
  // offers one.
  ASSERT_TRUE(eventually([&] { return read_in_bulk(bulk.window()); }));
  EXPECT_FALSE(read_in_bulk(plain.window()));

  Agent agent;
  agent.grant({bulk.window(), plain.window()});
  for (const char* query : {"Enviar", "acme", "AXSecureTextField", "segredo", "Item 3", "cadastro", "AXStaticText", "e"}) {
    SCOPED_TRACE(query);
    const Json by_bulk = agent.ok("find_element", Json{{"window_id", bulk.window()}, {"query", query}});
    const Json by_object = agent.ok("find_element", Json{{"window_id", plain.window()}, {"query", query}});
    EXPECT_EQ(by_bulk["count"], by_object["count"]);
    EXPECT_EQ(by_bulk["truncated"], by_object["truncated"]);
    EXPECT_EQ(relative_refs(by_bulk["refs"], bulk.window()).dump(), relative_refs(by_object["refs"], plain.window()).dump());
  }
}

TEST(BulkReads, ATreeThatChangesBetweenTwoCallsIsReadAfresh) {
  GtkForm form({"--title", "Crescente", "--grow"});
  ASSERT_TRUE(accessible(form.window()));
  ASSERT_TRUE(eventually([&] { return read_in_bulk(form.window()); }));
  Agent agent;
  agent.grant({form.window()});
  EXPECT_EQ(agent.find(form.window(), "Linha").size(), 0u);
  for (int click = 1; click <= 2; ++click) {
    SCOPED_TRACE(click);
    const Json button = agent.find(form.window(), "Enviar");
    ASSERT_EQ(button.size(), 1u);
    agent.ok("mouse.click", Json{{"element_ref", button[0]["element_ref"]}});
    // Each click adds a label and renames the counter; the next search sees both.
    const std::string line = "Linha " + std::to_string(click);
    const std::string counter = "Cliques: " + std::to_string(click);
    EXPECT_TRUE(eventually([&] { return agent.find(form.window(), line).size() == 1; })) << line;
    EXPECT_EQ(agent.find(form.window(), counter).size(), 1u);
    EXPECT_EQ(agent.find(form.window(), "Linha").size(), static_cast<std::size_t>(click));
  }
}

TEST(WalkLimits, DepthAndNodeLimitsHoldOnRealTrees) {
  GtkForm deep({"--depth", "60", "--title", "Funda"});
  GtkForm wide({"--nodes", "2500", "--title", "Larga"});
  for (WindowId id : {deep.window(), wide.window()}) {
    ASSERT_TRUE(accessible(id));
  }
  Agent agent;
  agent.grant({deep.window(), wide.window()});
  struct Case {
    WindowId window;
    const char* query;
    std::size_t count;
  };
  const Case cases[] = {
      // The window is depth 0, the box of level k depth k and its label depth k + 1: labels down to depth 48.
      {deep.window(), "Nível 47", 1},
      {deep.window(), "Nível 48", 0},
      {deep.window(), "Nível 59", 0},
      // The window, the grid, then its labels (GTK lists a grid's children newest first, and a walk visits
      // siblings from the last): 2,000 nodes reach label 1,998 of 2,498, so of r199 and r1990…r1999 all but the
      // last are found.
      {wide.window(), "r199", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(agent.find(c.window, c.query).size(), c.count);
  }
  const Json many = agent.ok("find_element", Json{{"window_id", wide.window()}, {"query", "r2"}});
  EXPECT_EQ(many["count"], 40);
  EXPECT_EQ(many["truncated"], true);
}

}  // namespace
}  // namespace qm::computer::desktop_test
