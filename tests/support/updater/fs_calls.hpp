#pragma once
// Watches the file-system calls of this test process, in the order made: it wraps the C library's functions that
// write a file to the disk or change a folder (fsync, rename, link, unlink, mkdir and their relatives) and passes
// every call on to them unchanged. A power cut or a kill cannot be staged on a real disk here, so a test looks at
// what was synced before what was renamed, and can end the process with SIGKILL just before the n-th change of a
// folder. It can also make renameat2 refuse to exchange, as NFS and eCryptfs do.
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

// renameat2 with RENAME_EXCHANGE fails with EINVAL, as on a file system that cannot exchange.
void refuse_exchanging_rename(bool refuse);

}  // namespace qm::test
