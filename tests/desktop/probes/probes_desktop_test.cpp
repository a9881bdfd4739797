#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_harness.hpp"

// Last: Xlib's macros (Status, None, Bool) would rewrite names in the headers above.
#include <X11/Xlib.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace qm::desktop_test;
using qm::Json;

std::vector<std::string> lines_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs xdotool (its key presses go through XTest) with the arguments, no shell; answers its exit code.
int xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int grab_error = 0;
int record_grab_error(Display*, XErrorEvent* event) {
  grab_error = event->error_code;
  return 0;
}

// Whether another X client can take Ctrl+Shift+Y on the root window, i.e. the program let go of it.
bool combination_is_free() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  grab_error = 0;
  auto old = XSetErrorHandler(record_grab_error);
  const KeyCode y = XKeysymToKeycode(dpy, XStringToKeysym("y"));
  XGrabKey(dpy, y, ControlMask | ShiftMask, DefaultRootWindow(dpy), True, GrabModeAsync, GrabModeAsync);
  XSync(dpy, False);
  const bool free = grab_error == 0;
  XUngrabKey(dpy, y, ControlMask | ShiftMask, DefaultRootWindow(dpy));
  XSync(dpy, False);
  XSetErrorHandler(old);
  XCloseDisplay(dpy);
  return free;
}

class ProbesInTheProgram : public ::testing::Test {
 protected:
  ProbesInTheProgram() : folder_(home_.root() / "gate-audio") {}

  void start(std::vector<std::string> env = {}) {
    RunOptions options;
    options.env = std::move(env);
    options.env.push_back("QUILLMORA_GATE_AUDIO_DIR=" + folder_.string());
    run_.emplace(home_, options);
    run_->wait_loaded("main");
  }
  Json call(const std::string& command) { return run_->eval("main", bridge_call(command, Json::object())); }
  // The report of a probe command, which never fails as a command.
  Json report(const std::string& command) {
    Json answer = call(command);
    EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
    return answer["value"];
  }

  TempHome home_;
  fs::path folder_;
  std::optional<ProgramRun> run_;
};

