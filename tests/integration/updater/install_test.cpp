// The install step of the updater plugin on a real folder: what it writes is on the disk before it is put in
// place, a failed install can be made again with the same package, and a new version that does not come up
// after the restart gives way to the version it replaced.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "integration/updater/update_fixture.hpp"
#include "shell/updater/install_place.hpp"
#include "support/updater/fs_calls.hpp"

extern char** environ;

namespace qm::test {
namespace {

namespace fs = std::filesystem;

class Install : public UpdateFixture {
 public:
  // The offer's rid and the downloaded package's rid.
  std::pair<Json, Json> downloaded() {
    Json offered = call("check", Json::object());
    EXPECT_EQ(offered["ok"], true) << offered.dump();
    Json got = call("download", Json{{"rid", offered["value"]["rid"]}});
    EXPECT_EQ(got["ok"], true) << got.dump();
    return {offered["value"]["rid"], got["value"]};
  }
  Json install_package(const std::pair<Json, Json>& rids) {
    return call("install", Json{{"updateRid", rids.first}, {"bytesRid", rids.second}});
  }

  // What the install's entry prints when run: the version that starts.
  std::string started_version() const {
    auto ran = run_command({(install() / "quillmora-desktop").string()});
    return ran.output.substr(0, ran.output.find('\n'));
  }
};

TEST_F(Install, TheNewVersionIsOnTheDiskBeforeItIsPutInPlace) {
  publish("0.3.0", install_items("0.3.0"), key_);
  start();
  const auto rids = downloaded();
  record_fs_calls(true);
  ASSERT_EQ(install_package(rids), Json::parse(R"({"ok":true,"value":null})"));
  const std::vector<FsCall> calls = recorded_fs_calls();
  record_fs_calls(false);

  // The folder the program now runs from, and the rename that brought it there from where it was unpacked.
  const fs::path running = fs::canonical(install() / "quillmora-desktop").parent_path();
  std::size_t arrived = calls.size();
  for (std::size_t i = 0; i < calls.size() && arrived == calls.size(); ++i)
    if ((calls[i].call == "rename" || calls[i].call == "exchange") && fs::path(calls[i].to) == running) arrived = i;
  ASSERT_LT(arrived, calls.size()) << "no rename brought the new version in place";
  const fs::path unpacked = calls[arrived].path;
  auto synced_before = [&](const fs::path& path, std::size_t before) {
    for (std::size_t i = 0; i < before; ++i)
      if (calls[i].call == "fsync" && fs::path(calls[i].path) == path) return true;
    return false;
  };
  EXPECT_TRUE(synced_before(unpacked, arrived)) << "the new version's folder";
  std::size_t checked = 0;
  for (auto it = fs::recursive_directory_iterator(running); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_symlink()) continue;
    EXPECT_TRUE(synced_before(unpacked / it->path().lexically_relative(running), arrived)) << it->path();
    ++checked;
  }
  EXPECT_EQ(checked, 5u) << "the program, its library, the icons folder, an icon and the marker";
  // Every rename in the install folder is on the disk too: its folder synced after the last one.
  std::size_t last = calls.size();
  for (std::size_t i = 0; i < calls.size(); ++i)
    if ((calls[i].call == "rename" || calls[i].call == "exchange") && fs::path(calls[i].to).parent_path() == install())
      last = i;
  ASSERT_LT(last, calls.size());
  bool folder_synced = false;
  for (std::size_t i = last + 1; i < calls.size(); ++i)
    folder_synced = folder_synced || (calls[i].call == "fsync" && fs::path(calls[i].path) == install());
  EXPECT_TRUE(folder_synced) << "the install folder after its last rename";
}

// A failure that passes (the install folder could not be read or written for a moment) leaves nothing that stops
// the same downloaded package from being installed again.
TEST_F(Install, AFailedInstallCanBeMadeAgainWithTheSamePackage) {
  struct Case {
    const char* what;
    std::function<void(Install&)> spoil, mend;
    std::string reason;
  };
  const fs::path marker = install() / "install.json", aside = scratch_.path() / "install.json";
  const std::vector<Case> cases = {
      {"the installed version unreadable", [&](Install&) { fs::rename(marker, aside); },
       [&](Install&) { fs::rename(aside, marker); },
       "a atualização não pôde ser instalada: a instalação atual não pôde ser lida"},
      {"the versions folder taken by a file", [&](Install& t) { write_file(t.install() / ".versions", "a file"); },
       [&](Install& t) { fs::remove(t.install() / ".versions"); },
       "a atualização não pôde ser instalada: a nova versão não pôde tomar o lugar da instalada"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(install());
    make_install_folder(install(), "0.2.33");
    publish("0.3.0", install_items("0.3.0"), key_);
    start();
    const auto rids = downloaded();
    c.spoil(*this);
    const auto before = installed_tree();
    Json failed = install_package(rids);
    ASSERT_EQ(failed["ok"], false) << failed.dump();
    EXPECT_TRUE(failed["error"].get<std::string>().starts_with(c.reason)) << failed.dump();
    EXPECT_EQ(installed_tree(), before) << "the failed try left something";
    EXPECT_EQ(started_version(), "0.2.33");

    c.mend(*this);
    EXPECT_EQ(install_package(rids), Json::parse(R"({"ok":true,"value":null})"));
    EXPECT_EQ(started_version(), "0.3.0");
    EXPECT_EQ(install_package(rids)["error"], "a atualização não pôde ser instalada: este pacote já foi instalado");
    for (const auto& entry : fs::directory_iterator(scratch_.path()))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".quillmora.update-")) << entry.path();
  }
}

