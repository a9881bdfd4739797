// Pixel capture on the real desktop: a window's own colours whether it is covered by another window or partly
// outside the screen, the whole screen, and a minimised window refused.
#include <gtest/gtest.h>

#include "desktop_support.hpp"
#include "gate/computer/messages.hpp"
#include "gate/computer/text_rules.hpp"

namespace qm::computer::desktop_test {
namespace {

constexpr Rgb red{255, 0, 0};
constexpr Rgb blue{0, 0, 255};

Json capture_window(Agent& agent, WindowId id) {
  return agent.ok("screen.capture", Json{{"mode", "pixels"}, {"ask", "cor"}, {"window_id", id}});
}

// Points well inside the client area of a 300 × 200 window drawn in one colour, as fractions of the frame image
// (the title bar sits above the client area).
constexpr std::pair<double, double> client_points[] = {{0.1, 0.35}, {0.5, 0.6}, {0.9, 0.6}, {0.5, 0.92}, {0.9, 0.92}};

TEST(Capture, WindowKeepsItsOwnColoursWhenCoveredOrPartlyOffScreen) {
  GtkForm painted({"--colour", "FF0000", "--size", "300,200", "--pos", "100,100", "--title", "Vermelha"});
  // Opened later, so on top: it covers the right and bottom of the red window.
  GtkForm cover({"--colour", "0000FF", "--size", "300,200", "--pos", "250,180", "--title", "Azul"});
  Agent agent;
  agent.grant({painted.window()}, /*fullscreen=*/true);

  // The blue window really is on top where the red one is captured red.
  const Json screen = agent.ok("screen.capture", Json{{"mode", "pixels"}, {"ask", "tela"}, {"scope", "fullscreen"}});
  const Image whole = decode_frame(screen);
  ASSERT_EQ(whole.width, 1280);
  ASSERT_EQ(whole.height, 800);
  EXPECT_EQ(screen["bounds"], (Json{{"height", 1200.0}, {"width", 1920.0}, {"x", 0.0}, {"y", 0.0}}));
  auto screen_at = [&](int x, int y) { return whole.at(x * 2 / 3, y * 2 / 3); };
  EXPECT_TRUE(close_to(screen_at(350, 320), blue));
  EXPECT_TRUE(close_to(screen_at(170, 200), red));

  struct Case {
    const char* where;
    int x;
    int y;
  };
  const Case cases[] = {
      {"covered by another window", 100, 100},
      {"past the left edge of the screen", -150, 100},
      {"past the bottom edge of the screen", 600, 1100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    x::move(painted.window(), c.x, c.y);
    ASSERT_TRUE(eventually([&] {
      auto live = desktop().live_window(painted.window());
      return live && live->rect && std::abs(live->rect->x - (c.x - 1)) <= 1 && std::abs(live->rect->y - c.y) <= 20;
    })) << "the window manager did not move the window";
    const Json frame = capture_window(agent, painted.window());
    const Image image = decode_frame(frame);
    auto live = desktop().live_window(painted.window());
    ASSERT_TRUE(live && live->rect);
    // The whole window, never cut to the screen.
    EXPECT_EQ(image.width, live->rect->width);
    EXPECT_EQ(image.height, live->rect->height);
    EXPECT_EQ(frame["bounds"]["x"].get<double>(), static_cast<double>(live->rect->x));
    for (auto [fx, fy] : client_points) {
      const int px = static_cast<int>(fx * image.width);
      const int py = static_cast<int>(fy * image.height);
      const Rgb got = image.at(px, py);
      EXPECT_TRUE(close_to(got, red)) << "at " << px << "," << py << ": " << got.r << "," << got.g << "," << got.b;
    }
  }
}

TEST(Capture, MinimisedWindowIsRefused) {
  GtkForm painted({"--colour", "00FF00", "--size", "200,150", "--title", "Verde"});
  Agent agent;
  agent.grant({painted.window()});
  x::iconify(painted.window());
  ASSERT_TRUE(eventually([&] {
    auto live = desktop().live_window(painted.window());
    return live && live->minimised;
  }));
  EXPECT_EQ(outcome(agent.call("screen.capture",
                               Json{{"mode", "pixels"}, {"ask", "q"}, {"window_id", painted.window()}})),
            "capture_unavailable: " + fill(msg::capture_minimised, {std::to_string(painted.window())}));
}

}  // namespace
}  // namespace qm::computer::desktop_test