TEST_F(ProbesInTheProgram, OverlayOpensReplacesItselfAndCloses) {
  start();
  EXPECT_EQ(call("gate_audio_dir"), (Json{{"ok", true}, {"value", folder_.string()}}));

  Json first = report("gate_overlay_probe");
  const std::string evidence = first["evidence"];
  EXPECT_EQ(first["outcome"], "worked") << evidence;
  EXPECT_EQ(first["audioPath"], nullptr);
  // No compositing manager runs here, so the transparent window is refused and the opaque one shown.
  EXPECT_TRUE(std::regex_match(
      evidence,
      std::regex("janela própria 380×200 \\(lógico\\) criada e mostrada em \\d+ ms na posição 1516,48 \\(lógica\\); "
                 "sempre no topo, sem decorações, sem foco; visível: true · transparência recusada pela plataforma "
                 "\\(no compositing manager is running, so the screen cannot blend a transparent window\\); janela "
                 "opaca · interferência visual e latência são a medida; exclusão de captura não é medida nem "
                 "prometida \\(regra 26\\)")))
      << evidence;
  // The window manager places the window a moment after it is mapped.
  Json facts;
  eventually([&] {
    facts = run_->value({{"op", "facts"}, {"label", "gate-overlay"}});
    return facts["inner"] == Json({1516, 48, 380, 200});
  }, 5s);
  EXPECT_EQ(facts["title"], "Quillmora — overlay do gate");
  EXPECT_EQ(facts["decorated"], false);
  EXPECT_EQ(facts["resizable"], false);
  EXPECT_EQ(facts["always_on_top"], true);
  EXPECT_EQ(facts["focused"], false) << "the overlay never takes the focus";
  EXPECT_EQ(facts["inner"], Json({1516, 48, 380, 200}));

  Json second = report("gate_overlay_probe");
  EXPECT_EQ(second["outcome"], "worked") << second.dump();
  Json replaced = run_->value({{"op", "facts"}, {"label", "gate-overlay"}});
  EXPECT_NE(replaced["xid"], facts["xid"]) << "a new window took the label";
  int overlays = 0;
  for (const auto& w : run_->windows()) overlays += w["label"] == "gate-overlay";
  EXPECT_EQ(overlays, 1);

  EXPECT_EQ(call("gate_overlay_close"), (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_TRUE(eventually([&] { return !run_->window("gate-overlay").has_value(); }));
  EXPECT_EQ(call("gate_overlay_close"), (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_TRUE(run_->running()) << "closing the overlay leaves the program running";

  auto records = lines_of(folder_ / "records.jsonl");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(qm::parse_json(records[0]), first);
  EXPECT_EQ(qm::parse_json(records[1]), second);
}

TEST_F(ProbesInTheProgram, ShortcutPressedWhileRegisteredAndNotPressed) {
  start({"QM_TEST_SHORTCUT_WAIT_SECONDS=4"});

  Json missed = report("gate_shortcut_probe");
  EXPECT_EQ(missed["outcome"], "did_not_work");
  EXPECT_EQ(missed["evidence"],
            "atalho global CmdOrCtrl+Shift+Y registrado, mas não foi pressionado em 4 s (com o foco em outro "
            "aplicativo, pressione a combinação e repita a sondagem) · CmdOrCtrl+Shift+Y desregistrado ao fim da "
            "sondagem");
  EXPECT_TRUE(combination_is_free());

  // The page waits for its answer while the user presses the combination.
  auto pending = std::async(std::launch::async, [&] { return report("gate_shortcut_probe"); });
  while (pending.wait_for(std::chrono::milliseconds(150)) != std::future_status::ready)
    ASSERT_EQ(xdotool({"key", "ctrl+shift+y"}), 0);
  Json pressed = pending.get();
  EXPECT_EQ(pressed["outcome"], "worked") << pressed.dump();
  EXPECT_TRUE(std::regex_match(pressed["evidence"].get<std::string>(),
                               std::regex("atalho global CmdOrCtrl\\+Shift\\+Y registrado; a combinação chegou ao app "
                                          "após \\d+ ms \\(o teste vale com o foco em outro aplicativo\\) · "
                                          "CmdOrCtrl\\+Shift\\+Y desregistrado ao fim da sondagem")))
      << pressed.dump();
  EXPECT_TRUE(combination_is_free()) << "released after the run";
  EXPECT_EQ(lines_of(folder_ / "records.jsonl").size(), 2u);
}

TEST_F(ProbesInTheProgram, TranscriptionPartialsReachThePage) {
  if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the private sound server of scripts/with-desktop";
  start();
  // Records every delivery of the event, as the gate page listens for it.
  run_->eval("main", R"(
    window.__got = [];
    window.__QUILLMORA_RECEIVE__ ??= (text) => window.__got.push(JSON.parse(text));
    const key = Symbol.for('quillmora.bridge.callbacks');
    (globalThis[key] ??= {next: 1, callbacks: new Map()}).callbacks.set(910001, (d) => window.__got.push(d));
  )" + bridge_call("plugin:event|listen", Json{{"event", "gate://transcription/partial"},
                                                 {"target", {{"kind", "Any"}}},
                                                 {"handler", 910001}}));
  Json result = report("gate_transcription_probe");
  const std::string evidence = result["evidence"];
  EXPECT_EQ(result["capability"], "transcription");
  EXPECT_EQ(result["outcome"], "worked") << evidence;
  std::smatch count;
  ASSERT_TRUE(std::regex_search(evidence, count, std::regex(R"( · (\d+) janelas de 500 ms · )"))) << evidence;
  const std::size_t windows = std::stoul(count[1]);
  ASSERT_GT(windows, 0u);
  Json got;
  ASSERT_TRUE(eventually([&] {
    got = run_->eval("main", "return window.__got;");
    return got.size() == windows;
  })) << got.dump();
  for (std::size_t i = 0; i < windows; ++i) {
    const Json& payload = got[i]["event"]["payload"];
    EXPECT_EQ(got[i]["event"]["event"], "gate://transcription/partial");
    EXPECT_EQ(payload["index"], i + 1);
    EXPECT_TRUE(payload["text"].get<std::string>().starts_with("parcial " + std::to_string(i + 1) + " · "));
  }
  EXPECT_TRUE(fs::is_regular_file(result["audioPath"].get<std::string>()));
}

}  // namespace
