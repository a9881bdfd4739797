/*
 * Builds fixtures for updater tests. It writes gzip tar archives from TarItem lists, creates
 * signing keys and signatures through the updater's own functions, and lays out install folders
 * whose marker lists their top-level entries. It also snapshots folders as sorted text lines so a
 * test can compare them before and after an update. Tests can run an outside command with its
 * combined output captured, and ScratchFolder gives each test a temporary folder that is removed
 * with everything in it when the object goes.
 */
#include "support/updater/update_packages.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/fd.hpp"
#include "common/hashing.hpp"
#include "shell/updater/install_place.hpp"
#include "shell/updater/updater.hpp"

// The process environment, passed unchanged to commands started by run_command.
extern char** environ;

namespace qm::test {

namespace fs = std::filesystem;
namespace up = shell::updater;

void write_tar_gz(const fs::path& out, const std::vector<TarItem>& items) {
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  // The gzip filter wraps the archive, and each item becomes one entry in the order given, with no
  // sorting or deduplication.
  archive_write_set_format_pax_restricted(writer);
  if (archive_write_open_filename(writer, out.c_str()) != ARCHIVE_OK)
    throw std::runtime_error(std::string("cannot write ") + out.string() + ": " + archive_error_string(writer));
  for (const auto& item : items) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.path.c_str());
    archive_entry_set_perm(entry, item.mode);
    // Every entry gets the same fixed mtime rather than the current time, so entries do not change
    // with the moment a test runs.
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (item.kind) {
      case TarItem::Kind::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
        break;
      case TarItem::Kind::folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case TarItem::Kind::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, item.link.c_str());
        break;
      // A hard link is written as a regular entry that names its target and carries no data of its
      // own.
      case TarItem::Kind::hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, item.link.c_str());
        break;
      case TarItem::Kind::fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
      case TarItem::Kind::char_device:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
    }
    if (archive_write_header(writer, entry) != ARCHIVE_OK)
      throw std::runtime_error(std::string("cannot add ") + item.path + ": " + archive_error_string(writer));
    // Only regular files with content get a data block; every other kind is header only.
    if (item.kind == TarItem::Kind::file && !item.content.empty())
      archive_write_data(writer, item.content.data(), item.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
}

// Gives the public key as a setting: the updater's public key file text, base64-encoded.
std::string TestKey::setting() const {
  const std::string file = up::public_key_file_text(pub);
  return base64_encode(file);
}

TestKey make_test_key() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  TestKey key;
  // Fills the whole key id with random bytes, so each test key gets its own id.
  randombytes_buf(key.secret.key_id.data(), key.secret.key_id.size());
  std::array<std::uint8_t, 32> pub{};
  crypto_sign_keypair(pub.data(), key.secret.key.data());
  // The public side is derived from key.secret after both its id and key are filled in.
  key.pub = up::public_key_of(key.secret);
  return key;
}

std::vector<TarItem> install_items(const std::string& version, const std::string& program) {
  // The marker lists the four top-level names, sorted, including its own file; the nested icon
  // file is not listed.
  std::vector<std::string> entries{"icons", std::string(up::kInstallMarkerName), "libonnxruntime.so.1", program};
  std::ranges::sort(entries);
  const up::InstallMarker marker{std::string(up::kPackageName), version, std::string(up::platform_key()), program,
                                 entries};
  // The program is a shell script that prints its version, so a test can run it and tell which
  // install it reached; with version "2.0" it prints "2.0".
  return {
      {"./", TarItem::Kind::folder, "", "", 0755},
      {"./" + program, TarItem::Kind::file, "#!/bin/sh\necho " + version + "\n", "", 0755},
      {"./libonnxruntime.so.1", TarItem::Kind::file, "library " + version, "", 0644},
      {"./icons", TarItem::Kind::folder, "", "", 0755},
      {"./icons/32x32.png", TarItem::Kind::file, "icon", "", 0644},
      {"./" + std::string(up::kInstallMarkerName), TarItem::Kind::file, up::install_marker_text(marker), "", 0644},
  };
}

std::vector<TarItem> in_top_folder(const std::vector<TarItem>& items, const std::string& top) {
  std::vector<TarItem> out;
  for (TarItem item : items) {
    // Strips a leading "./" and prefixes top, so with top "pkg", "./icons/32x32.png" becomes
    // "pkg/icons/32x32.png" and "./" becomes "pkg/".
    item.path = top + "/" + (item.path.starts_with("./") ? item.path.substr(2) : item.path);
    // Hard-link targets are moved along with their paths, while symlink targets are left as they
    // are.
    if (item.kind == TarItem::Kind::hardlink)
      item.link = top + "/" + (item.link.starts_with("./") ? item.link.substr(2) : item.link);
    out.push_back(std::move(item));
  }
  return out;
}

