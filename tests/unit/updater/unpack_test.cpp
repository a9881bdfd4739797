/*
 * Tests unpacking of gzip-compressed tar packages into a target folder. entry_refusal judges one
 * entry alone, returning no value to accept it or a reason to refuse it. unpack_package applies
 * such checks while writing, stops at the first refused or unwritable entry, enforces byte and
 * entry-count limits and reports damaged streams. The UnpackFolder fixture puts the target folder
 * "new" beside a witness file keep.txt, so any write that escapes the target shows up in the
 * area's listing.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "shell/updater/unpack.hpp"
#include "support/updater/update_packages.hpp"

namespace qm::shell::updater {
namespace {

namespace fs = std::filesystem;
using test::TarItem;
using Kind = TarItem::Kind;

TEST(Unpack, JudgesEachEntryByWhereItWouldLand) {
  using K = TarEntry::Kind;
  // Symlink targets resolve from the link's own folder: "lib/deep/libx.so" to "../../libx.so.1"
  // climbs back to the root and stays in, while "a/link" to "../../x" climbs one step past it.
  // Hard link targets are read as paths from the root.
  const std::vector<std::pair<TarEntry, std::optional<std::string>>> cases = {
      {{"quillmora-desktop", K::file, ""}, std::nullopt},
      {{"./icons/32x32.png", K::file, ""}, std::nullopt},
      {{"./", K::folder, ""}, std::nullopt},
      {{"lib/libx.so", K::symlink, "libx.so.1"}, std::nullopt},
      {{"lib/deep/libx.so", K::symlink, "../../libx.so.1"}, std::nullopt},
      {{"copy", K::hardlink, "./quillmora-desktop"}, std::nullopt},
      {{"", K::file, ""}, "nome vazio"},
      {{"/etc/cron.d/x", K::file, ""}, "caminho absoluto"},
      {{"../x", K::file, ""}, "caminho com \"..\""},
      {{"a/../../x", K::folder, ""}, "caminho com \"..\""},
      {{"a/..", K::folder, ""}, "caminho com \"..\""},
      {{"link", K::symlink, "/etc/passwd"}, "link simbólico para um caminho absoluto"},
      {{"link", K::symlink, ".."}, "link simbólico para fora da pasta"},
      {{"a/link", K::symlink, "../../x"}, "link simbólico para fora da pasta"},
      {{"link", K::symlink, "a/../../x"}, "link simbólico para fora da pasta"},
      // "s" may be a link to the folder itself, from where ".." would climb out.
      {{"t", K::symlink, "s/../x"}, "link simbólico para fora da pasta"},
      {{"link", K::symlink, ""}, "link simbólico vazio"},
      {{"copy", K::hardlink, "/etc/shadow"}, "link para fora da pasta (caminho absoluto)"},
      {{"copy", K::hardlink, "../x"}, "link para fora da pasta (caminho com \"..\")"},
      {{"copy", K::hardlink, "."}, "link para a própria pasta"},
      {{"dev/null", K::other, ""}, "tipo de entrada não permitido (dispositivo, fila ou socket)"},
  };
  // The expected reasons are compared in full, so any change to their wording must be made here
  // too.
  for (const auto& [entry, refusal] : cases)
    EXPECT_EQ(entry_refusal(entry), refusal) << entry.path << " -> " << entry.link_target;
}

class UnpackFolder : public ::testing::Test {
 protected:
  fs::path archive() const { return scratch_.path() / "package.tar.gz"; }
  fs::path into() const { return scratch_.path() / "area" / "new"; }
  // The target folder exists before unpack_package runs; the tests recreate it after each removal.
  void SetUp() override {
    fs::create_directories(into());
    test::write_file(scratch_.path() / "area" / "keep.txt", "untouched");
  }
  test::ScratchFolder scratch_{"unpack"};
};

TEST_F(UnpackFolder, WritesFilesFoldersAndLinksThatStayInside) {
  // The modes include a set-user-id executable (04755), a read-only folder (0555) and a read-only
  // file inside it.
  test::write_tar_gz(archive(), {
      {"./", Kind::folder, "", "", 0755},
      {"./quillmora-desktop", Kind::file, "#!/bin/sh\n", "", 04755},
      {"./lib/libx.so.1", Kind::file, "library", "", 0644},
      {"./lib/libx.so", Kind::symlink, "", "libx.so.1"},
      {"./lib/copy", Kind::hardlink, "", "./lib/libx.so.1"},
      {"./empty", Kind::folder, "", "", 0700},
      {"./locked", Kind::folder, "", "", 0555},
      {"./locked/data", Kind::file, "data", "", 0444},
  });
  ASSERT_TRUE(unpack_package(archive(), into()));
  // The listing is sorted, marks folders with a trailing slash and shows symlinks with their
  // target; the hard link shows as a plain file.
  EXPECT_EQ(test::tree_of(into()), (std::vector<std::string>{"empty/", "lib/", "lib/copy", "lib/libx.so -> libx.so.1",
                                                              "lib/libx.so.1", "locked/", "locked/data",
                                                              "quillmora-desktop"}));
  // Both the symlink and the hard link read back the library's bytes.
  EXPECT_EQ(test::read_file(into() / "lib/libx.so"), "library");
  EXPECT_EQ(test::read_file(into() / "lib/copy"), "library");
  struct stat info {};
  ASSERT_EQ(::stat((into() / "quillmora-desktop").c_str(), &info), 0);
  EXPECT_TRUE(info.st_mode & S_IXUSR) << "the program keeps its execute permission";
  EXPECT_FALSE(info.st_mode & S_ISUID) << "but never a set-user-id bit";
  // The install is later moved aside and removed by the next update: its folders stay the user's to empty.
  ASSERT_EQ(::stat((into() / "locked").c_str(), &info), 0);
  // The 0555 folder gets full owner permissions, so its contents can still be deleted later.
  EXPECT_EQ(info.st_mode & S_IRWXU, static_cast<mode_t>(S_IRWXU));
}

TEST_F(UnpackFolder, RefusesAnEvilEntryAndWritesNothingOutsideTheFolder) {
  // Each expected text is a fragment of the error, which puts the entry path before its reason in
  // parentheses.
  const std::vector<std::pair<std::vector<TarItem>, std::string>> cases = {
      {{{"../escaped", Kind::file, "x"}}, "../escaped (caminho com \"..\")"},
      {{{"ok/../../escaped", Kind::file, "x"}}, "(caminho com \"..\")"},
      {{{"/tmp/qm-absolute-entry", Kind::file, "x"}}, "/tmp/qm-absolute-entry (caminho absoluto)"},
      {{{"out", Kind::symlink, "", ".."}}, "out (link simbólico para fora da pasta)"},
      {{{"etc", Kind::symlink, "", "/etc"}}, "etc (link simbólico para um caminho absoluto)"},
      {{{"s", Kind::symlink, "", "."}, {"t", Kind::symlink, "", "s/../keep.txt"}},
       "t (link simbólico para fora da pasta)"},
      {{{"copy", Kind::hardlink, "", "../keep.txt"}}, "copy (link para fora da pasta (caminho com \"..\"))"},
      // A hard link to a link made in a deeper folder would carry its relative target to where it climbs out.
      {{{"sub", Kind::folder, "", "", 0755}, {"sub/up", Kind::symlink, "", "../keep.txt"},
        {"up", Kind::hardlink, "", "sub/up"}},
       "up (link para algo que não é um arquivo)"},
      {{{"fifo", Kind::fifo}}, "fifo (tipo de entrada não permitido"},
      {{{"null", Kind::char_device}}, "null (tipo de entrada não permitido"},
      // A link that stays inside may exist, but nothing is written through it.
      {{{"sub", Kind::folder, "", "", 0755}, {"via", Kind::symlink, "", "sub"}, {"via/file", Kind::file, "x"}},
       "a entrada via/file não pôde ser gravada"},
  };
  // Taken before any case runs and checked at the end: the area holds only the witness file and
  // the empty target.
  const auto before = test::tree_of(scratch_.path() / "area");
  for (const auto& [evil, reason] : cases) {
    // Each case sits between a good first and last entry: "first" may be written, but unpacking
    // must stop before "last".
    std::vector<TarItem> items = {{"./first", Kind::file, "fine"}};
    items.insert(items.end(), evil.begin(), evil.end());
    items.push_back({"./last", Kind::file, "never reached"});
    test::write_tar_gz(archive(), items);
    auto done = unpack_package(archive(), into());
    ASSERT_FALSE(done) << reason;
    EXPECT_NE(done.error().find(reason), std::string::npos) << done.error();
    EXPECT_FALSE(fs::exists(into() / "last")) << reason;
    // Outside the folder nothing changed; inside, the caller removes what is there.
    fs::remove_all(into());
    // Only keep.txt is left once the target is removed, proving no case wrote beside it.
    EXPECT_EQ(test::tree_of(scratch_.path() / "area"), std::vector<std::string>{"keep.txt"}) << reason;
    EXPECT_EQ(test::read_file(scratch_.path() / "area" / "keep.txt"), "untouched");
    // The absolute entry must not have been written at its absolute path either.
    EXPECT_FALSE(fs::exists("/tmp/qm-absolute-entry"));
    fs::create_directories(into());
  }
  EXPECT_EQ(before, (std::vector<std::string>{"keep.txt", "new/"}));
}

TEST_F(UnpackFolder, StopsAtTheLimitsAndAtDamage) {
  test::write_tar_gz(archive(), {{"a", Kind::file, std::string(1000, 'a')}, {"b", Kind::file, std::string(1000, 'b')}});
  // The limits are a byte total, then an entry count, as the messages show: two 1000-byte files
  // make 2000 bytes, more than 1500.
  auto too_big = unpack_package(archive(), into(), UnpackLimits{1500, 100});
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), "o pacote passa de 1500 bytes desempacotado");
  fs::remove_all(into());
  fs::create_directories(into());
  // With a limit of one entry, the package's two entries are refused.
  auto too_many = unpack_package(archive(), into(), UnpackLimits{1'000'000, 1});
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error(), "o pacote tem mais de 1 entradas");

  // Cut in the middle of the compressed stream, and not a package at all.
  std::string bytes = test::read_file(archive());
  // Keeping half the compressed bytes leaves a gzip stream cut short.
  test::write_file(archive(), bytes.substr(0, bytes.size() / 2));
  fs::remove_all(into());
  fs::create_directories(into());
  auto cut = unpack_package(archive(), into());
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().starts_with("o pacote está danificado")) << cut.error();
  // Plain text must be reported with the same damage prefix as a truncated stream.
  test::write_file(archive(), "just text, not an archive");
  auto text = unpack_package(archive(), into());
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().starts_with("o pacote está danificado")) << text.error();
}

}  // namespace
}  // namespace qm::shell::updater
