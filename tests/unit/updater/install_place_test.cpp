#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "common/fd.hpp"
#include "shell/updater/feed.hpp"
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

  // A package of the version unpacked beside the install, in a work folder this object holds, with files (or
  // folders, named with a "/" at the end) of its own beside the usual ones.
  fs::path unpacked(const std::string& version, const std::vector<std::string>& extras = {}) {
    auto work = WorkFolder::create(place());
    EXPECT_TRUE(work) << work.error();
    const fs::path at = (*work)->path() / "new";
    test::make_install_folder(at, version);
    add_files(at, extras);
    work_.push_back(std::move(*work));
    return at;
  }

  static void add_files(const fs::path& folder, const std::vector<std::string>& names) {
    for (const auto& name : names) {
      if (name.ends_with('/')) test::write_file(folder / name / "pagina.html", "<p>" + name + "</p>");
      else test::write_file(folder / name, name);
    }
  }

  // The version whose marker the updater reads as installed, when it decides whether an offer is newer.
  std::string believed_version() const {
    auto marker = read_install_marker(current_install(started_place()));
    return marker ? marker->version : "";
  }

  // The package of the version, signed, downloaded beside the install and installed as the updater installs a
  // download: its signature verified again, its version compared with the installed one, unpacked, checked and
  // swapped in. Its entries sit at its top, as older packages have them, or in a folder of its own.
  Result<fs::path> install_package(const std::string& version, bool top_folder = false) {
    const std::string name = "quillmora-desktop-" + version + (top_folder ? "" : "-flat");
    const fs::path file = packages_.path() / (name + ".tar.gz");
    if (!fs::exists(file))
      test::write_tar_gz(file, top_folder ? test::in_top_folder(test::install_items(version), name)
                                          : test::install_items(version));
    OrderedJson platforms;
    platforms[std::string(platform_key())] =
        OrderedJson{{"url", "http://127.0.0.1/quillmora.tar.gz"}, {"signature", test::sign_file_text(file, key_)}};
    auto feed = parse_feed(OrderedJson{{"version", version}, {"platforms", platforms}}.dump(), platform_key());
    if (!feed) return fail(feed.error());
    auto signature = parse_signature(feed->signature);
    if (!signature) return fail(signature.error());
    UpdaterConfig config;
    config.key = key_.pub;
    const InstallPlace at = started_place();
    auto work = WorkFolder::create(at);
    if (!work) return fail(work.error());
    DownloadedPackage package;
    package.place = at;
    package.file = (*work)->path() / "package.tar.gz";
    package.work = std::move(*work);
    fs::copy_file(file, package.file);
    return install_update(config, UpdateOffer{"0.2.33", std::move(*feed), std::move(*signature)}, package);
  }

  // The next start of the program, up to its first window when `confirmed`: its check (whose record the answer
  // holds until it goes), the tidying after it and its confirmation.
  StartCheck next_start(bool confirmed = true) {
    auto checked = check_start(started_place());
    EXPECT_TRUE(checked) << checked.error();
    if (!checked) return {};
    EXPECT_TRUE(tidy_install_place(started_place()).empty());
    if (confirmed) {
      EXPECT_TRUE(confirm_start(started_place()).empty());
    }
    return std::move(*checked);
  }

  // The install folder's top level holds the entries of the version it runs (the usual ones and `extras`), its
  // `.current` and versions folder, and nothing else; every link there leads somewhere; the versions folder holds
  // the version that runs alone, and nothing is left beside the install (the work folders of this object let go).
  void expect_only_the_running_version(const std::string& version, const std::vector<std::string>& extras = {}) {
    work_.clear();
    EXPECT_EQ(started_version(), version);
    EXPECT_EQ(believed_version(), version);
    std::vector<std::string> expected{".current", ".versions", "icons", "install.json", "libonnxruntime.so.1",
                                      "quillmora-desktop"};
    for (const auto& name : extras) expected.push_back(name.ends_with('/') ? name.substr(0, name.size() - 1) : name);
    std::ranges::sort(expected);
    std::vector<std::string> top;
    for (const auto& entry : fs::directory_iterator(folder())) {
      top.push_back(entry.path().filename());
      if (entry.is_symlink()) {
        EXPECT_TRUE(fs::exists(entry.path())) << entry.path() << " leads nowhere";
      }
    }
    std::ranges::sort(top);
    EXPECT_EQ(top, expected);
    const auto versions = versions_entries();
    ASSERT_EQ(versions.size(), 2u) << "the lock and the one version";
    EXPECT_EQ(versions[0], ".lock");
    EXPECT_EQ(folder() / ".versions" / versions[1], fs::canonical(program()).parent_path());
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(scratch_.path())) beside.push_back(entry.path().filename());
    EXPECT_EQ(beside, std::vector<std::string>{"quillmora"});
  }

  // Empties the scratch folder for the next case.
  void start_afresh() {
    work_.clear();
    for (const auto& entry : fs::directory_iterator(scratch_.path())) fs::remove_all(entry.path());
  }

  // Installs the version and starts it, as an update and the restart after it do.
  fs::path update_to(const std::string& version) {
    auto installed = swap_in(started_place(), unpacked(version));
    EXPECT_TRUE(installed) << installed.error();
    EXPECT_TRUE(confirm_start(started_place()).empty());
    return installed ? *installed : fs::path();
  }

  // Files and folders of someone else beside the install's own, as a package unpacked by hand into a downloads or
  // home folder finds them there: whatever an update does, each stays exactly as it is.
  const std::vector<std::string> foreign_names{"Relatorio-final.odt", "Fotos", ".config", "Atalho"};
  void add_foreign_files() const {
    test::write_file(folder() / "Relatorio-final.odt", "relatório final", 0600);
    test::write_file(folder() / "Fotos" / "ferias.jpg", "foto das férias");
    test::write_file(folder() / ".config" / "app.ini", "[app]\n");
    fs::create_symlink("Fotos/ferias.jpg", folder() / "Atalho");
  }
  std::vector<std::string> foreign_state() const { return test::state_of(folder(), foreign_names); }

  // Holds the install's lock, as another program's update does, while the answer is held.
  UniqueFd hold_install() const {
    UniqueFd held(::open((folder() / ".versions" / ".lock").c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_TRUE(held);
    EXPECT_EQ(::flock(held.get(), LOCK_EX), 0);
    return held;
  }

  // Runs the work in a child process, as another program: what it answered, or nothing when it still had not ended
  // far beyond any wait of the code under test (it then waits for ever, and is killed).
  std::optional<std::string> answer_in_child(const std::function<std::string()>& work) {
    const fs::path answer = packages_.path() / "answer";
    fs::remove(answer);
    const pid_t child = ::fork();
    EXPECT_GE(child, 0);
    if (child < 0) return std::nullopt;
    if (child == 0) {
      test::write_file(answer, work());
      _exit(0);
    }
    bool ended = false;
    for (int i = 0; i < 600 && !ended; ++i) {
      ended = ::waitpid(child, nullptr, WNOHANG) == child;
      if (!ended) ::poll(nullptr, 0, 100);
    }
    if (!ended) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      return std::nullopt;
    }
    return test::read_file(answer);
  }

  std::vector<std::string> versions_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder() / ".versions")) names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
  }

  test::ScratchFolder scratch_{"install"};
  test::ScratchFolder packages_{"packages"};
  test::TestKey key_ = test::make_test_key();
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

