/*
 * Closes owned descriptors through UniqueFd, and sets close-on-exec either on one descriptor or on
 * every open one listed under /proc/self/fd.
 */
#include "common/fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace qm {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool set_cloexec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

void cloexec_inherited_descriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  std::vector<int> fds;
  const int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    // "." and ".." fail the number check; descriptors 0–2 stay inheritable, and the listing's own
    // descriptor is skipped because closedir drops it.
    if (end != entry->d_name && *end == '\0' && fd > 2 && fd != own) fds.push_back(static_cast<int>(fd));
  }
  ::closedir(dir);
  for (int fd : fds) set_cloexec(fd);
}

}  // namespace qm
