// The real program updates itself: started from an install folder made by scripts/package, its sign-in page (the
// real page, not a stand-in bridge) offers the version a loopback feed announces; "Atualizar e reiniciar"
// downloads the package scripts/package made and signed, swaps it in, and the program starts again as the new
// version, which then removes the install it replaced. A new version that does not come up gives way to the
// version it replaced.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "common/fd.hpp"
#include "common/hashing.hpp"
#include "integration/download/fake_hub.hpp"
#include "program_harness.hpp"
#include "shell/updater/feed.hpp"
#include "shell/updater/install_place.hpp"
#include "support/updater/fs_calls.hpp"
#include "support/updater/update_packages.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qm::desktop_test;
using qm::Json;
using qm::test::run_command;

constexpr const char* kFeedPath = "/quillmora/latest/latest.json";
constexpr const char* kPackagePath = "/quillmora/0.2.34/package.tar.gz";

fs::path packaged(const fs::path& out, const std::string& version) {
  return out / ("quillmora-desktop-" + version + "-" + std::string(qm::shell::updater::platform_key()));
}

std::string sections_of(const fs::path& file) { return run_command({"readelf", "-S", "--wide", file.string()}).output; }

// An install of this build's page-test program, packaged as 0.2.33 and laid out as installed, and a feed on this
// machine offering 0.2.34: the given program, packaged and signed by scripts/package.
class Update : public ::testing::Test {
 protected:
  fs::path work() const { return home_.root() / "release"; }
  fs::path install() const { return home_.root() / "apps" / "quillmora"; }

