#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "common/fd.hpp"
#include "shell/updater/install_place.hpp"
#include "shell/updater/updater.hpp"
#include "support/updater/update_packages.hpp"

namespace qm::shell::updater {
namespace {

namespace fs = std::filesystem;

class InstallFolder : public ::testing::Test {
 protected:
  fs::path folder() const { return scratch_.path() / "quillmora"; }
  InstallPlace place() const { return {folder(), folder() / "quillmora-desktop"}; }
  test::ScratchFolder scratch_{"install"};
};

TEST_F(InstallFolder, OnlyAFolderWhoseMarkerNamesTheProgramIsAnInstall) {
  test::make_install_folder(folder(), "0.2.33");
  auto found = find_install_place(folder() / "quillmora-desktop", kPackageName);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->folder, folder());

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

TEST_F(InstallFolder, TheSwapKeepsTheReplacedInstallUntilATidyAfterTheNextStart) {
  test::make_install_folder(folder(), "0.2.33");
  test::make_install_folder(previous_install(place()), "0.2.20");  // left by an earlier update
  auto work = WorkFolder::create(place());
  ASSERT_TRUE(work) << work.error();
  EXPECT_EQ((*work)->path().parent_path(), scratch_.path());
  const fs::path unpacked = (*work)->path() / "new";
  test::make_install_folder(unpacked, "0.3.0");

  ASSERT_TRUE(swap_in(place(), unpacked));
  EXPECT_EQ(read_install_marker(folder())->version, "0.3.0");
  EXPECT_EQ(read_install_marker(previous_install(place()))->version, "0.2.33");
  EXPECT_FALSE(fs::exists(unpacked));

  // A work folder a running update holds survives the tidy; one nobody holds, and the kept install, go.
  std::string stale = (scratch_.path() / ".quillmora.update-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(stale.data()));
  test::write_file(fs::path(stale) / "package.tar.gz", "left over");
  test::write_file(fs::path(stale) / ".lock", "");
  test::write_file(scratch_.path() / ".other.update-abc" / "x", "another program's");
  EXPECT_TRUE(tidy_install_place(place()).empty());
  EXPECT_TRUE(fs::exists((*work)->path()));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(previous_install(place())));
  EXPECT_TRUE(fs::exists(scratch_.path() / ".other.update-abc" / "x"));
  EXPECT_EQ(read_install_marker(folder())->version, "0.3.0");

  const fs::path work_path = (*work)->path();
  work->reset();
  EXPECT_FALSE(fs::exists(work_path)) << "a work folder goes with its object";
}

TEST_F(InstallFolder, AFailedSwapLeavesTheInstallAsItWas) {
  test::make_install_folder(folder(), "0.2.33");
  auto swapped = swap_in(place(), scratch_.path() / "missing");
  ASSERT_FALSE(swapped);
  EXPECT_TRUE(swapped.error().starts_with("a nova versão não pôde tomar o lugar da instalada")) << swapped.error();
  EXPECT_EQ(read_install_marker(folder())->version, "0.2.33");
  EXPECT_FALSE(fs::exists(previous_install(place())));
}

TEST_F(InstallFolder, AFolderThatCannotBeWrittenGetsNoWorkFolder) {
  test::make_install_folder(folder(), "0.2.33");
  const InstallPlace nowhere{"/proc/quillmora", "/proc/quillmora/quillmora-desktop"};
  auto work = WorkFolder::create(nowhere);
  ASSERT_FALSE(work);
  EXPECT_TRUE(work.error().starts_with("a pasta /proc não permite gravar a atualização")) << work.error();
}

}  // namespace
}  // namespace qm::shell::updater
