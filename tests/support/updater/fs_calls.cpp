/*
 * Replaces the C library's file-sync, folder-changing and flock functions inside this test process
 * with wrappers of the same name, each of which first notes the call, counts it or raises a
 * signal, and then forwards to the next definition found through dlsym(RTLD_NEXT). All wrappers
 * share the recording flag, the call list and a few countdowns, which the setters below arm. A
 * countdown armed with n fires on its n-th counted call from then on, and 0 leaves it off.
 * StandingProgram forks a child that is expected to stop itself through one of these countdowns,
 * and the parent then drives that child with SIGCONT and waitpid.
 */
#include "support/updater/fs_calls.hpp"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace qm::test {
namespace {

// Allocated with new and never deleted, so the mutex is never destroyed and wrappers called while
// the process exits can still lock it; the call list and stop path below follow the same pattern.
std::mutex& calls_mutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}
std::vector<FsCall>& calls() {
  static std::vector<FsCall>* list = new std::vector<FsCall>();
  return *list;
}
// Calls are noted only while this is true; the countdowns and signals below work whether it is set
// or not.
std::atomic<bool> recording{false};
// Counts down once per folder change, whatever its path; when it reaches zero, signal_at_change is
// raised.
std::atomic<int> changes_until_signal{0};
std::atomic<int> signal_at_change{SIGKILL};
std::atomic<bool> refuse_exchange{false};
std::atomic<int> path_changes_until_stop{0};
std::atomic<int> locks_until_stop{0};

std::string& stop_path() {
  static std::string* path = new std::string();
  return *path;
}

// Counts one down, and answers true when it reaches zero now.
bool count_down(std::atomic<int>& left) { return left.load() > 0 && left.fetch_sub(1) == 1; }

// The C library's own function of that name, which the wrapper below passes the call on to.
template <class Function>
Function real(const char* name) {
  // Looks up the same name in the libraries loaded after this one, so the wrapper forwards to the
  // C library's function rather than calling itself.
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

std::string fd_path(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  // readlink does not append a NUL, so its length n is used to build the string; a failure or an
  // empty result gives "?".
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string("?");
}

std::string at_path(int folder_fd, const char* path) {
  if (!path) return "";
  // An absolute path ignores the folder descriptor, and a path relative to AT_FDCWD is kept
  // relative as the caller gave it; a null path gives "".
  if (path[0] == '/' || folder_fd == AT_FDCWD) return path;
  // Other relative paths are joined to the folder that /proc names for the descriptor, so "x"
  // under descriptor 5 of /tmp/a becomes "/tmp/a/x".
  return fd_path(folder_fd) + "/" + path;
}

void note(const char* call, std::string path, std::string to = {}) {
  if (!recording) return;
  std::lock_guard hold(calls_mutex());
  calls().push_back({call, std::move(path), std::move(to)});
}

// Before a call that changes a folder.
void changing(const char* call, std::string path, std::string to = {}) {
  // With changes_until_signal at 2, the first change passes and the second raises the signal
  // before it is noted or forwarded; under SIGKILL, that change is neither recorded nor made.
  if (count_down(changes_until_signal)) ::raise(signal_at_change);
  // The counter is checked first so no path is compared while this countdown is off, and only
  // changes touching stop_path as either path count toward it.
  if (path_changes_until_stop.load() > 0 && (path == stop_path() || to == stop_path()) &&
      count_down(path_changes_until_stop))
    ::raise(SIGSTOP);
  // Noted after any stop, so under SIGSTOP the entry is written only once the process is
  // continued.
  note(call, std::move(path), std::move(to));
}

}  // namespace

void record_fs_calls(bool on) {
  std::lock_guard hold(calls_mutex());
  // Clearing and setting the flag under the lock means no call noted before the switch is left in
  // the new list.
  calls().clear();
  recording = on;
}

std::vector<FsCall> recorded_fs_calls() {
  std::lock_guard hold(calls_mutex());
  return calls();
}

void kill_before_folder_change(int n) {
  // The signal is set before the countdown is armed, so the countdown never fires with the
  // previously chosen signal.
  signal_at_change = SIGKILL;
  changes_until_signal = n;
}

void stop_before_folder_change(int n) {
  signal_at_change = SIGSTOP;
  changes_until_signal = n;
}
void stop_before_change_of(const std::string& path, int n) {
  // The countdown is zeroed before the path is replaced and set only afterwards, so changing
  // compares against the path only while a count is armed.
  path_changes_until_stop = 0;
  stop_path() = path;
  path_changes_until_stop = n;
}

// flock is counted only for this stop and is never recorded.
void stop_before_lock(int n) { locks_until_stop = n; }

void refuse_exchanging_rename(bool refuse) { refuse_exchange = refuse; }

// Returns only once the child stands stopped or has ended; fork failure leaves pid_ at -1 and
// nothing is waited for.
StandingProgram::StandingProgram(const std::function<int()>& work) {
  pid_ = ::fork();
  // The child exits through _exit with work's answer, so it never returns into the test's own code
  // and runs no exit handlers or static destructors copied from the parent.
  if (pid_ == 0) _exit(work());
  if (pid_ > 0) wait_standing();
}

