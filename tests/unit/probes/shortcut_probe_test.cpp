/*
 * Runs run_shortcut_probe against ScriptedShortcuts. A helper thread waits until the probe has
 * registered CmdOrCtrl+Shift+Y, then delivers scripted key states while the probe blocks for its
 * timeout. The cases check that only a press ends the wait, how a timeout and a refused
 * registration or unregistration read in the evidence, and that a press after the run still
 * returns normally. Each presser is declared after its shell, so the jthread is joined before the
 * shell it references is destroyed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "gate/probes/shortcut_probe.hpp"
#include "scripted_shell.hpp"

namespace {

using namespace qm::probes;
using namespace qm::probes::testing;
using namespace std::chrono_literals;
using qm::app::ShortcutState;

const std::string kShortcut = "CmdOrCtrl+Shift+Y";

// Delivers the states to the registered combination, one every 100 ms, once the probe has registered it.
std::jthread press_later(ScriptedShell& shell, std::vector<ShortcutState> states) {
  return std::jthread([&shell, states] {
    while (!shell.shortcuts.deliver(kShortcut, ShortcutState::released)) std::this_thread::sleep_for(5ms);
    for (auto state : states) {
      // Each state waits 100 ms, so the first one arrives at least 100 ms after registration.
      std::this_thread::sleep_for(100ms);
      shell.shortcuts.deliver(kShortcut, state);
    }
  });
}

TEST(ShortcutProbe, APressEndsTheWaitAndTheCombinationIsReleased) {
  ScriptedShell shell;
  auto presser = press_later(shell, {ShortcutState::released, ShortcutState::pressed, ShortcutState::pressed});
  auto result = run_shortcut_probe(shell.shortcuts, 20s);
  ASSERT_TRUE(result.worked) << result.evidence;
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(result.evidence, parts,
                               std::regex("atalho global CmdOrCtrl\\+Shift\\+Y registrado; a combinação chegou ao app "
                                          "após (\\d+) ms \\(o teste vale com o foco em outro aplicativo\\) · "
                                          "CmdOrCtrl\\+Shift\\+Y desregistrado ao fim da sondagem")))
      << result.evidence;
  // The release comes at about 100 ms and the first press at about 200 ms, so a figure of at least
  // 200 shows that the release did not end the wait.
  EXPECT_GE(std::stoi(parts[1]), 200) << "the release before the press did not count";
  EXPECT_EQ(shell.shortcuts.registrations(), std::vector<std::string>{kShortcut});
  EXPECT_EQ(shell.shortcuts.unregistrations(), std::vector<std::string>{kShortcut});
}

TEST(ShortcutProbe, OutcomesOfTheWaitAndOfUnregistering) {
  struct Case {
    const char* name;
    std::vector<ShortcutState> states;
    std::optional<std::string> refuse_unregister;
    bool worked;
    std::string tail;
  };
  // Timeouts read "em 1 s" because the run is given 1 s. A press at about 100 ms keeps worked true
  // even when unregistering is refused afterwards.
  const Case cases[] = {
      {"releases only: timed out", {ShortcutState::released}, std::nullopt, false,
       "registrado, mas não foi pressionado em 1 s (com o foco em outro aplicativo, pressione a combinação e repita a "
       "sondagem) · CmdOrCtrl+Shift+Y desregistrado ao fim da sondagem"},
      {"timed out, then unregistering refused", {}, "the display went away", false,
       "registrado, mas não foi pressionado em 1 s (com o foco em outro aplicativo, pressione a combinação e repita a "
       "sondagem) · o atalho não pôde ser desregistrado: the display went away"},
      {"pressed, then unregistering refused", {ShortcutState::pressed}, "the display went away", true,
       "(o teste vale com o foco em outro aplicativo) · o atalho não pôde ser desregistrado: the display went away"},
  };
  for (const auto& c : cases) {
    ScriptedShell shell;
    shell.shortcuts.refuse_unregister = c.refuse_unregister;
    auto presser = press_later(shell, c.states);
    auto result = run_shortcut_probe(shell.shortcuts, 1s);
    EXPECT_EQ(result.worked, c.worked) << c.name;
    EXPECT_TRUE(result.evidence.starts_with("atalho global CmdOrCtrl+Shift+Y ")) << result.evidence;
    EXPECT_TRUE(result.evidence.ends_with(c.tail)) << c.name << ": " << result.evidence;
  }
}

TEST(ShortcutProbe, ARefusedRegistrationEndsTheRunWithoutUnregistering) {
  ScriptedShell shell;
  shell.shortcuts.refuse_register = "the shortcut `CmdOrCtrl+Shift+Y` is already taken by another application";
  auto result = run_shortcut_probe(shell.shortcuts, 20s);
  EXPECT_FALSE(result.worked);
  // The refusal text is passed through as given, after the Portuguese prefix.
  EXPECT_EQ(result.evidence,
            "o registro do atalho global CmdOrCtrl+Shift+Y falhou: the shortcut `CmdOrCtrl+Shift+Y` is already taken "
            "by another application");
  // Nothing was registered, so no unregistration is attempted.
  EXPECT_TRUE(shell.shortcuts.unregistrations().empty());
}

TEST(ShortcutProbe, APressArrivingAfterTheRunIsHarmless) {
  ScriptedShell shell;
  shell.shortcuts.refuse_unregister = "kept";  // the handler stays reachable after the run
  auto presser = press_later(shell, {});
  auto result = run_shortcut_probe(shell.shortcuts, 1s);
  // Joining first ensures that the presser's polling deliveries are over before the late press.
  presser.join();
  EXPECT_FALSE(result.worked);
  // The handler the probe left registered is invoked after the probe has returned, and the call is
  // expected to return normally.
  EXPECT_TRUE(shell.shortcuts.deliver(kShortcut, ShortcutState::pressed));
}

}  // namespace