void relist_marker(const fs::path& folder, bool listed) {
  auto read = up::read_install_marker(folder);
  if (!read) throw std::runtime_error(read.error());
  // Keeps package, version, platform and program but drops the old entries; when listed is false,
  // the marker is rewritten with none.
  up::InstallMarker marker{read->package, read->version, read->platform, read->program};
  if (listed) {
    std::vector<std::string> names;
    // Lists only top-level names that do not begin with '.', then sorts them the way install_items
    // does.
    for (const auto& entry : fs::directory_iterator(folder))
      if (!entry.path().filename().string().starts_with('.')) names.push_back(entry.path().filename());
    std::ranges::sort(names);
    marker.entries = std::move(names);
  }
  write_file(folder / std::string(up::kInstallMarkerName), up::install_marker_text(marker));
}

void make_install_folder(const fs::path& folder, const std::string& version, const std::string& program) {
  fs::create_directories(folder);
  for (const auto& item : install_items(version, program)) {
    // Paths keep their "./" prefix, which resolves inside folder; folders are created, and
    // everything else is written as a file with its mode.
    const fs::path at = folder / item.path;
    if (item.kind == TarItem::Kind::folder) fs::create_directories(at);
    else write_file(at, item.content, item.mode);
  }
}

std::string sign_file_text(const fs::path& file, const TestKey& key, bool prehashed,
                           const std::string& trusted_comment) {
  // The descriptor is closed by UniqueFd on every path out, including the throws below.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw std::runtime_error("cannot open " + file.string());
  auto signature = up::sign_file(fd.get(), key.secret, prehashed, trusted_comment);
  if (!signature) throw std::runtime_error(signature.error());
  return up::signature_file_text(*signature, "signature from a test key");
}

// A file that cannot be opened gives an empty string rather than an error.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& file, const std::string& text, unsigned mode) {
  fs::create_directories(file.parent_path());
  {
    // The stream is closed at the end of this block, so the text is fully written before the
    // permissions change, which may remove write access.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
  }
  // Replaces all permission bits with mode.
  fs::permissions(file, static_cast<fs::perms>(mode));
}

// Lists every entry under folder relative to it, with symlinks shown as "name -> target" and not
// followed, and folders ending in "/".
std::vector<std::string> tree_of(const fs::path& folder) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    std::string name = it->path().lexically_relative(folder).string();
    if (it->is_symlink()) name += " -> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) name += "/";
    out.push_back(name);
  }
  // Sorted, so the listing does not depend on the order in which the file system returns entries.
  std::ranges::sort(out);
  return out;
}

// Describes each named entry and, for real folders, everything beneath it, one sorted line per
// path; a test compares these lines to see what changed.
std::vector<std::string> state_of(const fs::path& folder, const std::vector<std::string>& names) {
  std::vector<std::string> out;
  const auto describe = [&](const fs::path& path) {
    struct stat info {};
    std::string line = path.lexically_relative(folder).string();
    // lstat describes a symlink itself, and a name that does not exist gives a "missing" line
    // instead of an error.
    if (::lstat(path.c_str(), &info) != 0) {
      line += " missing";
    } else {
      // The raw st_mode number includes the file type, and the inode shows whether a path now
      // names a different file, even when its content is the same.
      line += " mode " + std::to_string(info.st_mode) + " inode " + std::to_string(info.st_ino);
      if (S_ISLNK(info.st_mode)) line += " -> " + fs::read_symlink(path).string();
      else if (S_ISREG(info.st_mode)) line += " " + read_file(path);
    }
    out.push_back(std::move(line));
  };
  for (const auto& name : names) {
    describe(folder / name);
    // symlink_status keeps the walk out of symlinked folders, so only real folders are descended
    // into.
    if (fs::is_directory(fs::symlink_status(folder / name)))
      for (auto it = fs::recursive_directory_iterator(folder / name); it != fs::recursive_directory_iterator(); ++it)
        describe(it->path());
  }
  std::ranges::sort(out);
  return out;
}

// Runs argv with input on stdin and answers the exit code with stdout and stderr together;
// ScratchFolder removes the files used for this when the call returns.
CommandResult run_command(const std::vector<std::string>& argv, const std::string& input) {
  ScratchFolder io("command");
  write_file(io.path() / "in", input);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string in = (io.path() / "in").string(), out = (io.path() / "out").string();
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // stderr is made a copy of the redirected stdout, so both streams land in one file in the order
  // they were written.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  // posix_spawnp looks argv[0] up on PATH.
  const int started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  CommandResult result;
  if (started != 0) {
    result.output = "cannot start " + argv[0];
    return result;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal is reported as 128 plus the signal number, so a kill by SIGKILL (9)
  // gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.output = read_file(io.path() / "out");
  return result;
}

ScratchFolder::ScratchFolder(const std::string& name) {
  std::string pattern = (fs::temp_directory_path() / ("qm-" + name + "-XXXXXX")).string();
  // mkdtemp replaces the XXXXXX in place with a unique suffix and creates the folder.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// Removes the folder and everything in it, and errors are ignored so the destructor never throws.
ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace qm::test