void StandingProgram::wait_standing() {
  int status = 0;
  pid_t waited = -1;
  // WUNTRACED makes waitpid report a stopped child as well as an ended one, and EINTR is retried.
  while ((waited = ::waitpid(pid_, &status, WUNTRACED)) < 0 && errno == EINTR) {
  }
  // If the child ended rather than stopped, this waitpid has already reaped it, so reaped_ becomes
  // true.
  standing_ = waited == pid_ && WIFSTOPPED(status);
  // Never a signal for a process that is not (or no longer) this one's child.
  reaped_ = !standing_;
}

bool StandingProgram::go_on_to_its_next_stop() {
  // Sends nothing to a child that is already reaped, since its pid may no longer belong to it.
  if (reaped_) return false;
  ::kill(pid_, SIGCONT);
  wait_standing();
  return standing_;
}

// A child that is still unreaped, stopped or running, is killed and reaped, so no process outlives
// the object.
StandingProgram::~StandingProgram() { kill(); }

void StandingProgram::kill() {
  if (reaped_) return;
  ::kill(pid_, SIGKILL);
  // SIGKILL also ends a stopped process, and waiting here reaps it so no zombie is left.
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

int StandingProgram::go_on() {
  if (reaped_) return -1;
  ::kill(pid_, SIGCONT);
  int status = 0;
  pid_t waited = -1;
  // Waits without WUNTRACED, so it returns only once the child has ended, not when it stops.
  while ((waited = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  // A child ended by a signal gives -1, and a normal exit gives its 8-bit exit code.
  return waited == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qm::test

using qm::test::at_path;
using qm::test::count_down;
using qm::test::locks_until_stop;
using qm::test::changing;
using qm::test::fd_path;
using qm::test::note;
using qm::test::real;

extern "C" {

int flock(int fd, int operation) __THROW {
  if (count_down(locks_until_stop)) ::raise(SIGSTOP);
  return real<int (*)(int, int)>("flock")(fd, operation);
}

// Syncs are recorded with the path of the descriptor but never count as folder changes.
int fsync(int fd) {
  note("fsync", fd_path(fd));
  return real<int (*)(int)>("fsync")(fd);
}

int fdatasync(int fd) {
  note("fdatasync", fd_path(fd));
  return real<int (*)(int)>("fdatasync")(fd);
}

int rename(const char* from, const char* to) __THROW {
  changing("rename", from, to);
  return real<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat(int from_fd, const char* from, int to_fd, const char* to) __THROW {
  changing("rename", at_path(from_fd, from), at_path(to_fd, to));
  return real<int (*)(int, const char*, int, const char*)>("renameat")(from_fd, from, to_fd, to);
}

int renameat2(int from_fd, const char* from, int to_fd, const char* to, unsigned int flags) __THROW {
  // A refused exchange fails before changing runs, so it is neither counted, recorded nor passed
  // on.
  if ((flags & RENAME_EXCHANGE) && qm::test::refuse_exchange) {
    errno = EINVAL;
    return -1;
  }
  // An exchange is recorded under its own name, and any other flags are recorded as a plain
  // rename.
  changing(flags & RENAME_EXCHANGE ? "exchange" : "rename", at_path(from_fd, from), at_path(to_fd, to));
  return real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2")(from_fd, from, to_fd, to,
                                                                                       flags);
}

// The new link's path is recorded first, with its target as the second path.
int symlink(const char* target, const char* path) __THROW {
  changing("symlink", path, target);
  return real<int (*)(const char*, const char*)>("symlink")(target, path);
}

int symlinkat(const char* target, int fd, const char* path) __THROW {
  changing("symlink", at_path(fd, path), target);
  return real<int (*)(const char*, int, const char*)>("symlinkat")(target, fd, path);
}

// The new name is recorded as the path, and the existing file as the second path.
int link(const char* from, const char* to) __THROW {
  changing("link", to, from);
  return real<int (*)(const char*, const char*)>("link")(from, to);
}

// Both paths are resolved against their own descriptors before recording.
int linkat(int from_fd, const char* from, int to_fd, const char* to, int flags) __THROW {
  changing("link", at_path(to_fd, to), at_path(from_fd, from));
  return real<int (*)(int, const char*, int, const char*, int)>("linkat")(from_fd, from, to_fd, to, flags);
}

int unlink(const char* path) __THROW {
  changing("unlink", path);
  return real<int (*)(const char*)>("unlink")(path);
}

// Records a removal of a folder with AT_REMOVEDIR as "unlink" too, since the flags are not looked
// at.
int unlinkat(int fd, const char* path, int flags) __THROW {
  changing("unlink", at_path(fd, path));
  return real<int (*)(int, const char*, int)>("unlinkat")(fd, path, flags);
}

int rmdir(const char* path) __THROW {
  changing("rmdir", path);
  return real<int (*)(const char*)>("rmdir")(path);
}

// remove is wrapped separately and is recorded as "remove".
int remove(const char* path) __THROW {
  changing("remove", path);
  return real<int (*)(const char*)>("remove")(path);
}

int mkdir(const char* path, mode_t mode) __THROW {
  changing("mkdir", path);
  return real<int (*)(const char*, mode_t)>("mkdir")(path, mode);
}

int mkdirat(int fd, const char* path, mode_t mode) __THROW {
  changing("mkdir", at_path(fd, path));
  return real<int (*)(int, const char*, mode_t)>("mkdirat")(fd, path, mode);
}

}  // extern "C"
