/*
 * Runs the desktop shell as a separate process through the test harness and checks how it starts,
 * what it shows, how it ends and what it keeps on disk. Each case builds its own TempHome, so lock
 * files, windows and storage never carry over from one case to the next. FolderHolder takes the
 * data folder's lock before a run starts, to test a start that finds the folder busy. ProgramRun
 * then drives the running program: waiting for pages to load, clicking menu items, evaluating page
 * script and reading exit codes and output.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "program_harness.hpp"
#include "startup_dialog.hpp"

namespace {

using namespace qm::desktop_test;
using qm::Json;

// This must be the folder whose instance.lock the program takes, because the dialog test builds
// its expected message from this path.
std::filesystem::path data_folder(const TempHome& home) { return home.data() / "com.quillmora.desktop"; }

// Holds the data folder's lock as a running program does, without answering other starts.
class FolderHolder {
 public:
  // The folder is created first because O_CREAT makes only the file, not missing parent folders;
  // with LOCK_NB a folder that is already locked fails the expectation instead of blocking the
  // test.
  explicit FolderHolder(const TempHome& home) {
    std::filesystem::create_directories(data_folder(home));
    // O_CLOEXEC closes the descriptor across exec, so a program started from this test cannot
    // share the lock and keep it alive after release().
    fd_ = ::open((data_folder(home) / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // If open failed, fd_ is -1, flock returns -1 and this expectation fails.
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~FolderHolder() { release(); }
  FolderHolder(const FolderHolder&) = delete;
  FolderHolder& operator=(const FolderHolder&) = delete;
  // Closing the descriptor drops the flock; resetting fd_ to -1 lets the destructor call this
  // again after an explicit release without closing twice.
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The sort lets two snapshots compare equal whatever order the directory iterator returns; the
// iterator throws if the folder does not exist.
std::vector<std::filesystem::path> entries_below(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Compared byte for byte with stderr, including the trailing newline.
constexpr std::string_view kNotice =
    "Quillmora browser host: a ponte do modo Browser não está disponível nesta plataforma neste build "
    "(lane Windows: declarada, não construída).\n";

// The case with both flags proves the notice is written once, because stderr must equal kNotice
// exactly. The front() in the failure message runs only when the expectation fails, which is when
// the list is not empty.
TEST(Startup, NativeHostModeWritesTheNoticeOnly) {
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> argv0;
  } cases[] = {
      {{"--browser-native-host"}, {}},
      {{"--parent-window=1"}, {}},
      {{"chrome-extension://abc/", "--parent-window"}, {}},
      {{"--parent-window", "--browser-native-host"}, {}},  // the notice is written once
      {{}, std::string("--browser-native-host")},          // the program's own name is scanned too
  };
  for (const auto& c : cases) {
    TempHome home;
    ProgramRun run(home, {c.args, c.argv0, /*display=*/false, /*control=*/false, {}, {}});
    EXPECT_EQ(run.wait_exit(), 1) << c.args.size();
    EXPECT_EQ(run.stderr_text(), kNotice);
    EXPECT_EQ(run.stdout_text(), "");
    EXPECT_TRUE(home.xdg_entries().empty()) << home.xdg_entries().front();
  }
}

// "--parent-windo" is one character short of the host flag and "--help" prints no usage, so all
// three argument lists reach shell construction, which fails without a display.
TEST(Startup, WithoutADisplayTheShellCannotBeBuilt) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--parent-windo"}, {"--help"}}) {
    TempHome home;
    ProgramRun run(home, {args, {}, /*display=*/false, /*control=*/true, {}, {}});
    EXPECT_EQ(run.wait_exit(), 101);
    const std::string err = run.stderr_text();
    EXPECT_TRUE(err.starts_with("failed to run the Quillmora shell: ")) << err;
    // Exactly one newline: the whole error fits on a single line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(run.stdout_text(), "");
  }
}

