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
