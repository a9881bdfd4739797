#include "common/open_beneath.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace qm {
namespace {

using Failure = std::unexpected<BeneathError>;

Failure failure(BeneathFault fault, int error) { return Failure(BeneathError{fault, error}); }

// Why opening `name` below `dir` failed: a link in its place is named as such whatever errno the open gave
// (ELOOP for a file, ENOTDIR for a folder asked for with O_DIRECTORY).
Failure open_failure(int dir, const char* name, int error) {
  struct stat entry {};
  if (::fstatat(dir, name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode))
    return failure(BeneathFault::link, ELOOP);
  if (error == ENOENT) return failure(BeneathFault::missing, error);
  return failure(BeneathFault::system, error);
}

// The components below the folder, or why there are none to open.
std::expected<std::vector<std::string>, BeneathError> components_below(const std::filesystem::path& root,
                                                                       const std::filesystem::path& path) {
  std::filesystem::path relative = path;
  if (path.is_absolute()) {
    relative = path.lexically_relative(root.lexically_normal());
    // lexically_relative climbs with ".." where the path leaves the folder; an empty answer means no relation.
    if (relative.empty()) return failure(BeneathFault::outside, EXDEV);
  }
  std::vector<std::string> parts;
  for (const auto& part : relative) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    if (name == ".." || name == "/") return failure(BeneathFault::outside, EXDEV);
    parts.push_back(name);
  }
  if (parts.empty()) return failure(BeneathFault::not_a_file, EISDIR);  // the folder itself
  return parts;
}

}  // namespace

std::expected<UniqueFd, BeneathError> open_file_beneath(const std::filesystem::path& root,
                                                        const std::filesystem::path& path, int flags) {
  auto parts = components_below(root, path);
  if (!parts) return std::unexpected(parts.error());

  UniqueFd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return failure(errno == ENOENT ? BeneathFault::missing : BeneathFault::system, errno);
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
    const char* name = (*parts)[i].c_str();
    int next = ::openat(dir.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return open_failure(dir.get(), name, errno);
    dir.reset(next);
  }

  const char* name = parts->back().c_str();
  // Looked at before opening, so a device or a FIFO is never opened at all (opening some devices acts on them).
  struct stat entry {};
  if (::fstatat(dir.get(), name, &entry, AT_SYMLINK_NOFOLLOW) != 0) return open_failure(dir.get(), name, errno);
  if (S_ISLNK(entry.st_mode)) return failure(BeneathFault::link, ELOOP);
  if (!S_ISREG(entry.st_mode)) return failure(BeneathFault::not_a_file, S_ISDIR(entry.st_mode) ? EISDIR : EINVAL);

  const int allowed = O_ACCMODE | O_APPEND;
  UniqueFd file(::openat(dir.get(), name, (flags & allowed) | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!file) return open_failure(dir.get(), name, errno);
  // Something else may have been put in its place between the look and the open.
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) return failure(BeneathFault::system, errno);
  if (!S_ISREG(opened.st_mode)) return failure(BeneathFault::not_a_file, S_ISDIR(opened.st_mode) ? EISDIR : EINVAL);
  // Judged on what was opened: a name added after the look still counts here.
  if (opened.st_nlink != 1) return failure(BeneathFault::hard_link, EMLINK);
  // Regular files never block; the flag only kept the open from waiting.
  ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
  return file;
}

}  // namespace qm