// The before and after snapshots must match, so the refused start may not create, remove or rename
// anything under the data folder.
TEST(Startup, AFolderHeldByAProgramThatDoesNotAnswerEndsTheStartWithADialog) {
  TempHome home;
  FolderHolder holder(home);
  const auto before = entries_below(home.data());
  ProgramRun run(home);
  // The dialog is closed before the exit is awaited.
  EXPECT_TRUE(close_startup_failure_dialog(run.pid()));
  EXPECT_EQ(run.wait_exit(), 101);
  EXPECT_EQ(run.stderr_text(), "failed to run the Quillmora shell: o Quillmora já está aberto com a pasta de dados " +
                                   data_folder(home).string() +
                                   ", mas não respondeu ao pedido para mostrar sua janela; feche-o e abra-o de novo\n");
  EXPECT_EQ(entries_below(home.data()), before) << "the start touched the folder it does not hold";
}

// QUILLMORA_RESTARTED_FROM names this test's own pid, so the program treats the lock holder as the
// run it restarts from and waits for it instead of showing the dialog.
TEST(Startup, ARestartsFreshStartWaitsForThePreviousRunToLetGo) {
  TempHome home;
  FolderHolder previous_run(home);
  RunOptions options;
  options.env = {"QUILLMORA_RESTARTED_FROM=" + std::to_string(::getpid())};
  ProgramRun run(home, options);
  ASSERT_TRUE(eventually([&] {
    return run.stderr_text().find("[shell] waiting for the previous run to let go of the data folder\n") !=
           std::string::npos;
  })) << run.stderr_text();
  // It is still running after the waiting line, so it waits rather than giving up.
  EXPECT_TRUE(run.running());
  previous_run.release();
  EXPECT_EQ(run.wait_loaded("main")["uri"], "quillmora://localhost/login.html");
  run.menu("main", "std:quit");
  EXPECT_EQ(run.wait_exit(), 0);
}

TEST(Startup, MainWindowShowsTheSignInPage) {
  TempHome home;
  // Host mode is not selected by the flag in upper case, and the file path is taken as an ordinary
  // argument.
  ProgramRun run(home, {{"--BROWSER-NATIVE-HOST", "/tmp/some-file.pdf"}, {}, true, true, {}, {}});  // neither selects the host mode
  Json loaded = run.wait_loaded("main");
  EXPECT_EQ(loaded["uri"], "quillmora://localhost/login.html");

  Json windows = run.windows();
  ASSERT_EQ(windows.size(), 1u) << windows.dump();
  const Json& main = windows[0];
  EXPECT_EQ(main["label"], "main");
  EXPECT_EQ(main["title"], "Quillmora");
  EXPECT_EQ(main["visible"], true);
  EXPECT_EQ(main["menu"], true);
  EXPECT_EQ(main["width"], 1280);
  EXPECT_EQ(main["height"], 800);
  // The program's mark is the default icon when the pages carry it; without it the program starts all the same.
  EXPECT_EQ(main["default_icon"], std::filesystem::exists(QM_BINARY_DIR "/pages/quillmora-mark.png"));

  // The page sees its window label and a per-load secret, in a secure context that can fetch our own files.
  Json page = run.eval("main", R"(
    const b = window.__QUILLMORA__;
    let replaced = true;
    try { window.__QUILLMORA__ = {label: "x", secret: "y"}; } catch (e) {}
    replaced = window.__QUILLMORA__ !== b;
    const own = await fetch("/login.html");
    return {label: b.label, secret: b.secret, frozen: Object.isFrozen(b), replaced,
            secure: window.isSecureContext, fetched: own.ok, type: own.headers.get("content-type")};
  )");
  EXPECT_EQ(page["label"], "main");
  // is_string is checked first so that get<std::string>() cannot throw on another type.
  EXPECT_TRUE(page["secret"].is_string() && page["secret"].get<std::string>().size() == 32) << page.dump();
  EXPECT_EQ(page["frozen"], true);
  // False means the assignment inside the page's try block left the original object in place.
  EXPECT_EQ(page["replaced"], false);
  EXPECT_EQ(page["secure"], true);
  EXPECT_EQ(page["fetched"], true);
  EXPECT_EQ(page["type"], "text/html");
  EXPECT_EQ(run.stdout_text(), "");
}

