#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/fd.hpp"
#include "shell/updater/install_place.hpp"
#include "shell/updater/updater.hpp"
#include "support/updater/fs_calls.hpp"
#include "support/updater/update_packages.hpp"

namespace qm::shell::updater {
namespace {

namespace fs = std::filesystem;

class InstallFolder : public ::testing::Test {
 public:
  fs::path folder() const { return scratch_.path() / "quillmora"; }
  fs::path program() const { return folder() / "quillmora-desktop"; }
  // The install as a program loaded from its folder before any update sees it.
  InstallPlace place() const { return {folder(), program(), folder()}; }
  // The install as the program its entry starts now sees it.
  InstallPlace started_place() const {
    auto found = find_install_place(fs::canonical(program()), kPackageName);
    EXPECT_TRUE(found) << found.error();
    return found ? *found : InstallPlace{};
  }

  // What the entry the desktop starts prints: the version of the program that ran ("" when nothing ran).
  std::string started_version() const {
    auto ran = test::run_command({program().string()});
    if (ran.exit_code != 0) return "";
    return ran.output.substr(0, ran.output.find('\n'));
  }

  // A package of the version unpacked beside the install, in a work folder this object holds.
  fs::path unpacked(const std::string& version) {
    auto work = WorkFolder::create(place());
    EXPECT_TRUE(work) << work.error();
    const fs::path at = (*work)->path() / "new";
    test::make_install_folder(at, version);
    work_.push_back(std::move(*work));
    return at;
  }

  // Installs the version and starts it, as an update and the restart after it do.
  fs::path update_to(const std::string& version) {
    auto installed = swap_in(started_place(), unpacked(version));
    EXPECT_TRUE(installed) << installed.error();
    EXPECT_TRUE(confirm_start(started_place()).empty());
    return installed ? *installed : fs::path();
  }

  std::vector<std::string> versions_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder() / ".versions")) names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
  }

  test::ScratchFolder scratch_{"install"};
  std::vector<std::unique_ptr<WorkFolder>> work_;
};

TEST_F(InstallFolder, OnlyAFolderWhoseMarkerNamesTheProgramIsAnInstall) {
  test::make_install_folder(folder(), "0.2.33");
  auto found = find_install_place(program(), kPackageName);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->folder, folder());
  EXPECT_EQ(found->program, program());
  EXPECT_EQ(found->running, folder());
  // A program loaded from one of the install's versions belongs to the install, and is started by its entry.
  const fs::path version = folder() / ".versions" / "0.3.0-abcdef";
  test::make_install_folder(version, "0.3.0");
  found = find_install_place(version / "quillmora-desktop", kPackageName);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->folder, folder());
  EXPECT_EQ(found->program, program());
  EXPECT_EQ(found->running, version);
  EXPECT_EQ(program_to_start(version / "quillmora-desktop"), program());

  const std::string refused = "este programa não foi iniciado de uma pasta de instalação";
  struct Case {
    const char* what;
    fs::path program;
    std::string package = std::string(kPackageName);
  };
  test::write_file(scratch_.path() / "build" / "quillmora-desktop", "binary", 0755);
  const std::vector<Case> cases = {
      {"a build tree without a marker", scratch_.path() / "build" / "quillmora-desktop"},
      {"another program file in the folder", folder() / "quillmora-desktop-pagetest"},
      {"the marker of another package", folder() / "quillmora-desktop", "other-package"},
      {"a relative path", "quillmora/quillmora-desktop"},
  };
  for (const auto& c : cases) {
    auto place = find_install_place(c.program, c.package);
    ASSERT_FALSE(place) << c.what;
    EXPECT_TRUE(place.error().starts_with(refused)) << c.what << ": " << place.error();
  }
  EXPECT_EQ(program_to_start(scratch_.path() / "build" / "quillmora-desktop"),
            scratch_.path() / "build" / "quillmora-desktop");
  test::write_file(folder() / std::string(kInstallMarkerName), "{not json");
  EXPECT_FALSE(find_install_place(folder() / "quillmora-desktop", kPackageName));
}

