#include "gate/computer/linux/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/threads.hpp"

extern char** environ;

namespace qm::computer::linux_process {
namespace {

std::string proc_path(std::uint32_t pid, std::string_view entry) {
  return "/proc/" + std::to_string(pid) + "/" + std::string(entry);
}

}  // namespace

std::optional<std::string> image_path(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  std::string target(4096, '\0');
  const ssize_t length = readlink(proc_path(pid, "exe").c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(length));
  // The kernel marks an executable that was replaced or removed since the process started.
  constexpr std::string_view deleted = " (deleted)";
  if (target.ends_with(deleted)) return std::nullopt;
  return target;
}

std::optional<std::uint32_t> owner_uid(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  // The owner of /proc/<pid> is root for a process that made itself non-dumpable, whoever runs it; the status
  // file names the process's own user ids.
  const int fd = ::open(proc_path(pid, "status").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[4096];
  const ssize_t length = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (length <= 0) return std::nullopt;
  buffer[length] = '\0';
  const char* line = std::strstr(buffer, "\nUid:");
  if (!line) return std::nullopt;
  unsigned long real = 0, effective = 0;
  if (std::sscanf(line + 1, "Uid: %lu %lu", &real, &effective) != 2) return std::nullopt;
  return static_cast<std::uint32_t>(effective);
}

LaunchOutcome launch(const std::string& executable_path) {
  struct stat info {};
  // A path with a NUL in it would name, to the system, only the file before the NUL.
  if (executable_path.find('\0') != std::string::npos || stat(executable_path.c_str(), &info) != 0 ||
      !S_ISREG(info.st_mode)) {
    return LaunchOutcome{LaunchOutcome::Kind::not_a_file, 0};
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // Descriptors are close-on-exec throughout the program; this also covers any a library opened without it.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  sigset_t no_signals, all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  // The program ignores SIGPIPE and may block signals on its threads; the started program begins afresh.
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setsigdefault(&attributes, &all_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string path_copy = executable_path;
  char* argv[] = {path_copy.data(), nullptr};
  pid_t child = 0;
  const int error = posix_spawn(&child, executable_path.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return LaunchOutcome{LaunchOutcome::Kind::refused, error};

  // Neither waited for nor watched, but not left as a zombie either.
  auto reaped = spawn_detached("qm-reap-app", [child] {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  });
  (void)reaped;
  return LaunchOutcome{LaunchOutcome::Kind::started, 0};
}

}  // namespace qm::computer::linux_process