// The marker lists what its package brought; a marker an older package wrote has no list and reads as before, and
// a list naming anything but plain names at the folder's top is refused.
TEST_F(InstallFolder, AMarkerListsWhatItsPackageBrought) {
  const std::string head = R"({"package":"quillmora-desktop","version":"0.2.33","platform":"linux-x86_64",)"
                           R"("program":"quillmora-desktop")";
  struct Case {
    const char* what;
    std::string rest;  // after the four members every marker has
    std::optional<std::vector<std::string>> entries;
    bool read = true;
  };
  const std::vector<Case> cases = {
      {"an older package's marker", "", std::nullopt},
      {"a list", R"(,"entries":["icons","install.json","quillmora-desktop"])",
       std::vector<std::string>{"icons", "install.json", "quillmora-desktop"}},
      {"a hidden name", R"(,"entries":[".versions"])", std::nullopt, false},
      {"a path", R"(,"entries":["icons/32x32.png"])", std::nullopt, false},
      {"a name that is no text", R"(,"entries":[3])", std::nullopt, false},
      {"no list", R"(,"entries":"icons")", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_file(folder() / "install.json", head + c.rest + "}");
    auto marker = read_install_marker(folder());
    if (!c.read) {
      ASSERT_FALSE(marker);
      EXPECT_EQ(marker.error(), "install.json tem uma lista `entries` inválida");
      // Still the marker of this program's install: its program refuses to update itself, saying why.
      auto found = find_install_place(program(), kPackageName);
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error(), "o arquivo install.json da instalação em " + folder().string() +
                                   " está danificado (a lista `entries` dele é inválida) e este programa não pode "
                                   "se atualizar sozinho: instale-o de novo a partir do pacote");
      continue;
    }
    ASSERT_TRUE(marker) << marker.error();
    EXPECT_TRUE(find_install_place(program(), kPackageName));
    EXPECT_EQ(marker->version, "0.2.33");
    EXPECT_EQ(marker->entries, c.entries);
    // Written again, it reads the same.
    test::write_file(folder() / "install.json", install_marker_text(*marker));
    EXPECT_EQ(read_install_marker(folder())->entries, c.entries);
  }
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
  auto rolled = roll_back(place(), *installed, false, stop);
  ASSERT_TRUE(rolled) << rolled.error();
  EXPECT_TRUE(*rolled);
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(started_version(), "0.2.33");
  EXPECT_EQ(read_install_marker(folder())->version, "0.2.33");
  EXPECT_EQ(test::read_file(fs::canonical(program()).parent_path() / "libonnxruntime.so.1"), "library 0.2.33");
  EXPECT_FALSE(fs::exists(folder() / ".previous"));
  EXPECT_FALSE(fs::exists(*installed));
  EXPECT_EQ(roll_back(place(), *installed, false, stop), Result<bool>(false)) << "nothing is unconfirmed any more";

  // Once the new version has confirmed its start, it stays.
  installed = swap_in(started_place(), unpacked("0.3.0"));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(confirm_start(started_place()).empty());
  EXPECT_EQ(roll_back(place(), *installed, false, stop), Result<bool>(false));
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(started_version(), "0.3.0");
}