TEST(Startup, MainWindowKeepsItsMinimumPageArea) {
  TempHome home;
  ProgramRun run(home);
  run.wait_loaded("main");
  // 300x200 is below the minimum; the window is expected to settle at 960x640.
  run.value({{"op", "resize"}, {"label", "main"}, {"width", 300}, {"height", 200}});
  // The window manager settles the size asynchronously; the page area never goes below its minimum.
  EXPECT_TRUE(eventually([&] {
    auto main = run.window("main");
    return main && (*main)["width"] == 960 && (*main)["height"] == 640;
  })) << run.windows().dump();
}

// How a run ends: the exit code, and that nothing is left running.
TEST(Startup, EndingTheRun) {
  // name labels failures through SCOPED_TRACE, act drives the program to its end, and code is the
  // exit status expected afterwards.
  const struct {
    const char* name;
    std::function<void(ProgramRun&)> act;
    int code;
  } cases[] = {
      {"closing the only window",
       [](ProgramRun& run) { run.value({{"op", "close"}, {"label", "main"}}); }, 0},
      {"Quit with two windows open (neither is asked to close)",
       [](ProgramRun& run) {
         run.menu("main", "gate-panel");
         // The handler would hold back an unload; the run still exits 0, which shows Quit does not
         // ask windows to close.
         run.eval("gate-panel", "window.onbeforeunload = (e) => { e.preventDefault(); return 'stay'; };");
         run.menu("gate-panel", "std:quit");
       },
       0},
      {"Close Window on main, then on the gate panel",
       [](ProgramRun& run) {
         run.menu("main", "gate-panel");
         run.menu("main", "std:close-window");
         // Waiting for main to disappear before the running check makes sure it is the gate panel
         // alone that keeps the program alive.
         EXPECT_TRUE(eventually([&] { return !run.window("main").has_value(); }));
         EXPECT_TRUE(run.running()) << "the gate panel is still open";
         run.menu("gate-panel", "std:close-window");
       },
       0},
      {"a hidden window still counts",
       [](ProgramRun& run) {
         run.menu("main", "gate-panel");
         run.menu("main", "std:hide");
         // A window that is missing yields a null value here, which does not equal false, so the
         // wait goes on.
         EXPECT_TRUE(eventually([&] { return run.window("main").value_or(Json())["visible"] == false; }));
         run.value({{"op", "close"}, {"label", "gate-panel"}});
         EXPECT_TRUE(eventually([&] { return !run.window("gate-panel").has_value(); }));
         EXPECT_TRUE(run.running()) << "the hidden main window keeps the program";
         run.value({{"op", "close"}, {"label", "main"}});
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    ProgramRun run(home);
    run.wait_loaded("main");
    c.act(run);
    EXPECT_EQ(run.wait_exit(), c.code);
    // Each way of ending must also leave no CRITICAL line on stderr.
    EXPECT_EQ(run.stderr_text().find("CRITICAL"), std::string::npos) << run.stderr_text();
  }
}

// The first run writes in main, reads the value in the gate panel and quits; the second run, on
// the same home, must read it again.
TEST(Startup, PagesShareOnePersistentStorage) {
  TempHome home;
  {
    ProgramRun run(home);
    run.wait_loaded("main");
    run.eval("main", "localStorage.setItem('kept', 'yes');");
    run.menu("main", "gate-panel");
    run.wait_loaded("gate-panel");
    EXPECT_EQ(run.eval("gate-panel", "return localStorage.getItem('kept');"), "yes");
    run.menu("main", "std:quit");
    EXPECT_EQ(run.wait_exit(), 0);
  }
  ProgramRun again(home);
  again.wait_loaded("main");
  EXPECT_EQ(again.eval("main", "return localStorage.getItem('kept');"), "yes");
  // Storage lives in a webview folder inside the data folder, which is why it outlives the first
  // run.
  EXPECT_TRUE(std::filesystem::exists(home.data() / "com.quillmora.desktop" / "webview"));
}

}  // namespace
