#pragma once
// Update packages and signing keys made at test time: tar.gz files written with libarchive (evil entries
// included, which ordinary tar tools refuse to make), key pairs from libsodium, install folders with their marker.
#include <filesystem>
#include <string>
#include <vector>

#include "shell/updater/minisign.hpp"
#include "shell/updater/unpack.hpp"

namespace qm::test {

struct TarItem {
  enum class Kind { file, folder, symlink, hardlink, fifo, char_device };
  std::string path;
  Kind kind = Kind::file;
  std::string content = {};  // file
  std::string link = {};     // symlink target or hardlink source entry
  unsigned mode = 0644;
};

// Writes the items, in order, as a gzip-compressed tar (pax format); throws when libarchive fails.
void write_tar_gz(const std::filesystem::path& out, const std::vector<TarItem>& items);

struct TestKey {
  shell::updater::MinisignSecretKey secret;
  shell::updater::MinisignPublicKey pub;
  std::string setting() const;  // the update settings' form: base64 of the public-key file
};
TestKey make_test_key();

// What an install folder of the given version holds: the marker (listing what the package brings), a program file
// (a shell script that prints the version) and a small library beside it.
std::vector<TarItem> install_items(const std::string& version, const std::string& program = "quillmora-desktop");

// The items as a package that unpacks into a folder of its own, `top`, holds them.
std::vector<TarItem> in_top_folder(const std::vector<TarItem>& items, const std::string& top);

// Writes the folder's marker again, listing the names at the folder's top as what its package brought, or with no
// list at all, as older packages wrote it.
void relist_marker(const std::filesystem::path& folder, bool listed = true);

// Lays out an install folder as a package would unpack it.
void make_install_folder(const std::filesystem::path& folder, const std::string& version,
                         const std::string& program = "quillmora-desktop");

// Signs a file with the key: the text of its .minisig.
std::string sign_file_text(const std::filesystem::path& file, const TestKey& key, bool prehashed = true,
                           const std::string& trusted_comment = "timestamp:1700000000\tfile:package.tar.gz");

std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, const std::string& text, unsigned mode = 0644);

// Every path below the folder (relative), with "/" after folders and " -> target" after links: what a test
// compares before and after to see that nothing else was written.
std::vector<std::string> tree_of(const std::filesystem::path& folder);

// What the named entries of the folder are, file by file: kind, permissions, identity and contents (or a link's
// target). A test compares it before and after to see they were left exactly as they were.
std::vector<std::string> state_of(const std::filesystem::path& folder, const std::vector<std::string>& names);

struct CommandResult {
  int exit_code = -1;  // 128 + signal for a signal
  std::string output;  // standard output and error together
};
// Runs a program (no shell) with the given standard input and waits for it.
CommandResult run_command(const std::vector<std::string>& argv, const std::string& input = "");

// A fresh folder under the build's temporary area, removed with the object.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& name);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace qm::test