  // The 0.2.33 package unpacked by hand as a user does, into a downloads folder that holds other things, where it
  // makes a folder of its own: that folder, moved into place, is the install. The user then keeps files of their
  // own in it as well, which no update may touch.
  void install_old() {
    auto old_build = run_command({QM_PACKAGE_SCRIPT, "--build", QM_BINARY_DIR, "--program", QM_PAGETEST_PROGRAM,
                                  "--version", "0.2.33", "--out", (work() / "old").string()});
    ASSERT_EQ(old_build.exit_code, 0) << old_build.output;
    const fs::path downloads = home_.root() / "Downloads";
    qm::test::write_file(downloads / "Relatorio-final.odt", "relatório final");
    auto unpacked = run_command(
        {"tar", "-C", downloads.string(), "-xzf", packaged(work() / "old", "0.2.33").string() + ".tar.gz"});
    ASSERT_EQ(unpacked.exit_code, 0) << unpacked.output;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(downloads)) names.push_back(entry.path().filename());
    std::ranges::sort(names);
    ASSERT_EQ(names, (std::vector<std::string>{"Relatorio-final.odt", packaged(downloads, "0.2.33").filename()}));
    fs::create_directories(install().parent_path());
    fs::rename(packaged(downloads, "0.2.33"), install());
    qm::test::write_file(install() / "Relatorio-final.odt", "relatório final", 0600);
    qm::test::write_file(install() / "Fotos" / "ferias.jpg", "foto das férias");
    foreign_ = qm::test::state_of(install(), foreign_names_);
  }

  void publish(const fs::path& next_program) {
    const fs::path key = work() / "release.key", pub = work() / "release.pub";
    fs::create_directories(work());
    auto made_key = run_command({QM_MINISIGN, "-G", "-W", "-p", pub.string(), "-s", key.string()});
    ASSERT_EQ(made_key.exit_code, 0) << made_key.output;
    ASSERT_NO_FATAL_FAILURE(install_old());

    auto new_build = run_command({QM_PACKAGE_SCRIPT, "--build", QM_BINARY_DIR, "--program", next_program.string(),
                                  "--version", "0.2.34", "--out", (work() / "new").string(), "--key", key.string(),
                                  "--url", server_.base_url() + kPackagePath, "--loopback-http"});
    ASSERT_EQ(new_build.exit_code, 0) << new_build.output;
    server_.serve_file(kPackagePath, packaged(work() / "new", "0.2.34").string() + ".tar.gz");
    server_.serve(kFeedPath, qm::test::read_file(work() / "new" / "latest.json"));
    pubkey_ = qm::base64_encode(qm::test::read_file(pub));
  }

  // The installed program, started from its install folder with the test's feed and key.
  RunOptions installed_program() const {
    RunOptions options;
    options.executable = install() / "quillmora-desktop";
    options.argv0 = (install() / "quillmora-desktop").string();
    options.env = {"QM_TEST_UPDATE_ENDPOINT=" + server_.base_url() + kFeedPath, "QM_TEST_UPDATE_PUBKEY=" + pubkey_};
    return options;
  }

  // The install folder as it is now, kept to be put back for each case.
  fs::path keep_install(const std::string& name) const {
    const fs::path kept = work() / name;
    fs::copy(install(), kept, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    return kept;
  }
  // The copy makes the user's files anew: what the program must leave as it is, from here on, is the copy.
  void put_back_install(const fs::path& kept) {
    fs::remove_all(install());
    fs::copy(kept, install(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    foreign_ = qm::test::state_of(install(), foreign_names_);
  }

  // The process a test hook's line names ("… (pid N) …"), once the line is in the program's error stream.
  static pid_t pid_in_line(const ProgramRun& run, const std::string& line, std::chrono::milliseconds limit) {
    pid_t pid = -1;
    eventually(
        [&] {
          const std::string text = run.stderr_text();
          const auto at = text.find(line);
          if (at == std::string::npos) return false;
          pid = std::stoi(text.substr(at + line.size()));
          return true;
        },
        limit);
    return pid;
  }

  // "Atualizar e reiniciar" on the old program's sign-in card; answers the process of the new version's start once a
  // test hook of that version names it.
  pid_t update_from_the_card(ProgramRun& run) {
    run.wait_loaded("main");
    EXPECT_EQ(offered_card(run), "Versão 0.2.34.");
    run.eval("main", "document.getElementById('update-action').click(); return true;");
    return pid_in_line(run, "[test] version 0.2.34 (pid ", 120s);
  }

  // The new version installed through the sign-in page's own bridge, without the restart: the install as an update
  // leaves it for the new version's first start.
  void install_without_restart() {
    ProgramRun run(home_, installed_program());
    run.wait_loaded("main");
    Json offer = run.eval("main", bridge_call("plugin:updater|check", Json::object()));
    ASSERT_EQ(offer["ok"], true) << offer.dump();
    Json installed =
        run.eval("main", bridge_call("plugin:updater|download_and_install", Json{{"rid", offer["value"]["rid"]}}));
    ASSERT_EQ(installed, (Json{{"ok", true}, {"value", nullptr}})) << installed.dump();
    run.menu("main", "std:quit");
    ASSERT_EQ(run.wait_exit(60s), std::optional<int>(0)) << run.stderr_text();
  }

  // The new version's first start, once its window is there (its page never loads) and its start recorded.
  void start_new_version_first(std::unique_ptr<ProgramRun>& started) {
    RunOptions options = installed_program();
    options.env.push_back("QM_TEST_STALLED_PAGES_VERSION=0.2.34");
    options.instance = "first";
    started = std::make_unique<ProgramRun>(home_, options);
    ASSERT_EQ(pid_in_line(*started, "[test] version 0.2.34 (pid ", 60s), started->pid()) << started->stderr_text();
    std::optional<Json> window;
    ASSERT_TRUE(eventually([&] { return (window = started->window("main")).has_value(); }, 60s))
        << started->stderr_text();
    EXPECT_EQ((*window)["loaded"], false);
    EXPECT_TRUE(start_record_held()) << "the new version's first start did not record itself";
  }

  // Whether a start of the new version has recorded itself in the install folder and still holds the record.
  bool start_record_held() const {
    std::error_code error;
    for (fs::directory_iterator it(install() / ".versions", error), end; !error && it != end; it.increment(error)) {
      if (!it->path().filename().string().starts_with(".start-")) continue;
      const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return false;
      const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
      ::close(fd);
      return held;
    }
    return false;
  }

  // The version a start from the install folder, as the desktop makes it, comes up as; it is then quit.
  Json next_start_version() {
    RunOptions options = installed_program();
    options.instance = "next";
    ProgramRun next(home_, options);
    next.wait_loaded("main");
    Json version = next.eval("main", bridge_call("plugin:app|version", Json::object()))["value"];
    expect_only_the_running_version();
    next.menu("main", "std:quit");
    EXPECT_EQ(next.wait_exit(60s), std::optional<int>(0)) << next.stderr_text();
    return version;
  }

  // The old version, started while another program holds the install, has come up without its check and said so.
  static void expect_started_without_check(ProgramRun& run) {
    run.wait_loaded("main");
    EXPECT_EQ(run.eval("main", bridge_call("plugin:app|version", Json::object()))["value"], "0.2.33");
    EXPECT_NE(run.stderr_text().find("[updater] the install could not be checked at the start, which goes on "
                                     "without the check: outro programa mantém a instalação travada há mais de 5 s"),
              std::string::npos)
        << run.stderr_text();
  }

  // Waits for the sign-in page's update card and answers its text.
  Json offered_card(ProgramRun& run) {
    Json detail;
    const bool offered = eventually([&] {
      detail = run.eval("main", "const card = document.getElementById('update-card');"
                                "return card.hidden ? null : document.getElementById('update-detail').textContent;");
      return detail.is_string();
    });
    EXPECT_TRUE(offered) << "no update card; program errors:\n" << run.stderr_text();
    return detail;
  }

  // The program the restart (or the version put back) started, once its window has loaded: its version.
  Json started_version(pid_t before, pid_t& fresh) {
    const fs::path socket = home_.root() / "control.sock";
    Json process = control_request(socket, {{"op", "process"}});
    EXPECT_EQ(process["ok"], true) << process.dump();
    if (process["ok"] != true) return Json();
    fresh = process["value"]["pid"].get<pid_t>();
    EXPECT_NE(fresh, before);
    EXPECT_EQ(control_request(socket, {{"op", "wait-loaded"}, {"label", "main"}})["ok"], true);
    Json version = control_request(
        socket, {{"op", "eval"}, {"label", "main"}, {"script", bridge_call("plugin:app|version", Json::object())}});
    return version["value"];
  }

  void close_started(pid_t fresh) {
    if (fresh < 0) return;
    control_request(home_.root() / "control.sock", {{"op", "close"}, {"label", "main"}});
    if (!eventually([&] { return process_gone(fresh); })) {
      ::kill(fresh, SIGKILL);
      ADD_FAILURE() << "the started program did not end when its window closed";
    }
  }

  // Once the started version has confirmed its start: the versions of the install folder (the lock aside) and
  // what is beside it.
  void expect_only_the_running_version() {
    EXPECT_TRUE(eventually([&] {
      if (fs::exists(install() / ".previous")) return false;
      std::size_t count = 0;
      std::error_code error;
      for (fs::directory_iterator it(install() / ".versions", error), end; !error && it != end; it.increment(error))
        count += it->path().filename() != ".lock";
      return !error && count == 1;
    })) << "the replaced version is still there";
    for (const auto& entry : fs::directory_iterator(install().parent_path()))
      EXPECT_EQ(entry.path().filename(), "quillmora") << "left beside the install: " << entry.path();
    EXPECT_EQ(qm::test::state_of(install(), foreign_names_), foreign_) << "the user's files in the install folder";
  }

  const std::vector<std::string> foreign_names_{"Relatorio-final.odt", "Fotos"};
  TempHome home_;
  qm::meetings::test::FakeHub server_;
  std::string pubkey_;
  std::vector<std::string> foreign_;
};

TEST_F(Update, TheSignInPageInstallsTheNewerBuildAndTheProgramRestartsAsIt) {
  ASSERT_NO_FATAL_FAILURE(publish(QM_NEXT_PROGRAM));

  // The package carries the program stripped; its debug information is a file beside the package, which the
  // program names for debuggers. It still starts from the install folder (below).
  const fs::path program = install() / "quillmora-desktop";
  const fs::path debug = packaged(work() / "old", "0.2.33").string() + ".debug";
  EXPECT_EQ(sections_of(program).find(".debug_info"), std::string::npos) << "the packaged program is not stripped";
  EXPECT_NE(sections_of(debug).find(".debug_info"), std::string::npos) << "no debug information beside the package";
  EXPECT_NE(run_command({"readelf", "--string-dump=.gnu_debuglink", program.string()}).output.find(
                debug.filename().string()),
            std::string::npos);
  EXPECT_LT(fs::file_size(program), fs::file_size(QM_PAGETEST_PROGRAM) / 2);
  auto listed = run_command({"tar", "-tzf", packaged(work() / "new", "0.2.34").string() + ".tar.gz"});
  EXPECT_EQ(listed.output.find(".debug"), std::string::npos) << listed.output;

  ProgramRun run(home_, installed_program());
  run.wait_loaded("main");
  EXPECT_EQ(run.eval("main", bridge_call("plugin:app|version", Json::object()))["value"], "0.2.33");

  // The card shows the offer once the page has asked the updater.
  EXPECT_EQ(offered_card(run), "Versão 0.2.34.");
  EXPECT_EQ(server_.requests_to(kFeedPath), 1u);
  // Through the page's own bridge: an offer and a downloaded package are the page's resources, and the download's
  // progress arrives through the page's channel in order.
  EXPECT_EQ(run.eval("main", R"(
              const key = Symbol.for('quillmora.bridge.callbacks');
              window.__progress = [];
              (globalThis[key] ??= {next: 1, callbacks: new Map()})
                  .callbacks.set(900, (delivery) => window.__progress.push(delivery));
              return true;)"),
            true);
  Json offer = run.eval("main", bridge_call("plugin:updater|check", Json::object()));
  ASSERT_EQ(offer["ok"], true) << offer.dump();
  Json downloaded = run.eval(
      "main", bridge_call("plugin:updater|download", Json{{"rid", offer["value"]["rid"]}, {"onEvent", {{"__channel__", 900}}}}));
  ASSERT_EQ(downloaded["ok"], true) << downloaded.dump();
  Json progress;
  ASSERT_TRUE(eventually([&] {
    progress = run.eval("main", "return window.__progress;");
    return progress.is_array() && !progress.empty() && progress.back()["kind"] == "channel-end";
  })) << progress.dump();
  const std::uint64_t size = fs::file_size(packaged(work() / "new", "0.2.34").string() + ".tar.gz");
  std::uint64_t counted = 0;
  for (std::size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i]["index"], i);
    if (progress[i]["kind"] != "channel") continue;
    const Json& message = progress[i]["message"];
    if (i == 0) EXPECT_EQ(message, (Json{{"event", "Started"}, {"data", {{"contentLength", size}}}}));
    else if (message["event"] == "Progress") counted += message["data"]["chunkLength"].get<std::uint64_t>();
    else EXPECT_EQ(message, (Json{{"event", "Finished"}})) << i;
  }
  EXPECT_EQ(counted, size);
  // Closing the downloaded package removes it from beside the install folder; a second close finds nothing.
  const Json rid = downloaded["value"];
  EXPECT_EQ(run.eval("main", bridge_call("plugin:resources|close", Json{{"rid", rid}})),
            (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(run.eval("main", bridge_call("plugin:resources|close", Json{{"rid", rid}}))["error"],
            "resource id " + rid.dump() + " is invalid");
  for (const auto& entry : fs::directory_iterator(install().parent_path()))
    EXPECT_EQ(entry.path().filename(), "quillmora") << "left beside the install: " << entry.path();

  // Clicking the card ends this process once the new one has been started and has come up.
  run.eval("main", "document.getElementById('update-action').click(); return true;");
  ASSERT_EQ(run.wait_exit(120s), std::optional<int>(0)) << run.stderr_text();
  EXPECT_EQ(server_.requests_to(kPackagePath), 2u);
  auto marker = qm::shell::updater::read_install_marker(install());
  ASSERT_TRUE(marker) << marker.error();
  EXPECT_EQ(marker->version, "0.2.34");

  pid_t fresh = -1;
  EXPECT_EQ(started_version(run.pid(), fresh), (Json{{"ok", true}, {"value", "0.2.34"}})) << run.stderr_text();
  // The new version no longer sees an offer: the feed names its own version.
  EXPECT_TRUE(eventually([&] { return server_.requests_to(kFeedPath) == 3; }));
  // Having started, it removes the version it replaced, and nothing else is left beside its folder.
  expect_only_the_running_version();
  close_started(fresh);
}

TEST_F(Update, ANewVersionThatEndsBeforeItsFirstWindowGivesWayToTheOneItReplaced) {
  qm::test::write_file(work() / "broken" / "quillmora-desktop", "#!/bin/sh\nexit 3\n", 0755);
  ASSERT_NO_FATAL_FAILURE(publish(work() / "broken" / "quillmora-desktop"));
  ProgramRun run(home_, installed_program());
  run.wait_loaded("main");
  EXPECT_EQ(offered_card(run), "Versão 0.2.34.");
  run.eval("main", "document.getElementById('update-action').click(); return true;");
  ASSERT_EQ(run.wait_exit(120s), std::optional<int>(0)) << run.stderr_text();
  EXPECT_NE(run.stderr_text().find("the new version ended before its first window; the version it replaced was put back"),
            std::string::npos)
      << run.stderr_text();

  // The version it replaced runs again, started from the install folder as the desktop starts it.
  auto marker = qm::shell::updater::read_install_marker(install());
  ASSERT_TRUE(marker) << marker.error();
  EXPECT_EQ(marker->version, "0.2.33");
  pid_t fresh = -1;
  EXPECT_EQ(started_version(run.pid(), fresh), (Json{{"ok", true}, {"value", "0.2.33"}}));
  expect_only_the_running_version();
  close_started(fresh);
}

// The program that installed the update is not there to watch the new version's first start: the new version
// stops short of its first window, and a power cut (or a logout) ends both programs. The next start, as the
// desktop makes it, runs the new version's program, which gives way: the version it replaced is put back and
// comes up in its place.
TEST_F(Update, ANewVersionWhoseStartEndedBeforeItsWindowGivesWayAtTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(publish(QM_NEXT_PROGRAM));
  RunOptions options = installed_program();
  options.env.push_back("QM_TEST_STALLED_VERSION=0.2.34");
  ProgramRun run(home_, options);
  const pid_t stalled = update_from_the_card(run);
  ASSERT_GT(stalled, 0) << run.stderr_text();
  EXPECT_TRUE(run.running()) << "the old program is not watching the new version's start";
  ::kill(run.pid(), SIGKILL);
  ::kill(stalled, SIGKILL);
  EXPECT_TRUE(run.wait_exit(30s));
  EXPECT_TRUE(eventually([&] { return process_gone(stalled); }));
  auto marker = qm::shell::updater::read_install_marker(install());
  ASSERT_TRUE(marker) << marker.error();
  EXPECT_EQ(marker->version, "0.2.34") << "the new version was not in place when the old program went";

  options.instance = "again";
  ProgramRun again(home_, options);
  again.wait_loaded("main");
  EXPECT_EQ(again.eval("main", bridge_call("plugin:app|version", Json::object()))["value"], "0.2.33")
      << again.stderr_text();
  EXPECT_NE(again.stderr_text().find("this version's earlier start ended before its first window; the version it "
                                     "replaced was put back and starts instead"),
            std::string::npos)
      << again.stderr_text();
  marker = qm::shell::updater::read_install_marker(install());
  ASSERT_TRUE(marker) << marker.error();
  EXPECT_EQ(marker->version, "0.2.33");
  expect_only_the_running_version();
}

// While another program holds the install (an update under way), a start waits for it only a few seconds, then
// comes up without its check and says so in its log.
TEST_F(Update, AStartGoesOnWithoutItsCheckWhileAnotherProgramHoldsTheInstall) {
  ASSERT_NO_FATAL_FAILURE(install_old());
  // What an update holds while it keeps the folder's own files as a version.
  fs::create_directories(install() / ".versions");
  qm::UniqueFd held(::open((install() / ".versions" / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(held);
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  ProgramRun run(home_, installed_program());
  expect_started_without_check(run);
}

// The new version's first start has its window, its page not loaded yet, when it is ended. Ended as asked, through
// the program's own orderly path (a termination signal, as a logout sends; its window closed; Quit), it is nothing the
// version did wrong, and the next start keeps it; killed, the start counts against it, and the next start puts the
// version it replaced back. So too while another program holds the install (an update of another program under
// way) for as long as the start takes to end, however long that is.
TEST_F(Update, AnOrderlyEndOfTheNewVersionsFirstStartLeavesItInstalled) {
  ASSERT_NO_FATAL_FAILURE(publish(QM_NEXT_PROGRAM));
  ASSERT_NO_FATAL_FAILURE(install_without_restart());
  const fs::path updated = keep_install("updated");

  struct End {
    const char* how;
    std::function<void(ProgramRun&)> end;
    std::string next_version;
    bool install_held = false;  // by another program, while the start ends
  };
  const auto sigterm = [](ProgramRun& started) { ::kill(started.pid(), SIGTERM); };
  const auto quit = [](ProgramRun& started) { started.menu("main", "std:quit"); };
  const auto close = [](ProgramRun& started) { started.value({{"op", "close"}, {"label", "main"}}); };
  const auto sigkill = [](ProgramRun& started) { ::kill(started.pid(), SIGKILL); };
  const std::vector<End> ends = {
      {"SIGTERM", sigterm, "0.2.34"},
      {"SIGHUP", [](ProgramRun& started) { ::kill(started.pid(), SIGHUP); }, "0.2.34"},
      {"its window closed", close, "0.2.34"},
      {"Quit", quit, "0.2.34"},
      {"SIGKILL", sigkill, "0.2.33"},
      {"SIGTERM while another program holds the install", sigterm, "0.2.34", true},
      {"Quit while another program holds the install", quit, "0.2.34", true},
      {"its window closed while another program holds the install", close, "0.2.34", true},
      {"SIGKILL while another program holds the install", sigkill, "0.2.33", true},
  };
  for (const End& c : ends) {
    SCOPED_TRACE(c.how);
    put_back_install(updated);
    std::unique_ptr<ProgramRun> started;
    ASSERT_NO_FATAL_FAILURE(start_new_version_first(started));
    {
      qm::UniqueFd held;
      if (c.install_held) {
        held = qm::UniqueFd(::open((install() / ".versions" / ".lock").c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(held);
        ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
      }
      c.end(*started);
      ASSERT_TRUE(started->wait_exit(60s)) << "the end still waits for the install\n" << started->stderr_text();
    }
    EXPECT_EQ(started->stderr_text().find("[updater] this start ends without letting its record go"),
              std::string::npos)
        << started->stderr_text();
    EXPECT_EQ(next_start_version(), c.next_version);
  }
}

// A start that went on without its check while an update of another program held the install comes back as the
// version that update installed once it is done, rather than run on as the replaced version from removed files and
// offer an update it could no longer install: it restarts into the install's entry. An update that failed
// instead (killed just before its switch, a first update, which had kept the folder's own files as a version and
// linked the entries to it) changed no version, and the start runs on.
TEST_F(Update, AStartThatWentOnWithoutItsCheckRestartsOnlyIntoAVersionAnUpdateSwitchedTo) {
  ASSERT_NO_FATAL_FAILURE(publish(QM_NEXT_PROGRAM));
  const fs::path before = keep_install("before");
  const std::string switched_line =
      "[updater] an update switched the installed version while this start went on without its check; the installed "
      "version starts instead";
  for (const bool switches : {true, false}) {
    SCOPED_TRACE(switches ? "the update switched" : "the update was killed before its switch");
    put_back_install(before);
    const fs::path unpacked = work() / (switches ? "unpacked-switched" : "unpacked-killed");
    fs::create_directories(unpacked);
    auto unpacking =
        run_command({"tar", "-C", unpacked.string(), "-xzf", packaged(work() / "new", "0.2.34").string() + ".tar.gz"});
    ASSERT_EQ(unpacking.exit_code, 0) << unpacking.output;

    // Another program's update of the install, standing still with the install locked, at its first change after
    // the lock (the versions folder comes before it): the start, loaded from the folder's own program, comes then.
    // The one killed later stands again just before its switch (the second change of `.current`), the folder's
    // own files kept as a version and the entries linked to it.
    const qm::shell::updater::InstallPlace place{install(), install() / "quillmora-desktop", install()};
    qm::test::StandingProgram updater([&] {
      qm::test::stop_before_folder_change(2);
      if (!switches) qm::test::stop_before_change_of((install() / ".current").string(), 2);
      return qm::shell::updater::swap_in(place, packaged(unpacked, "0.2.34")) ? 0 : 1;
    });
    ASSERT_TRUE(updater.standing());

    ProgramRun run(home_, installed_program());
    expect_started_without_check(run);

    if (!switches) {
      ASSERT_TRUE(updater.go_on_to_its_next_stop());
      ASSERT_TRUE(fs::is_symlink(install() / "quillmora-desktop"));
      updater.kill();
      EXPECT_TRUE(eventually([&] {
        return run.stderr_text().find("[updater] the install, looked at again once free after the start that went "
                                      "on without its check, still starts this version") != std::string::npos;
      })) << run.stderr_text();
      EXPECT_EQ(run.stderr_text().find(switched_line), std::string::npos) << run.stderr_text();
      ASSERT_TRUE(run.running()) << run.stderr_text();
      EXPECT_EQ(run.eval("main", bridge_call("plugin:app|version", Json::object()))["value"], "0.2.33");
      auto marker = qm::shell::updater::read_install_marker(install());
      ASSERT_TRUE(marker) << marker.error();
      EXPECT_EQ(marker->version, "0.2.33");
      run.menu("main", "std:quit");
      EXPECT_EQ(run.wait_exit(60s), std::optional<int>(0)) << run.stderr_text();
      continue;
    }
    // The update goes on and switches.
    ASSERT_EQ(updater.go_on(), 0);
    auto marker = qm::shell::updater::read_install_marker(install());
    ASSERT_TRUE(marker) << marker.error();
    EXPECT_EQ(marker->version, "0.2.34");

    ASSERT_EQ(run.wait_exit(120s), std::optional<int>(0)) << "the start runs on as the replaced version\n"
                                                           << run.stderr_text();
    EXPECT_NE(run.stderr_text().find(switched_line), std::string::npos) << run.stderr_text();
    pid_t fresh = -1;
    EXPECT_EQ(started_version(run.pid(), fresh), (Json{{"ok", true}, {"value", "0.2.34"}})) << run.stderr_text();
    expect_only_the_running_version();
    close_started(fresh);
  }
}

// The program that installed the update watches the new version's first start after the restart, and judges its
// end as the next start would: ended by a termination signal before its page loaded, the new version stays; killed,
// the version it replaced is put back and started.
TEST_F(Update, TheRestartsWatchJudgesTheNewVersionsEndAsTheNextStartWould) {
  ASSERT_NO_FATAL_FAILURE(publish(QM_NEXT_PROGRAM));
  const fs::path before = keep_install("before");
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "SIGKILL" : "SIGTERM");
    put_back_install(before);
    RunOptions options = installed_program();
    options.env.push_back("QM_TEST_STALLED_PAGES_VERSION=0.2.34");
    ProgramRun run(home_, options);
    const pid_t started = update_from_the_card(run);
    ASSERT_GT(started, 0) << run.stderr_text();
    EXPECT_TRUE(start_record_held()) << "the new version's first start did not record itself";
    ASSERT_TRUE(run.running()) << "the old program is not watching the new version's start";
    ::kill(started, killed ? SIGKILL : SIGTERM);
    ASSERT_EQ(run.wait_exit(60s), std::optional<int>(0)) << run.stderr_text();
    EXPECT_TRUE(eventually([&] { return process_gone(started); }));
    const bool put_back = run.stderr_text().find("the new version ended before its first window; the version it "
                                                 "replaced was put back") != std::string::npos;
    EXPECT_EQ(put_back, killed) << run.stderr_text();
    if (put_back) {
      pid_t fresh = -1;
      EXPECT_EQ(started_version(run.pid(), fresh), (Json{{"ok", true}, {"value", "0.2.33"}})) << run.stderr_text();
      expect_only_the_running_version();
      close_started(fresh);
    } else {
      EXPECT_NE(run.stderr_text().find("[updater] the new version was ended before its first window, not by a fault "
                                       "of its own; it stays installed"),
                std::string::npos)
          << run.stderr_text();
      EXPECT_EQ(next_start_version(), "0.2.34");
    }
  }
}

}  // namespace