TEST_F(InstallFolder, ANewInstallMustBeThisPackageInTheOfferedVersion) {
  const fs::path unpacked = scratch_.path() / "new";
  const std::string platform(platform_key());
  struct Case {
    const char* what;
    std::function<void()> spoil;
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases = {
      {"as made", [] {}, std::nullopt},
      {"another version inside", [&] { test::make_install_folder(unpacked, "0.2.30"); },
       "o pacote traz a versão 0.2.30, não a 0.3.0 anunciada"},
      {"no marker", [&] { fs::remove(unpacked / std::string(kInstallMarkerName)); },
       "o pacote não é uma instalação deste programa: falta o arquivo install.json"},
      {"another package",
       [&] {
         test::write_file(unpacked / std::string(kInstallMarkerName),
                          install_marker_text({"other", "0.3.0", platform, "quillmora-desktop"}));
       },
       "o pacote é de outro programa (other)"},
      {"another platform",
       [&] {
         test::write_file(unpacked / std::string(kInstallMarkerName),
                          install_marker_text({std::string(kPackageName), "0.3.0", "windows-x86_64", "quillmora-desktop"}));
       },
       "o pacote é para windows-x86_64, não para " + platform},
      {"a program outside the folder",
       [&] {
         test::write_file(unpacked / std::string(kInstallMarkerName),
                          install_marker_text({std::string(kPackageName), "0.3.0", platform, "../quillmora-desktop"}));
       },
       "o pacote nomeia um programa inválido: ../quillmora-desktop"},
      // A hidden name could take the place of the install's own links.
      {"a hidden program",
       [&] {
         test::write_file(unpacked / std::string(kInstallMarkerName),
                          install_marker_text({std::string(kPackageName), "0.3.0", platform, ".current"}));
       },
       "o pacote nomeia um programa inválido: .current"},
      // A restart starts the file this program was started from: a package naming another would not start.
      {"the program under another name",
       [&] {
         test::write_file(unpacked / "quillmora-next", "#!/bin/sh\n", 0755);
         test::write_file(unpacked / std::string(kInstallMarkerName),
                          install_marker_text({std::string(kPackageName), "0.3.0", platform, "quillmora-next"}));
       },
       "o pacote traz o programa quillmora-next, não o quillmora-desktop que esta instalação inicia"},
      {"the program missing", [&] { fs::remove(unpacked / "quillmora-desktop"); },
       "o pacote não traz o programa quillmora-desktop"},
      {"the program not executable", [&] { fs::permissions(unpacked / "quillmora-desktop", fs::perms(0644)); },
       "o pacote não traz o programa quillmora-desktop"},
      {"the program a link",
       [&] {
         fs::remove(unpacked / "quillmora-desktop");
         fs::create_symlink("/bin/sh", unpacked / "quillmora-desktop");
       },
       "o pacote não traz o programa quillmora-desktop"},
  };
  for (const auto& c : cases) {
    fs::remove_all(unpacked);
    test::make_install_folder(unpacked, "0.3.0");
    c.spoil();
    auto checked = check_new_install(unpacked, kPackageName, "0.3.0", platform, "quillmora-desktop");
    if (!c.reason) {
      EXPECT_TRUE(checked) << c.what << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << c.what;
      EXPECT_EQ(checked.error(), *c.reason) << c.what;
    }
  }
}

// An install folder as a package unpacks it is updated, and the replaced version is kept until the new one has
// started; every later update switches versions behind the same entries.
TEST_F(InstallFolder, UpdatesSwitchVersionsBehindTheEntriesAndKeepTheReplacedOneUntilTheNextStart) {
  test::make_install_folder(folder(), "0.2.33");
  // What an older version of this program kept beside the folder after its own update.
  test::make_install_folder(scratch_.path() / "quillmora.previous", "0.2.20");

  auto installed = swap_in(place(), unpacked("0.3.0"));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->parent_path(), folder() / ".versions");
  EXPECT_EQ(started_version(), "0.3.0");
  EXPECT_EQ(read_install_marker(folder())->version, "0.3.0");
  EXPECT_EQ(read_install_marker(current_install(place()))->version, "0.3.0");
  EXPECT_EQ(fs::canonical(program()).parent_path(), *installed) << "the program runs from its version's folder";
  EXPECT_EQ(test::read_file(fs::canonical(program()).parent_path() / "libonnxruntime.so.1"), "library 0.3.0");
  for (const char* entry : {"quillmora-desktop", "libonnxruntime.so.1", "icons", "install.json"})
    EXPECT_EQ(fs::read_symlink(folder() / entry), fs::path(".current") / entry) << entry;
  EXPECT_EQ(test::read_file(folder() / ".previous" / "quillmora-desktop"), "#!/bin/sh\necho 0.2.33\n");
  EXPECT_TRUE(start_unconfirmed(place(), *installed));
  for (const auto& entry : fs::directory_iterator(scratch_.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("quillmora.link")) << entry.path();

  // The old program reaching a window again confirms nothing; the new one does, and the kept version goes.
  EXPECT_TRUE(confirm_start(place()).empty());
  EXPECT_TRUE(start_unconfirmed(place(), *installed));
  EXPECT_TRUE(confirm_start(started_place()).empty());
  EXPECT_FALSE(start_unconfirmed(place(), *installed));
  EXPECT_FALSE(fs::exists(folder() / ".previous"));
  EXPECT_EQ(versions_entries(), (std::vector<std::string>{".lock", installed->filename()}));

  // A work folder a running update holds survives the tidy; one nobody holds, and what an older version kept
  // beside the folder, go.
  std::string stale = (scratch_.path() / ".quillmora.update-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(stale.data()));
  test::write_file(fs::path(stale) / "package.tar.gz", "left over");
  test::write_file(fs::path(stale) / ".lock", "");
  test::write_file(scratch_.path() / ".other.update-abc" / "x", "another program's");
  auto held = WorkFolder::create(place());
  ASSERT_TRUE(held) << held.error();
  EXPECT_TRUE(tidy_install_place(started_place()).empty());
  EXPECT_TRUE(fs::exists((*held)->path()));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(scratch_.path() / "quillmora.previous"));
  EXPECT_TRUE(fs::exists(scratch_.path() / ".other.update-abc" / "x"));
  const fs::path held_path = (*held)->path();
  held->reset();
  EXPECT_FALSE(fs::exists(held_path)) << "a work folder goes with its object";

  // The next update keeps the confirmed version; one on top of an unconfirmed update keeps the confirmed one
  // still, and the unconfirmed one goes.
  auto second = swap_in(started_place(), unpacked("0.4.0"));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(started_version(), "0.4.0");
  EXPECT_EQ(fs::canonical(folder() / ".previous"), *installed);
  auto third = swap_in(started_place(), unpacked("0.5.0"));
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(started_version(), "0.5.0");
  EXPECT_EQ(fs::canonical(folder() / ".previous"), *installed);
  EXPECT_FALSE(fs::exists(*second));
  EXPECT_TRUE(confirm_start(started_place()).empty());
  EXPECT_EQ(versions_entries(), (std::vector<std::string>{".lock", third->filename()}));
}

TEST_F(InstallFolder, AStartNotConfirmedGivesWayToTheKeptVersion) {
  test::make_install_folder(folder(), "0.2.33");
  int stopped = 0;
  const auto stop = [&] { ++stopped; };
  auto installed = swap_in(place(), unpacked("0.3.0"));
  ASSERT_TRUE(installed) << installed.error();
  auto rolled = roll_back(place(), *installed, stop);
  ASSERT_TRUE(rolled) << rolled.error();
  EXPECT_TRUE(*rolled);
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(started_version(), "0.2.33");
  EXPECT_EQ(read_install_marker(folder())->version, "0.2.33");
  EXPECT_EQ(test::read_file(fs::canonical(program()).parent_path() / "libonnxruntime.so.1"), "library 0.2.33");
  EXPECT_FALSE(fs::exists(folder() / ".previous"));
  EXPECT_FALSE(fs::exists(*installed));
  EXPECT_EQ(roll_back(place(), *installed, stop), Result<bool>(false)) << "nothing is unconfirmed any more";

  // Once the new version has confirmed its start, it stays.
  installed = swap_in(started_place(), unpacked("0.3.0"));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(confirm_start(started_place()).empty());
  EXPECT_EQ(roll_back(place(), *installed, stop), Result<bool>(false));
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(started_version(), "0.3.0");
}

// Killed at any point of an update (on a file system that cannot exchange two folders in one step), the install's
// entry still starts a whole program, of the old version or of the new one; the next start tidies what was left
// and the update can be made again.
TEST_F(InstallFolder, EveryPointOfAnUpdateLeavesAnInstallThatStarts) {
  test::refuse_exchanging_rename(true);
  struct Case {
    const char* what;
    std::function<void(InstallFolder&)> arrange;
    std::string old_version;
  };
  const std::vector<Case> cases = {
      {"an install folder as a package unpacks it",
       [](InstallFolder& t) { test::make_install_folder(t.folder(), "0.2.33"); }, "0.2.33"},
      {"an install folder already updated once",
       [](InstallFolder& t) {
         test::make_install_folder(t.folder(), "0.2.33");
         t.update_to("0.2.40");
       },
       "0.2.40"},
  };
  for (const auto& c : cases) {
    bool finished = false;
    int kills = 0;
    for (int point = 1; point < 200 && !finished; ++point) {
      SCOPED_TRACE(std::string(c.what) + ", killed before change " + std::to_string(point));
      work_.clear();
      for (const auto& entry : fs::directory_iterator(scratch_.path())) fs::remove_all(entry.path());
      c.arrange(*this);
      const InstallPlace before = started_place();
      const fs::path next = unpacked("0.3.0");

      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        test::kill_before_folder_change(point);
        _exit(swap_in(before, next) ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
        finished = true;
      } else {
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        ++kills;
      }

      // What the desktop starts now is a whole program: its library and marker are of its version.
      const std::string version = started_version();
      EXPECT_TRUE(version == c.old_version || version == "0.3.0") << "the install starts: \"" << version << "\"";
      if (version.empty()) break;
      const fs::path running = fs::canonical(program()).parent_path();
      EXPECT_EQ(test::read_file(running / "libonnxruntime.so.1"), "library " + version);
      EXPECT_EQ(read_install_marker(running)->version, version);
      if (finished) {
        EXPECT_EQ(version, "0.3.0");
      }

      // The next start tidies, and the update made again completes and leaves nothing else behind.
      EXPECT_TRUE(tidy_install_place(started_place()).empty());
      EXPECT_TRUE(confirm_start(started_place()).empty());
      EXPECT_EQ(started_version(), version);
      update_to("0.3.0");
      EXPECT_EQ(started_version(), "0.3.0");
      work_.clear();
      std::vector<std::string> top;
      for (const auto& entry : fs::directory_iterator(folder())) top.push_back(entry.path().filename());
      std::ranges::sort(top);
      EXPECT_EQ(top, (std::vector<std::string>{".current", ".versions", "icons", "install.json", "libonnxruntime.so.1",
                                               "quillmora-desktop"}));
      EXPECT_EQ(versions_entries().size(), 2u) << "the lock and the one version";
      std::vector<std::string> beside;
      for (const auto& entry : fs::directory_iterator(scratch_.path())) beside.push_back(entry.path().filename());
      EXPECT_EQ(beside, std::vector<std::string>{"quillmora"});
    }
    EXPECT_TRUE(finished) << c.what << ": the update never completed";
    EXPECT_GE(kills, 5) << c.what << ": the update was hardly ever cut short";
  }
  test::refuse_exchanging_rename(false);
}

TEST_F(InstallFolder, AFailedSwapLeavesTheInstallAsItWas) {
  struct Case {
    const char* what;
    std::function<fs::path(InstallFolder&)> arrange;  // answers the folder to swap in
  };
  const std::vector<Case> cases = {
      {"nothing unpacked", [](InstallFolder& t) { return t.scratch_.path() / "missing"; }},
      {"the versions folder taken by a file",
       [](InstallFolder& t) {
         test::write_file(t.folder() / ".versions", "not a folder");
         return t.unpacked("0.3.0");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder());
    test::make_install_folder(folder(), "0.2.33");
    auto swapped = swap_in(place(), c.arrange(*this));
    ASSERT_FALSE(swapped);
    EXPECT_TRUE(swapped.error().starts_with("a nova versão não pôde tomar o lugar da instalada")) << swapped.error();
    EXPECT_EQ(started_version(), "0.2.33");
    EXPECT_FALSE(fs::is_symlink(program()));
    EXPECT_FALSE(fs::exists(folder() / ".current"));
    EXPECT_FALSE(fs::exists(folder() / ".previous"));
  }
}

TEST_F(InstallFolder, AFolderThatCannotBeWrittenGetsNoWorkFolder) {
  test::make_install_folder(folder(), "0.2.33");
  const InstallPlace nowhere{"/proc/quillmora", "/proc/quillmora/quillmora-desktop", "/proc/quillmora"};
  auto work = WorkFolder::create(nowhere);
  ASSERT_FALSE(work);
  EXPECT_TRUE(work.error().starts_with("a pasta /proc não permite gravar a atualização")) << work.error();
}

}  // namespace
}  // namespace qm::shell::updater
