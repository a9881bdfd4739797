// The real program updates itself: started from an install folder made by scripts/package, its sign-in page (the
// real page, not a stand-in bridge) offers the version a loopback feed announces; "Atualizar e reiniciar"
// downloads the package scripts/package made and signed, swaps it in, and the program starts again as the new
// version, which then removes the install it replaced.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>

#include "common/hashing.hpp"
#include "integration/download/fake_hub.hpp"
#include "program_harness.hpp"
#include "shell/updater/feed.hpp"
#include "shell/updater/install_place.hpp"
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

TEST(Update, TheSignInPageInstallsTheNewerBuildAndTheProgramRestartsAsIt) {
  TempHome home;
  const fs::path work = home.root() / "release";
  const fs::path key = work / "release.key", pub = work / "release.pub";
  fs::create_directories(work);
  auto made_key = run_command({QM_MINISIGN, "-G", "-W", "-p", pub.string(), "-s", key.string()});
  ASSERT_EQ(made_key.exit_code, 0) << made_key.output;

  // The installed program: this build of the pages' test program, packaged as 0.2.33 and laid out as installed.
  auto old_build = run_command({QM_PACKAGE_SCRIPT, "--build", QM_BINARY_DIR, "--program", QM_PAGETEST_PROGRAM,
                                "--version", "0.2.33", "--out", (work / "old").string()});
  ASSERT_EQ(old_build.exit_code, 0) << old_build.output;
  const fs::path install = home.root() / "apps" / "quillmora";
  fs::create_directories(install.parent_path());
  fs::rename(packaged(work / "old", "0.2.33"), install);

  // The next release, signed by scripts/package and offered by a feed on this machine.
  qm::meetings::test::FakeHub server;
  auto new_build = run_command({QM_PACKAGE_SCRIPT, "--build", QM_BINARY_DIR, "--program", QM_NEXT_PROGRAM,
                                "--version", "0.2.34", "--out", (work / "new").string(), "--key", key.string(),
                                "--url", server.base_url() + kPackagePath, "--loopback-http"});
  ASSERT_EQ(new_build.exit_code, 0) << new_build.output;
  server.serve_file(kPackagePath, packaged(work / "new", "0.2.34").string() + ".tar.gz");
  server.serve(kFeedPath, qm::test::read_file(work / "new" / "latest.json"));
  const std::string pubkey = qm::base64_encode(qm::test::read_file(pub));

  RunOptions options;
  options.executable = install / "quillmora-desktop";
  options.argv0 = (install / "quillmora-desktop").string();
  options.env = {"QM_TEST_UPDATE_ENDPOINT=" + server.base_url() + kFeedPath, "QM_TEST_UPDATE_PUBKEY=" + pubkey};
  ProgramRun run(home, options);
  run.wait_loaded("main");
  EXPECT_EQ(run.eval("main", bridge_call("plugin:app|version", Json::object()))["value"], "0.2.33");

  // The card shows the offer once the page has asked the updater.
  Json detail;
  const bool offered = eventually([&] {
    detail = run.eval("main", "const card = document.getElementById('update-card');"
                              "return card.hidden ? null : document.getElementById('update-detail').textContent;");
    return detail.is_string();
  });
  ASSERT_TRUE(offered) << "no update card; program errors:\n" << run.stderr_text();
  EXPECT_EQ(detail, "Versão 0.2.34.");
  EXPECT_EQ(server.requests_to(kFeedPath), 1u);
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
  const std::uint64_t size = fs::file_size(packaged(work / "new", "0.2.34").string() + ".tar.gz");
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
  for (const auto& entry : fs::directory_iterator(install.parent_path()))
    EXPECT_EQ(entry.path().filename(), "quillmora") << "left beside the install: " << entry.path();

  // Clicking the card ends this process once the new one has been started.
  run.eval("main", "document.getElementById('update-action').click(); return true;");
  ASSERT_EQ(run.wait_exit(120s), std::optional<int>(0)) << run.stderr_text();
  EXPECT_EQ(server.requests_to(kPackagePath), 2u);
  auto marker = qm::shell::updater::read_install_marker(install);
  ASSERT_TRUE(marker) << marker.error();
  EXPECT_EQ(marker->version, "0.2.34");

  const fs::path socket = home.root() / "control.sock";
  Json process = control_request(socket, {{"op", "process"}});
  ASSERT_EQ(process["ok"], true) << process.dump() << run.stderr_text();
  const pid_t fresh = process["value"]["pid"].get<pid_t>();
  EXPECT_NE(fresh, run.pid());
  EXPECT_EQ(control_request(socket, {{"op", "wait-loaded"}, {"label", "main"}})["ok"], true);
  Json version = control_request(
      socket, {{"op", "eval"}, {"label", "main"}, {"script", bridge_call("plugin:app|version", Json::object())}});
  EXPECT_EQ(version["value"], (Json{{"ok", true}, {"value", "0.2.34"}})) << version.dump();
  // The new version no longer sees an offer: the feed names its own version.
  EXPECT_TRUE(eventually([&] { return server.requests_to(kFeedPath) == 3; }));
  // Having started, it removes the install it replaced, and nothing else is left beside its folder.
  EXPECT_TRUE(eventually([&] { return !fs::exists(install.string() + ".previous"); }))
      << "the replaced install is still there";
  for (const auto& entry : fs::directory_iterator(install.parent_path()))
    EXPECT_EQ(entry.path().filename(), "quillmora") << "left beside the install: " << entry.path();

  control_request(socket, {{"op", "close"}, {"label", "main"}});
  if (!eventually([&] { return process_gone(fresh); })) {
    ::kill(fresh, SIGKILL);
    ADD_FAILURE() << "the updated program did not end when its window closed";
  }
}

}  // namespace
