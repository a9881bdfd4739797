#pragma once
// Watches the file-system calls of this test process, in the order made: it wraps the C library's functions that
// write a file to the disk or change a folder (fsync, rename, link, unlink, mkdir and their relatives), and flock,
// and passes every call on to them unchanged. A power cut or a kill cannot be staged on a real disk here, so a test looks at
// what was synced before what was renamed, and can end (or stop) the process with a signal just before the n-th
// change of a folder. It can also make renameat2 refuse to exchange, as NFS and eCryptfs do.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace qm::test {

struct FsCall {
  std::string call;  // "fsync", "rename", "symlink", …
  std::string path;  // the file or folder synced (as /proc names its descriptor), or the path changed
  std::string to;    // the second path of a rename or a link
};

// Starts recording anew (on) or stops (off).
void record_fs_calls(bool on);
std::vector<FsCall> recorded_fs_calls();

// SIGKILL just before the n-th change of a folder from now on (0: never).
void kill_before_folder_change(int n);

// SIGSTOP there instead: the process stands still at that point, holding what it holds (the install's lock), until
// it is sent SIGCONT, and then goes on.
void stop_before_folder_change(int n);

// SIGSTOP just before the n-th change from now on whose path (or second path: where a rename or link puts it) is
// `path`: before the n-th rename over an install's `.current`, say.
void stop_before_change_of(const std::string& path, int n);

// SIGSTOP just before the n-th flock from now on: a reader of a lock file stands between opening it and locking it.
void stop_before_lock(int n);

// renameat2 with RENAME_EXCHANGE fails with EINVAL, as on a file system that cannot exchange.
void refuse_exchanging_rename(bool refuse);

// Another program, as a child process running `work` (whose answer is its exit code), which stops itself at a point
// of its own (stop_before_folder_change, or raise(SIGSTOP)): made once it stands still there, or has ended first.
// It goes on when told; it is killed if it still stands when the object goes.
class StandingProgram {
 public:
  explicit StandingProgram(const std::function<int()>& work);
  ~StandingProgram();
  StandingProgram(const StandingProgram&) = delete;
  StandingProgram& operator=(const StandingProgram&) = delete;

  // Whether it stands still (rather than having ended before).
  bool standing() const { return standing_; }
  // Lets it go on and waits for it: its exit code, or -1 when it did not end by itself.
  int go_on();
  // Lets it go on to a later point where it stops itself: whether it stands still there (rather than having ended).
  bool go_on_to_its_next_stop();
  // Kills it where it stands, and waits for it.
  void kill();

 private:
  void wait_standing();
  pid_t pid_ = -1;
  bool standing_ = false;
  bool reaped_ = false;
};

}  // namespace qm::test