// After the restart into an update, the program that installed it waits for the new version's first window. One
// that ends before, or is still without a window at the limit, is stopped and the kept version comes back and is
// started.
TEST_F(Install, ANewVersionThatDoesNotComeUpGivesWayToTheKeptOne) {
  struct Case {
    const char* what;
    std::vector<std::string> new_program;  // what the restart started
    bool confirmed;                         // the new version reached its first window
    bool put_back;
  };
  const std::vector<Case> cases = {
      {"it ends before its first window", {"/bin/sh", "-c", "exit 3"}, false, true},
      {"it has no window by the limit", {"/bin/sleep", "600"}, false, true},
      {"it reaches its first window", {"/bin/sleep", "600"}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(install());
    make_install_folder(install(), "0.2.33");
    publish("0.3.0", install_items("0.3.0"), key_);
    auto given = config();
    given.start_limit = std::chrono::milliseconds(500);
    start(given);
    EXPECT_FALSE(plugin_->installed_this_run());
    Json offered = call("check", Json::object());
    ASSERT_EQ(call("download_and_install", Json{{"rid", offered["value"]["rid"]}}),
              Json::parse(R"({"ok":true,"value":null})"));
    EXPECT_TRUE(plugin_->installed_this_run());
    EXPECT_EQ(started_version(), "0.3.0");

    std::vector<char*> argv;
    for (const auto& word : c.new_program) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    if (c.confirmed) {
      auto place = shell::updater::find_install_place(fs::canonical(install() / "quillmora-desktop"),
                                                      shell::updater::kPackageName);
      ASSERT_TRUE(place) << place.error();
      EXPECT_TRUE(shell::updater::confirm_start(*place).empty());
    }
    const fs::path relaunched = scratch_.path() / "relaunched";
    const shell::ProgramLaunch relaunch{"/bin/sh", {"sh", "-c", "echo \"$QUILLMORA_RESTARTED_FROM\" > " +
                                                                    relaunched.string()}};
    plugin_->see_new_version_start(child, relaunch);

    if (c.put_back) {
      EXPECT_EQ(started_version(), "0.2.33");
      EXPECT_EQ(read_install_marker_version(), "0.2.33");
      EXPECT_FALSE(fs::exists(install() / ".previous"));
      EXPECT_EQ(::kill(child, 0), -1) << "the new program is still there";
      bool started = false;
      for (int i = 0; i < 500 && !started; ++i) {
        started = read_file(relaunched) == std::to_string(::getpid()) + "\n";
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_TRUE(started) << "the version put back was not started as a restart";
    } else {
      EXPECT_EQ(started_version(), "0.3.0");
      EXPECT_FALSE(fs::exists(relaunched));
      EXPECT_EQ(::kill(child, 0), 0) << "a new version that came up was stopped";
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    fs::remove(relaunched);
  }
}

}  // namespace
}  // namespace qm::test
