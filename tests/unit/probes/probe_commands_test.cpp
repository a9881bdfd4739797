/*
 * Tests the probe commands bound into a CommandTable, calling them by name as the app would. Each
 * call builds a CallContext from the ScriptedShell's events, the shell itself and its shortcuts,
 * passes empty arguments, and turns the answer into JSON. Reports are also appended to
 * records.jsonl in the folder named by QUILLMORA_GATE_AUDIO_DIR, which the fixture points at a
 * temporary folder.
 */
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "gate/probes/probe_commands.hpp"
#include "probe_support.hpp"
#include "scripted_shell.hpp"

namespace {

using namespace qm::probes;
using namespace qm::probes::testing;
using qm::Json;

class ProbeCommands : public ::testing::Test {
 protected:
  ProbeCommands() { bind_probe_commands(table_); }

  // An unbound name and a failed command both come back as failures with text, so tests can
  // compare whole Result values.
  qm::Result<qm::OrderedJson> call(const std::string& name) {
    const auto* operation = table_.find(name);
    if (!operation) return qm::fail("not bound: " + name);
    qm::app::CallContext context{shell_.events, shell_, shell_.shortcuts};
    auto answer = (*operation)(context, {});
    if (!answer) return qm::fail(answer.error());
    return answer->json();
  }

  // tmp_ must be declared before env_, since env_'s initializer reads tmp_.path(). Members are
  // built in declaration order.
  TempDir tmp_;
  ScopedEnv env_{"QUILLMORA_GATE_AUDIO_DIR", tmp_.path().string()};
  ScriptedShell shell_;
  qm::app::CommandTable table_;
};

TEST_F(ProbeCommands, AudioDirNamesTheFolderWithoutCreatingIt) {
  // This inner ScopedEnv overrides the fixture's value. The command only names the folder and
  // creates nothing.
  ScopedEnv env("QUILLMORA_GATE_AUDIO_DIR", (tmp_.path() / "later" / "probes").string());
  auto answer = call("gate_audio_dir");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (tmp_.path() / "later" / "probes").string());
  EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "later"));
}

TEST_F(ProbeCommands, OverlayOpensAndClosesThroughTheCommands) {
  auto report = call("gate_overlay_probe");
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ((*report)["capability"], "overlay");
  EXPECT_EQ((*report)["outcome"], "worked");
  EXPECT_EQ((*report)["audioPath"], nullptr);
  // records.jsonl holds exactly one line, the same compact JSON the caller received.
  EXPECT_EQ(lines_of(tmp_.path() / "records.jsonl"), std::vector<std::string>{qm::json_text(*report)});

  EXPECT_EQ(call("gate_overlay_close"), qm::Result<qm::OrderedJson>(qm::OrderedJson(nullptr)));
  EXPECT_FALSE(shell_.has_window("gate-overlay"));
  // Closing again with nothing open still answers null, not an error.
  EXPECT_EQ(call("gate_overlay_close"), qm::Result<qm::OrderedJson>(qm::OrderedJson(nullptr)));

  ASSERT_TRUE(call("gate_overlay_probe"));
  shell_.refuse_close = "busy";
  EXPECT_EQ(call("gate_overlay_close"), qm::Result<qm::OrderedJson>(qm::fail("não foi possível fechar o overlay: busy")));
}

TEST_F(ProbeCommands, AProbeThatBreaksDownIsReportedAndRecordedNotThrown) {
  // An exception thrown during window creation becomes a did_not_work report instead of escaping.
  // The task number in the message varies, hence the regex. The report is still recorded.
  shell_.on_create = [](const qm::app::WindowOptions&) { throw std::runtime_error("display lost"); };
  auto report = call("gate_overlay_probe");
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ((*report)["outcome"], "did_not_work");
  const std::string evidence = (*report)["evidence"];
  EXPECT_TRUE(std::regex_match(evidence, std::regex(R"(a sondagem falhou ao executar: task \d+ panicked with message "display lost")")))
      << evidence;
  EXPECT_EQ(lines_of(tmp_.path() / "records.jsonl").size(), 1u);
}

TEST_F(ProbeCommands, TheShortcutWaitCanBeShortenedInTestBuilds) {
  // The variable cuts the key-press wait to one second. Nobody presses the combination, so the
  // probe reports did_not_work and says the shortcut was unregistered afterwards.
  ScopedEnv wait("QM_TEST_SHORTCUT_WAIT_SECONDS", "1");
  auto report = call("gate_shortcut_probe");
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ((*report)["capability"], "shortcuts");
  EXPECT_EQ((*report)["outcome"], "did_not_work");
  EXPECT_EQ((*report)["evidence"],
            "atalho global CmdOrCtrl+Shift+Y registrado, mas não foi pressionado em 1 s (com o foco em outro "
            "aplicativo, pressione a combinação e repita a sondagem) · CmdOrCtrl+Shift+Y desregistrado ao fim da "
            "sondagem");
}

}  // namespace