// The program watching the new version's first start after a restart judges a start that has ended as the next
// start would, by its record: one that died or never recorded itself counts against the version, one that let its
// record go (it was ended as asked) does not, nor does one while another start of the version still runs.
TEST_F(InstallFolder, AWatchedStartThatEndedIsJudgedByItsRecord) {
  struct Case {
    const char* what;
    std::function<void(InstallFolder&)> starts;
    bool put_back;
  };
  const std::vector<Case> cases = {
      {"never recorded itself", [](InstallFolder&) {}, true},
      {"died, its record left behind", [](InstallFolder& t) { const StartCheck ended = t.next_start(false); }, true},
      {"let its record go",
       [](InstallFolder& t) {
         StartCheck ended = t.next_start(false);
         ASSERT_TRUE(ended.record);
         forget_start(t.started_place(), std::move(ended.record));
       },
       false},
      // The earlier start's letting go says nothing of the later one.
      {"let its record go, then a later start died",
       [](InstallFolder& t) {
         StartCheck ended = t.next_start(false);
         forget_start(t.started_place(), std::move(ended.record));
         const StartCheck died = t.next_start(false);
         EXPECT_TRUE(died.record);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_afresh();
    test::make_install_folder(folder(), "0.2.33");
    auto installed = swap_in(started_place(), unpacked("0.3.0"));
    ASSERT_TRUE(installed) << installed.error();
    c.starts(*this);
    int stopped = 0;
    auto rolled = roll_back(place(), *installed, true, [&] { ++stopped; });
    ASSERT_TRUE(rolled) << rolled.error();
    EXPECT_EQ(*rolled, c.put_back);
    EXPECT_EQ(stopped, c.put_back ? 1 : 0);
    EXPECT_EQ(started_version(), c.put_back ? "0.2.33" : "0.3.0");
    EXPECT_EQ(start_unconfirmed(place(), *installed), !c.put_back);
  }

  // A start of the version that still runs (another start than the one watched): it may yet reach its window.
  start_afresh();
  test::make_install_folder(folder(), "0.2.33");
  auto installed = swap_in(started_place(), unpacked("0.3.0"));
  ASSERT_TRUE(installed) << installed.error();
  const StartCheck running = next_start(false);
  ASSERT_TRUE(running.record);
  EXPECT_EQ(roll_back(place(), *installed, true, [] {}), Result<bool>(false));
  EXPECT_EQ(started_version(), "0.3.0");
  // When the watch's time is up instead, the start is stopped and counts, however its record stands.
  EXPECT_EQ(roll_back(place(), *installed, false, [] {}), Result<bool>(true));
  EXPECT_EQ(started_version(), "0.2.33");
}

// Killed at any point of an update (on a file system that cannot exchange two folders in one step), the install's
// entry still starts a whole program, of the old version or of the new one, and the version the updater reads as
// installed is the one that starts, before the next start and after it; the next start settles what was left, and
// the same package installs again when the old version starts (and is refused as not newer when the new one does).
TEST_F(InstallFolder, EveryPointOfAnUpdateLeavesAnInstallThatStarts) {
  test::refuse_exchanging_rename(true);
  struct Case {
    const char* what;
    std::function<void(InstallFolder&)> arrange;
    std::string old_version;
    bool first;  // the first update: some kill points leave the program's entry the folder's own program
  };
  // Both with someone else's files in the install folder, which stay as they are at every point.
  const std::vector<Case> cases = {
      {"an install folder as a package unpacks it",
       [](InstallFolder& t) {
         test::make_install_folder(t.folder(), "0.2.33");
         t.add_foreign_files();
       },
       "0.2.33", true},
      {"an install folder already updated once",
       [](InstallFolder& t) {
         test::make_install_folder(t.folder(), "0.2.33");
         t.add_foreign_files();
         t.update_to("0.2.40");
       },
       "0.2.40", false},
  };
  for (const auto& c : cases) {
    bool finished = false;
    int kills = 0, undone = 0;
    for (int point = 1; point < 200 && !finished; ++point) {
      SCOPED_TRACE(std::string(c.what) + ", killed before change " + std::to_string(point));
      start_afresh();
      c.arrange(*this);
      const auto foreign = foreign_state();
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

      // What the desktop starts now is a whole program: its library and marker are of its version, which is the
      // version the updater reads as installed.
      const std::string version = started_version();
      EXPECT_TRUE(version == c.old_version || version == "0.3.0") << "the install starts: \"" << version << "\"";
      if (version.empty()) break;
      const fs::path running = fs::canonical(program()).parent_path();
      EXPECT_EQ(test::read_file(running / "libonnxruntime.so.1"), "library " + version);
      EXPECT_EQ(read_install_marker(running)->version, version);
      EXPECT_EQ(believed_version(), version) << "before the next start";
      if (finished) {
        EXPECT_EQ(version, "0.3.0");
      }

      // The next start settles what was left: the same version starts, and the updater agrees.
      {
        const StartCheck start = next_start();
        EXPECT_FALSE(start.kept_restored);
        undone += start.undone;
        EXPECT_EQ(started_version(), version);
        EXPECT_EQ(believed_version(), version) << "after the next start";
      }

      // The same package installed again: taken while the old version starts, refused as not newer once the new
      // one does; either way the next start leaves the new version alone in the folder.
      auto again = install_package("0.3.0");
      if (version == c.old_version) {
        EXPECT_TRUE(again) << again.error();
      } else {
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "a versão 0.3.0 já está instalada e a 0.3.0 não é mais nova");
      }
      const StartCheck start = next_start();
      EXPECT_FALSE(start.kept_restored);
      expect_only_the_running_version("0.3.0", foreign_names);
      EXPECT_EQ(foreign_state(), foreign);
    }
    EXPECT_TRUE(finished) << c.what << ": the update never completed";
    EXPECT_GE(kills, 5) << c.what << ": the update was hardly ever cut short";
    EXPECT_EQ(undone > 0, c.first) << c.what << ": starts that undid an update cut short: " << undone;
  }
  test::refuse_exchanging_rename(false);
}

// The first start of a version an update put in place records itself, and holds the record while it runs. When
// the program that installed it is not there to watch (a power cut, a logout), a later start of the version that
// finds an earlier one ended without reaching its first window puts the kept version back, for its caller to start;
// killed at any point of that, the next start finishes it.
TEST_F(InstallFolder, AVersionWhoseEarlierStartEndedBeforeItsWindowGivesWayToTheKeptOne) {
  struct Case {
    const char* what;
    std::function<void(InstallFolder&)> arrange;
    std::string old_version;
  };
  const std::vector<Case> cases = {
      {"the first update of an install folder as a package unpacks it",
       [](InstallFolder& t) { test::make_install_folder(t.folder(), "0.2.33"); }, "0.2.33"},
      {"a later update",
       [](InstallFolder& t) {
         test::make_install_folder(t.folder(), "0.2.33");
         t.update_to("0.2.40");
       },
       "0.2.40"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_afresh();
    c.arrange(*this);
    auto installed = swap_in(started_place(), unpacked("0.3.0"));
    ASSERT_TRUE(installed) << installed.error();
    {
      // The restart into it: recorded, and still running while another start comes, which runs it as well.
      StartCheck first = next_start(false);
      EXPECT_TRUE(first.record);
      EXPECT_FALSE(first.kept_restored);
      const StartCheck meanwhile = next_start(false);
      EXPECT_FALSE(meanwhile.kept_restored);
      EXPECT_FALSE(meanwhile.record);
      EXPECT_EQ(started_version(), "0.3.0");
      EXPECT_TRUE(start_unconfirmed(place(), *installed));
    }
    // The restart has ended without its first window (the record let go): the next start gives way.
    {
      const StartCheck next = next_start(false);
      EXPECT_TRUE(next.kept_restored);
      EXPECT_FALSE(next.record);
    }
    EXPECT_EQ(started_version(), c.old_version);
    EXPECT_EQ(believed_version(), c.old_version);
    EXPECT_FALSE(fs::exists(*installed));
    EXPECT_FALSE(start_unconfirmed(place(), *installed));
    // The kept version then starts as any confirmed one.
    {
      const StartCheck kept = next_start();
      EXPECT_FALSE(kept.kept_restored);
      EXPECT_FALSE(kept.record);
    }
    expect_only_the_running_version(c.old_version);

    // A version whose start reached its first window stays, however its later starts end.
    installed = swap_in(started_place(), unpacked("0.3.0"));
    ASSERT_TRUE(installed) << installed.error();
    { const StartCheck confirmed = next_start(); }
    for (int start = 0; start < 2; ++start) {
      const StartCheck later = next_start(false);
      EXPECT_FALSE(later.kept_restored);
      EXPECT_FALSE(later.record);
    }
    expect_only_the_running_version("0.3.0");
  }

  // A start that handed over to the program already running, or found no display, says nothing of its version:
  // once it lets its record go, the next start runs the version and records itself afresh.
  {
    SCOPED_TRACE("a start that handed over");
    start_afresh();
    test::make_install_folder(folder(), "0.2.33");
    auto installed = swap_in(started_place(), unpacked("0.3.0"));
    ASSERT_TRUE(installed) << installed.error();
    StartCheck handed_over = next_start(false);
    ASSERT_TRUE(handed_over.record);
    forget_start(started_place(), std::move(handed_over.record));
    const StartCheck next = next_start(false);
    EXPECT_FALSE(next.kept_restored);
    EXPECT_TRUE(next.record);
    EXPECT_EQ(started_version(), "0.3.0");
    EXPECT_TRUE(start_unconfirmed(place(), *installed));
  }

  // Killed at any point of putting the kept version back, the next start finishes it.
  bool finished = false;
  for (int point = 1; point < 100 && !finished; ++point) {
    SCOPED_TRACE("killed before change " + std::to_string(point));
    start_afresh();
    test::make_install_folder(folder(), "0.2.33");
    auto installed = swap_in(started_place(), unpacked("0.3.0"));
    ASSERT_TRUE(installed) << installed.error();
    { const StartCheck ended = next_start(false); }
    const InstallPlace started = started_place();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      test::kill_before_folder_change(point);
      auto checked = check_start(started);
      _exit(checked && checked->kept_restored ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    finished = WIFEXITED(status);
    if (finished) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    const std::string version = started_version();
    EXPECT_TRUE(version == "0.2.33" || version == "0.3.0") << "the install starts: \"" << version << "\"";
    EXPECT_EQ(believed_version(), version);
    {
      const StartCheck next = next_start(false);
      EXPECT_EQ(next.kept_restored, version == "0.3.0");
    }
    { const StartCheck kept = next_start(); }
    expect_only_the_running_version("0.2.33");
  }
  EXPECT_TRUE(finished) << "putting the kept version back never completed";
}

// After a confirmed update the install folder holds the entries of the version it runs and nothing an earlier
// version alone had (as a file of the install folder before its first update, or as a link), whatever came before:
// several updates, one the program that installed it put back, one that gave way at its next start.
TEST_F(InstallFolder, AConfirmedUpdateLeavesOnlyTheEntriesOfTheVersionItRuns) {
  enum class Outcome { confirmed, put_back_by_the_old_program, gave_way_at_the_next_start };
  struct Step {
    std::string version;
    std::vector<std::string> extras;  // names this version alone has
    Outcome outcome;
  };
  const std::vector<std::string> first_extras{"notas-0.2.33.txt", "manual-0.2.33/"};
  const std::vector<Step> steps = {
      {"0.3.0", {"novidades-0.3.0.txt"}, Outcome::confirmed},
      {"0.4.0", {"novidades-0.4.0.txt", "extras/"}, Outcome::confirmed},
      {"0.5.0", {"novidades-0.5.0.txt"}, Outcome::put_back_by_the_old_program},
      {"0.5.1", {"manual-0.2.33/"}, Outcome::gave_way_at_the_next_start},
      {"0.6.0", {}, Outcome::confirmed},
  };
  test::make_install_folder(folder(), "0.2.33");
  add_files(folder(), first_extras);
  test::relist_marker(folder());  // what its package brought
  std::string running = "0.2.33";
  std::vector<std::string> running_extras = first_extras;
  for (const auto& step : steps) {
    SCOPED_TRACE("to " + step.version);
    auto installed = swap_in(started_place(), unpacked(step.version, step.extras));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(started_version(), step.version);
    switch (step.outcome) {
      case Outcome::confirmed:
        running = step.version;
        running_extras = step.extras;
        break;
      case Outcome::put_back_by_the_old_program: {
        auto rolled = roll_back(place(), *installed, false, [] {});
        ASSERT_TRUE(rolled) << rolled.error();
        EXPECT_TRUE(*rolled);
        break;
      }
      case Outcome::gave_way_at_the_next_start: {
        { const StartCheck ended = next_start(false); }
        const StartCheck next = next_start(false);
        EXPECT_TRUE(next.kept_restored);
        break;
      }
    }
    { const StartCheck start = next_start(); }
    expect_only_the_running_version(running, running_extras);
  }
}

// A package unpacked by hand into a folder that holds other things: an update moves, links and removes only what
// the package brought (as its marker lists it, or, in the marker of an older package without that list, the
// marker, the program and what the new version brings too), through the first update, the restart, a confirmed
// start, a roll-back by the program that installed it or by the next start, and a later update.
TEST_F(InstallFolder, AnUpdateLeavesEveryNameThePackageDidNotBringAsItIs) {
  enum class Outcome { confirmed, put_back_by_the_old_program, gave_way_at_the_next_start };
  struct Case {
    const char* what;
    bool listed;      // the installed marker lists what its package brought
    bool top_folder;  // the new package unpacks into a folder of its own
    Outcome outcome;  // of the first update
  };
  const std::vector<Case> cases = {
      {"a listed install, confirmed", true, false, Outcome::confirmed},
      {"an install without a list, confirmed", false, true, Outcome::confirmed},
      {"a listed install, put back by the program that installed the update", true, true,
       Outcome::put_back_by_the_old_program},
      {"an install without a list, given way at the next start", false, false, Outcome::gave_way_at_the_next_start},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_afresh();
    test::make_install_folder(folder(), "0.2.33");
    test::relist_marker(folder(), c.listed);
    add_foreign_files();
    // What else the user keeps beside the folder, under the name an older version of this program used for the
    // install it replaced.
    test::write_file(scratch_.path() / "quillmora.previous" / "leia-me.txt", "não é uma instalação");
    const auto foreign = foreign_state();
    const auto beside = test::state_of(scratch_.path(), {"quillmora.previous"});

    auto installed = install_package("0.3.0", c.top_folder);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(started_version(), "0.3.0");
    EXPECT_EQ(foreign_state(), foreign) << "after the update";
    std::string running = "0.3.0";
    switch (c.outcome) {
      case Outcome::confirmed:
        break;
      case Outcome::put_back_by_the_old_program: {
        auto rolled = roll_back(place(), *installed, false, [] {});
        ASSERT_TRUE(rolled) << rolled.error();
        EXPECT_TRUE(*rolled);
        running = "0.2.33";
        break;
      }
      case Outcome::gave_way_at_the_next_start: {
        { const StartCheck ended = next_start(false); }
        EXPECT_EQ(foreign_state(), foreign) << "after the restart";
        const StartCheck next = next_start(false);
        EXPECT_TRUE(next.kept_restored);
        running = "0.2.33";
        break;
      }
    }
    EXPECT_EQ(foreign_state(), foreign) << "after the restart";
    { const StartCheck confirmed = next_start(); }
    EXPECT_EQ(foreign_state(), foreign) << "after a confirmed start";
    EXPECT_EQ(test::state_of(scratch_.path(), {"quillmora.previous"}), beside);
    fs::remove_all(scratch_.path() / "quillmora.previous");
    expect_only_the_running_version(running, foreign_names);

    installed = install_package("0.4.0", !c.top_folder);
    ASSERT_TRUE(installed) << installed.error();
    { const StartCheck confirmed = next_start(); }
    EXPECT_EQ(foreign_state(), foreign) << "after a later update";
    expect_only_the_running_version("0.4.0", foreign_names);
  }
}

// Where the install folder holds someone else's file under a name an update needs (a name the new version brings,
// or one of the layout's), the update is refused and changes nothing, and no start touches that file either.
TEST_F(InstallFolder, AnUpdateThatNeedsANameSomeoneElseHoldsChangesNothing) {
  struct Case {
    const char* what;
    std::function<void(InstallFolder&)> arrange;  // after the install folder is made
    std::string taken;                            // the name the update needs
    std::vector<std::string> extras;              // what the new version brings besides the usual entries
  };
  const std::vector<Case> cases = {
      {"a file where the new version brings one",
       [](InstallFolder& t) { test::write_file(t.folder() / "novidades.txt", "minhas anotações"); }, "novidades.txt",
       {"novidades.txt"}},
      {"a folder where a later version brings one",
       [](InstallFolder& t) {
         t.update_to("0.2.40");
         test::write_file(t.folder() / "manual" / "capitulo-1.txt", "meu texto");
       },
       "manual", {"manual/"}},
      {"a file of the layout's name", [](InstallFolder& t) { test::write_file(t.folder() / ".current", "minha"); },
       ".current", {}},
      {"a folder of the versions' name",
       [](InstallFolder& t) { test::write_file(t.folder() / ".versions" / "v1" / "texto.txt", "rascunho"); },
       ".versions", {}},
      {"a folder of the kept version's name",
       [](InstallFolder& t) { test::write_file(t.folder() / ".previous" / "texto.txt", "rascunho"); }, ".previous",
       {}},
      {"a link of the kept version's name in an install updated before",
       [](InstallFolder& t) {
         t.update_to("0.2.40");
         fs::create_symlink("Documentos/versao-anterior.odt", t.folder() / ".previous");
       },
       ".previous", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_afresh();
    test::make_install_folder(folder(), "0.2.33");
    c.arrange(*this);
    const std::string version = started_version();
    const auto held = test::state_of(folder(), {c.taken});
    const auto before = test::tree_of(folder());
    auto refused = swap_in(started_place(), unpacked("0.3.0", c.extras));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "a nova versão não pôde tomar o lugar da instalada: a pasta " + folder().string() +
                                   " já tem \"" + c.taken +
                                   "\", que não veio com o programa, e a atualização precisa desse nome: mova ou "
                                   "renomeie esse item e tente de novo");
    EXPECT_EQ(test::tree_of(folder()), before);
    EXPECT_EQ(started_version(), version);
    { const StartCheck start = next_start(); }
    EXPECT_EQ(test::state_of(folder(), {c.taken}), held);
    EXPECT_EQ(started_version(), version);
  }
}

// Two starts at once right after a new version's first start ended before its window: one puts the kept version
// back, and the other, which already runs the new version's program from the folder that goes with it, starts the
// install's entry instead rather than run on as a version the updater no longer reads as installed. So does a start
// that waited while an update switched versions.
TEST_F(InstallFolder, AStartOfAVersionTheEntryNoLongerStartsStartsTheEntryInstead) {
  struct Case {
    const char* what;
    // Answers the waiting start's place, taken before what it waited for.
    std::function<InstallPlace(InstallFolder&)> arrange;
    std::string installed;  // the version the entry starts afterwards
  };
  const std::vector<Case> cases = {
      {"two starts at once after a failed first start",
       [](InstallFolder& t) {
         auto installed = swap_in(t.started_place(), t.unpacked("0.3.0"));
         EXPECT_TRUE(installed) << installed.error();
         { const StartCheck ended = t.next_start(false); }
         const InstallPlace other = t.started_place();
         const StartCheck restoring = t.next_start(false);
         EXPECT_TRUE(restoring.kept_restored);
         return other;
       },
       "0.2.33"},
      {"a start while an update switched",
       [](InstallFolder& t) {
         t.update_to("0.2.40");
         const InstallPlace waiting = t.started_place();
         t.update_to("0.3.0");
         return waiting;
       },
       "0.3.0"},
      {"a start of the folder's own program while the first update switched",
       [](InstallFolder& t) {
         t.update_to("0.3.0");
         return t.place();
       },
       "0.3.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_afresh();
    test::make_install_folder(folder(), "0.2.33");
    const InstallPlace waiting = c.arrange(*this);
    const auto before = test::tree_of(folder());
    auto checked = check_start(waiting);
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_TRUE(checked->superseded);
    EXPECT_FALSE(checked->kept_restored);
    EXPECT_FALSE(checked->record);
    EXPECT_EQ(test::tree_of(folder()), before);
    EXPECT_EQ(started_version(), c.installed);
    EXPECT_EQ(believed_version(), c.installed);
    // The entry's start is that version's own.
    const StartCheck entry = next_start(false);
    EXPECT_FALSE(entry.superseded);
    EXPECT_FALSE(entry.kept_restored);
  }
}

// A start whose program file goes while it loads, before it looks at where it was loaded from (another start puts
// back the version whose folder held it, or the first update links the folder's own program in its place), finds
// that file under the name the system gives a removed one: it is still a start of the install, and starts the
// install's entry, as does its restart, rather than run on unchecked as a version the updater does not read as
// installed.
TEST_F(InstallFolder, AStartWhoseProgramFileWentWhileItLoadedStartsTheEntryInstead) {
  struct Case {
    const char* what;
    std::function<fs::path(InstallFolder&)> arrange;  // answers the program file the start is loaded from
    std::function<void(InstallFolder&)> meanwhile;
    std::string installed;  // the version the entry starts afterwards
  };
  const std::vector<Case> cases = {
      {"another start put back the version whose folder held it",
       [](InstallFolder& t) {
         auto installed = swap_in(t.started_place(), t.unpacked("0.3.0"));
         EXPECT_TRUE(installed) << installed.error();
         { const StartCheck ended = t.next_start(false); }
         return fs::canonical(t.program());
       },
       [](InstallFolder& t) { EXPECT_TRUE(t.next_start(false).kept_restored); }, "0.2.33"},
      {"the first update linked the folder's own program",
       [](InstallFolder& t) { return t.program(); },
       [](InstallFolder& t) {
         auto installed = swap_in(t.started_place(), t.unpacked("0.3.0"));
         EXPECT_TRUE(installed) << installed.error();
       },
       "0.3.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_afresh();
    test::make_install_folder(folder(), "0.2.33");
    const fs::path file = c.arrange(*this);
    // A real program, so that the system names the file it runs.
    fs::copy_file("/bin/sleep", file, fs::copy_options::overwrite_existing);
    std::vector<std::string> args{file.string(), "60"};
    std::vector<char*> argv{args[0].data(), args[1].data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, file.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    c.meanwhile(*this);
    const fs::path loaded = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe");
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(loaded, file.string() + " (deleted)");

    auto found = find_install_place(loaded, kPackageName);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->program, program());
    EXPECT_EQ(program_to_start(loaded), program());
    auto checked = check_start(*found);
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_TRUE(checked->superseded);
    EXPECT_EQ(started_version(), c.installed);
    EXPECT_EQ(believed_version(), c.installed);
  }
}

// While another program holds the install (an update, a roll-back), a start waits for it only so long, and then
// goes on without its check instead of waiting, showing nothing, for as long as the other holds it.
TEST_F(InstallFolder, AStartWaitsForTheInstallAnotherProgramHoldsOnlySoLong) {
  test::make_install_folder(folder(), "0.2.33");
  update_to("0.3.0");
  UniqueFd held = hold_install();

  const InstallPlace started = started_place();
  const auto answer = answer_in_child([&] {
    auto checked = check_start(started, std::chrono::seconds(1));
    return checked ? std::string("checked") : checked.error();
  });
  ASSERT_TRUE(answer) << "the start still waits for the install";
  EXPECT_EQ(*answer, "outro programa mantém a instalação travada há mais de 1 s");

  // Let go, the install is checked as before.
  held.reset();
  auto checked = check_start(started);
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_FALSE(checked->superseded);
}

// An orderly end of the new version's first start lets its record go whatever another program holds: while
// another program holds the install (an update of it under way), and while a later start or the program watching
// the start has the record open, about to read whether anyone holds it. Killed instead, the start counts against
// its version in each case.
TEST_F(InstallFolder, AnOrderlyEndLetsItsRecordGoWhateverAnotherProgramHolds) {
  enum class Meanwhile { install_held, start_reading, watch_reading };
  struct Case {
    const char* what;
    Meanwhile meanwhile;
    bool orderly;
  };
  const std::vector<Case> cases = {
      {"ended in order while another program holds the install", Meanwhile::install_held, true},
      {"killed while another program holds the install", Meanwhile::install_held, false},
      {"ended in order while a start reads its record", Meanwhile::start_reading, true},
      {"killed while a start reads its record", Meanwhile::start_reading, false},
      {"ended in order while the watching program reads its record", Meanwhile::watch_reading, true},
      {"killed while the watching program reads its record", Meanwhile::watch_reading, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_afresh();
    test::make_install_folder(folder(), "0.2.33");
    auto installed = swap_in(started_place(), unpacked("0.3.0"));
    ASSERT_TRUE(installed) << installed.error();
    StartCheck first = next_start(false);
    ASSERT_TRUE(first.record);
    const InstallPlace started = started_place();
    // The start, a process of its own holding its record, before its end.
    test::StandingProgram start([&] {
      ::raise(SIGSTOP);
      if (!c.orderly) ::raise(SIGKILL);
      return forget_start(started, std::move(first.record)) ? 0 : 1;
    });
    first.record.reset();
    ASSERT_TRUE(start.standing());

    // Whether the version that start ran was put back, as the reader judged it.
    std::optional<bool> put_back;
    if (c.meanwhile == Meanwhile::install_held) {
      UniqueFd held = hold_install();
      EXPECT_EQ(start.go_on(), c.orderly ? 0 : -1);
      held.reset();
      put_back = next_start(false).kept_restored;
    } else {
      // The reader stands with the record open, before its lock of it (the install's own is its first), while the
      // start ends; it then reads the record.
      test::StandingProgram reader([&] {
        test::stop_before_lock(2);
        if (c.meanwhile == Meanwhile::start_reading) {
          auto checked = check_start(started);
          return !checked ? 2 : checked->kept_restored ? 1 : checked->record ? 0 : 3;
        }
        auto rolled = roll_back(place(), *installed, true, [] {});
        return !rolled ? 2 : *rolled ? 1 : 0;
      });
      ASSERT_TRUE(reader.standing());
      EXPECT_EQ(start.go_on(), c.orderly ? 0 : -1);
      const int read = reader.go_on();
      ASSERT_TRUE(read == 0 || read == 1) << read;
      put_back = read == 1;
    }
    EXPECT_EQ(*put_back, !c.orderly);
    EXPECT_EQ(started_version(), c.orderly ? "0.3.0" : "0.2.33");
    EXPECT_EQ(start_unconfirmed(place(), *installed), c.orderly);
  }
}

// A start that went on without its check, while another program held the install, looks again once the install
// is free: whether the entry still starts the version it runs is read after whatever the holder did, an update's
// switch included. A first update that failed before its switch (it was killed there, with the folder's own files
// kept as a version and the entries linked to it) leaves the entry starting the very program the start runs.
TEST_F(InstallFolder, AStartThatWentOnWithoutItsCheckLooksAgainOnceTheInstallIsFree) {
  enum class Holder { update, update_killed_before_its_switch, nothing };
  struct Case {
    const char* what;
    Holder holder;
    bool moved;  // the installed version changed
  };
  const std::vector<Case> cases = {
      {"an update that switched", Holder::update, true},
      {"a first update killed just before its switch", Holder::update_killed_before_its_switch, false},
      {"a holder that changed nothing", Holder::nothing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_afresh();
    test::make_install_folder(folder(), "0.2.33");
    // The folder's own program, as the system keeps reaching the file a start was loaded from.
    UniqueFd loaded(::open(program().c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(loaded);
    if (c.holder == Holder::nothing) test::write_file(folder() / ".versions" / ".lock", "");
    const fs::path next = unpacked("0.3.0");
    test::StandingProgram holder([&] {
      if (c.holder == Holder::nothing) {
        UniqueFd held = hold_install();
        ::raise(SIGSTOP);
        return 0;
      }
      // Stands still with the install locked: the first change, the versions folder, comes before the lock; the
      // second change of `.current` is the switch (the first points it at the folder's own files).
      if (c.holder == Holder::update) test::stop_before_folder_change(2);
      else test::stop_before_change_of((folder() / ".current").string(), 2);
      return swap_in(place(), next) ? 0 : 1;
    });
    ASSERT_TRUE(holder.standing());
    // The start goes on without its check.
    auto checked = check_start(place(), std::chrono::milliseconds(0));
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "outro programa mantém a instalação travada há mais de 0 s");

    auto looked = std::async(std::launch::async, [&] {
      return entry_starts_another_version(place(), "/proc/self/fd/" + std::to_string(loaded.get()));
    });
    if (c.holder == Holder::update_killed_before_its_switch) {
      // Stopped there, the entry leads through `.current` to the folder's own files, kept as a version.
      EXPECT_EQ(fs::read_symlink(program()), fs::path(".current") / "quillmora-desktop");
      EXPECT_EQ(started_version(), "0.2.33");
      holder.kill();
    } else {
      EXPECT_EQ(holder.go_on(), 0);
    }
    const Result<bool> moved = looked.get();
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(*moved, c.moved);
    EXPECT_EQ(started_version(), c.moved ? "0.3.0" : "0.2.33");
  }
}

// A file saved in the install folder while the new version ran, under a name that only the version it replaced
// brought (its entry gone with that update), is someone else's: putting the replaced version back, by the program
// that installed the update or by the next start, leaves it exactly as it is and says so, as do the starts and the
// updates after that; an update that brings that name is refused.
TEST_F(InstallFolder, PuttingTheReplacedVersionBackLeavesWhatWasSavedUnderOneOfItsNamesAsItIs) {
  const std::vector<std::string> own{"notas-0.2.33.txt", "manual-0.2.33/"};
  for (const std::string& saved : own) {
    for (const bool by_next_start : {false, true}) {
      SCOPED_TRACE(saved + (by_next_start ? ", given way at the next start" : ", put back by the old program"));
      start_afresh();
      test::make_install_folder(folder(), "0.2.33");
      add_files(folder(), own);
      test::relist_marker(folder());
      auto installed = swap_in(started_place(), unpacked("0.3.0"));
      ASSERT_TRUE(installed) << installed.error();
      const std::string name = saved.ends_with('/') ? saved.substr(0, saved.size() - 1) : saved;
      ASSERT_FALSE(fs::exists(fs::symlink_status(folder() / name))) << "the update left the entry";
      if (saved.ends_with('/')) test::write_file(folder() / name / "minhas-notas.txt", "anotações minhas", 0600);
      else test::write_file(folder() / name, "anotações minhas", 0600);
      const auto before = test::state_of(folder(), {name});

      std::vector<std::string> left;
      if (by_next_start) {
        { const StartCheck ended = next_start(false); }
        StartCheck next = next_start(false);
        EXPECT_TRUE(next.kept_restored);
        left = std::move(next.left);
      } else {
        auto rolled = roll_back(place(), *installed, false, [] {}, &left);
        ASSERT_TRUE(rolled) << rolled.error();
        EXPECT_TRUE(*rolled);
      }
      EXPECT_EQ(started_version(), "0.2.33");
      EXPECT_EQ(test::state_of(folder(), {name}), before) << "after the roll-back";
      EXPECT_EQ(left, std::vector<std::string>{"a pasta " + folder().string() + " tem \"" + name +
                                               "\", que não veio com o programa: ficou como estava, e a versão "
                                               "instalada segue sem esse item"});
      { const StartCheck confirmed = next_start(); }
      EXPECT_EQ(test::state_of(folder(), {name}), before) << "after a confirmed start";

      auto refused = swap_in(started_place(), unpacked("0.4.0", {saved}));
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), "a nova versão não pôde tomar o lugar da instalada: a pasta " + folder().string() +
                                     " já tem \"" + name +
                                     "\", que não veio com o programa, e a atualização precisa desse nome: mova ou "
                                     "renomeie esse item e tente de novo");
      update_to("0.4.0");
      { const StartCheck confirmed = next_start(); }
      EXPECT_EQ(test::state_of(folder(), {name}), before) << "after a later update";
      expect_only_the_running_version("0.4.0", {saved});
    }
  }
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
