// Opening a file that must stay inside a folder, on real files: links anywhere below the folder, paths that climb
// out, files with a second name and whatever is not a regular file are refused, and nothing is opened through
// them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "common/open_beneath.hpp"

namespace {

namespace fs = std::filesystem;
using qm::BeneathFault;

// Fixture that builds a fresh temporary tree for each test. top/folder/sub/inside.wav is the file
// that may be opened, and top/elsewhere/secret.wav lies outside folder. TearDown removes the whole
// tree, including any links and fifos the cases add.
class OpenBeneath : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qm-beneath-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the created directory's name. A
    // failure stops the test before any path is used.
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    top = pattern;
    folder = top / "folder";
    fs::create_directories(folder / "sub");
    fs::create_directories(top / "elsewhere");
    write(folder / "sub" / "inside.wav", "inside");
    write(top / "elsewhere" / "secret.wav", "secret");
  }
  void TearDown() override { fs::remove_all(top); }

  static void write(const fs::path& path, const std::string& bytes) { std::ofstream(path) << bytes; }
  // pread reads from offset 0 without moving the file position; an error or an empty file gives an
  // empty string.
  static std::string read(int fd) {
    char buffer[64];
    ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
  }

  fs::path top;
  fs::path folder;
};

// One scenario: an optional prepare step that adds links or special files, the path handed to
// open_file_beneath, and the expected fault, or none when the file must open.
struct Case {
  const char* name;
  std::function<void(const fs::path& top, const fs::path& folder)> prepare;
  std::function<fs::path(const fs::path& folder)> path;
  std::optional<BeneathFault> fault;  // nothing: opened
};

// Paths are also judged by their components: sub/../sub climbs out and back in, yet is still
// refused as outside, while "." components are allowed.
TEST_F(OpenBeneath, OpensOnlyRegularFilesReachedWithoutLinks) {
  const Case cases[] = {
      {"relative", {}, [](auto&) { return "sub/inside.wav"; }, std::nullopt},
      {"absolute_inside", {}, [](auto& f) { return f / "sub" / "inside.wav"; }, std::nullopt},
      {"dot_components", {}, [](auto& f) { return f / "." / "sub" / "." / "inside.wav"; }, std::nullopt},
      {"absolute_outside", {}, [](auto& f) { return f.parent_path() / "elsewhere" / "secret.wav"; },
       BeneathFault::outside},
      {"climbs_out", {}, [](auto&) { return "../elsewhere/secret.wav"; }, BeneathFault::outside},
      {"climbs_out_and_back", {}, [](auto& f) { return f / "sub" / ".." / "sub" / "inside.wav"; },
       BeneathFault::outside},
      {"missing", {}, [](auto&) { return "sub/none.wav"; }, BeneathFault::missing},
      {"missing_folder", {}, [](auto&) { return "none/inside.wav"; }, BeneathFault::missing},
      {"file_is_a_link",
       [](auto& t, auto& f) { fs::create_symlink(t / "elsewhere" / "secret.wav", f / "sub" / "link.wav"); },
       [](auto&) { return "sub/link.wav"; }, BeneathFault::link},
      {"folder_is_a_link", [](auto& t, auto& f) { fs::create_directory_symlink(t / "elsewhere", f / "linked"); },
       [](auto&) { return "linked/secret.wav"; }, BeneathFault::link},
      {"relative_link_inside", [](auto&, auto& f) { fs::create_symlink("inside.wav", f / "sub" / "again.wav"); },
       [](auto&) { return "sub/again.wav"; }, BeneathFault::link},
      // Nothing on the way is a link, yet the file is the one outside under a second name.
      {"file_is_a_hard_link",
       [](auto& t, auto& f) { fs::create_hard_link(t / "elsewhere" / "secret.wav", f / "sub" / "hard.wav"); },
       [](auto&) { return "sub/hard.wav"; }, BeneathFault::hard_link},
      {"folder", {}, [](auto&) { return "sub"; }, BeneathFault::not_a_file},
      {"the_folder_itself", {}, [](auto& f) { return f; }, BeneathFault::not_a_file},
      {"fifo", [](auto&, auto& f) { ::mkfifo((f / "sub" / "pipe.wav").c_str(), 0600); },
       [](auto&) { return "sub/pipe.wav"; }, BeneathFault::not_a_file},
  };
  // All cases share one tree, so each prepare step adds an entry under its own name and never
  // disturbs the entries of earlier cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.prepare) c.prepare(top, folder);
    // Every case asks for O_RDWR, so a successful open must hand back read-write access.
    auto opened = qm::open_file_beneath(folder, c.path(folder), O_RDWR);
    if (!c.fault) {
      ASSERT_TRUE(opened) << static_cast<int>(opened.error().fault);
      EXPECT_EQ(read(opened->get()), "inside");
      // The descriptor must carry exactly the requested access mode, with O_NONBLOCK clear and
      // close-on-exec set.
      EXPECT_EQ(::fcntl(opened->get(), F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_RDWR);
      EXPECT_NE(::fcntl(opened->get(), F_GETFD) & FD_CLOEXEC, 0);
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().fault, *c.fault);
    }
  }
}

// The folder itself may be reached through a link: only what lies below it must not be.
TEST_F(OpenBeneath, TheFolderMayBeALink) {
  // Only the given folder is a link and nothing below it is, so the open succeeds through the
  // alias.
  fs::create_directory_symlink(folder, top / "alias");
  auto opened = qm::open_file_beneath(top / "alias", "sub/inside.wav", O_RDONLY);
  ASSERT_TRUE(opened);
  EXPECT_EQ(read(opened->get()), "inside");
}

}  // namespace
