/*
 * Tests the overlay probe against a ScriptedShell that records window creations, destructions and
 * closes and can be told to refuse each one. open_probe_overlay asks for a transparent window and
 * retries opaque if that is refused. It places the window relative to the primary monitor and
 * returns evidence text. close_probe_overlay closes the window labelled gate-overlay. The tests
 * pin the placement arithmetic, the half-even rounding of printed coordinates, the exact evidence
 * wording, and replace-on-rerun behaviour.
 */
#include <gtest/gtest.h>

#include <regex>

#include "gate/probes/overlay_probe.hpp"
#include "scripted_shell.hpp"

namespace {

using namespace qm::probes;
using namespace qm::probes::testing;

// Suffix that ends every successful evidence string.
constexpr const char* kClosing =
    " · interferência visual e latência são a medida; exclusão de captura não é medida nem prometida (regra 26)";

// The evidence with the measured milliseconds replaced by "N".
std::string without_ms(const std::string& evidence) {
  // The shown time differs on each run, so it is masked before an exact comparison.
  return std::regex_replace(evidence, std::regex(R"(mostrada em \d+ ms)"), "mostrada em N ms");
}

// x is the monitor's logical width (pixels divided by scale) minus 404, floored at 0, and y is 48.
// For 2560 at 1.5: 1706.67 - 404 = 1302.67, printed as 1303. A 400-pixel monitor would go negative
// and is held at 0. With no monitor the window goes to 24,24.
TEST(OverlayProbe, PlacedNearTheTopRightOfThePrimaryMonitor) {
  struct Case {
    std::optional<qm::app::MonitorFacts> monitor;
    double x, y;
    const char* printed_x;
  };
  const Case cases[] = {
      {qm::app::MonitorFacts{"a", 0, 0, 1920, 1080, 1.0}, 1516.0, 48.0, "1516"},
      {qm::app::MonitorFacts{"b", 0, 0, 3840, 2160, 2.0}, 1516.0, 48.0, "1516"},
      {qm::app::MonitorFacts{"c", 0, 0, 2560, 1440, 1.5}, 2560 / 1.5 - 404, 48.0, "1303"},
      {qm::app::MonitorFacts{"d", 0, 0, 400, 300, 1.0}, 0.0, 48.0, "0"},
      {std::nullopt, 24.0, 24.0, "24"},
  };
  for (const auto& c : cases) {
    ScriptedShell shell;
    shell.monitor = c.monitor;
    auto result = open_probe_overlay(shell);
    ASSERT_TRUE(result.worked) << result.evidence;
    ASSERT_EQ(shell.created.size(), 1u);
    // The shell receives the unrounded double; only the evidence text is rounded.
    EXPECT_DOUBLE_EQ(shell.created[0].x.value(), c.x) << "passed unrounded";
    EXPECT_DOUBLE_EQ(shell.created[0].y.value(), c.y);
    EXPECT_NE(result.evidence.find(std::string("na posição ") + c.printed_x + "," + (c.y == 48.0 ? "48" : "24") +
                                   " (lógica)"),
              std::string::npos)
        << result.evidence;
  }
}

TEST(OverlayProbe, HalvesRoundToTheEvenNeighbour) {
  // Exact halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4, 0.5 gives 0. Other values
  // round to nearest, so 1302.67 gives 1303.
  const std::pair<double, const char*> cases[] = {{1302.67, "1303"}, {2.5, "2"}, {3.5, "4"}, {0.5, "0"}, {1516, "1516"}};
  for (auto [value, text] : cases) EXPECT_EQ(rounded_half_even(value), text) << value;
}

// With nothing refused, the first and only request is transparent. It carries these fixed options,
// and the evidence ends in "transparente".
TEST(OverlayProbe, ATransparentWindowIsAskedForFirstAndDescribed) {
  ScriptedShell shell;
  auto result = open_probe_overlay(shell);
  ASSERT_TRUE(result.worked);
  EXPECT_EQ(result.audio, std::nullopt);
  EXPECT_EQ(without_ms(result.evidence),
            std::string("janela própria 380×200 (lógico) criada e mostrada em N ms na posição 1516,48 (lógica); "
                        "sempre no topo, sem decorações, sem foco; visível: true; transparente") +
                kClosing);
  ASSERT_EQ(shell.created.size(), 1u);
  const auto& options = shell.created[0];
  EXPECT_EQ(options.label, "gate-overlay");
  EXPECT_EQ(options.page, "overlay.html");
  EXPECT_EQ(options.title, "Quillmora — overlay do gate");
  EXPECT_EQ(options.width, 380);
  EXPECT_EQ(options.height, 200);
  EXPECT_TRUE(options.transparent);
  EXPECT_TRUE(options.always_on_top && options.skip_taskbar && options.all_workspaces);
  EXPECT_FALSE(options.decorations || options.resizable || options.focus || options.menu);
  EXPECT_TRUE(shell.has_window("gate-overlay")) << "the window stays open";
}

// The first, transparent request is refused and the second is opaque, with the refusal text
// quoted. The size comes from the inner size divided by scale: 760/2 = 380 and 401/2 = 200.5,
// which half-even turns into 200.
TEST(OverlayProbe, ARefusedTransparencyIsRetriedOpaqueAndSaidSo) {
  ScriptedShell shell;
  shell.refuse_transparent = "no compositing manager is running";
  shell.facts->scale_factor = 2.0;
  shell.facts->inner_width = 760;
  shell.facts->inner_height = 401;
  auto result = open_probe_overlay(shell);
  ASSERT_TRUE(result.worked);
  EXPECT_EQ(without_ms(result.evidence),
            std::string("janela própria 380×200 (lógico) criada e mostrada em N ms na posição 1516,48 (lógica); "
                        "sempre no topo, sem decorações, sem foco; visível: true · transparência recusada pela "
                        "plataforma (no compositing manager is running); janela opaca") +
                kClosing);
  ASSERT_EQ(shell.created.size(), 2u);
  EXPECT_TRUE(shell.created[0].transparent);
  EXPECT_FALSE(shell.created[1].transparent);
}

// Only when the opaque retry is refused too does the probe fail, and only the second refusal's
// message is reported.
TEST(OverlayProbe, OnlyTwoRefusalsFailTheProbe) {
  ScriptedShell shell;
  shell.refuse_transparent = "first";
  shell.refuse_opaque = "second";
  auto result = open_probe_overlay(shell);
  EXPECT_FALSE(result.worked);
  EXPECT_EQ(result.evidence, "a janela de overlay não pôde ser criada: second");
}

// With facts reset the shell answers no queries. The size falls back to 380×200 and visibility is
// reported as false.
TEST(OverlayProbe, UnanswerableQueriesFallBackToDefaults) {
  ScriptedShell shell;
  shell.facts.reset();
  auto result = open_probe_overlay(shell);
  ASSERT_TRUE(result.worked);
  EXPECT_NE(result.evidence.find("janela própria 380×200 (lógico)"), std::string::npos);
  EXPECT_NE(result.evidence.find("visível: false; transparente"), std::string::npos) << result.evidence;
}

TEST(OverlayProbe, ASecondRunReplacesTheFirstWindowAndCloseIsIdempotent) {
  ScriptedShell shell;
  ASSERT_TRUE(open_probe_overlay(shell).worked);
  // The old window is gone before the new one with the same label is asked for.
  shell.on_create = [&](const qm::app::WindowOptions&) { EXPECT_FALSE(shell.has_window("gate-overlay")); };
  ASSERT_TRUE(open_probe_overlay(shell).worked);
  EXPECT_EQ(shell.destroyed, std::vector<std::string>{"gate-overlay"});
  EXPECT_EQ(shell.created.size(), 2u);

  // Close succeeds once, and again with nothing open, without recording a second close.
  EXPECT_TRUE(close_probe_overlay(shell));
  EXPECT_EQ(shell.closed, std::vector<std::string>{"gate-overlay"});
  EXPECT_TRUE(close_probe_overlay(shell)) << "nothing open: nothing to do";
  EXPECT_EQ(shell.closed.size(), 1u);

  ASSERT_TRUE(open_probe_overlay(shell).worked);
  // A refused close comes back as an error carrying the shell's reason.
  shell.refuse_close = "the window is busy";
  auto refused = close_probe_overlay(shell);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "não foi possível fechar o overlay: the window is busy");
}

}  // namespace
