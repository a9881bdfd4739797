#pragma once
// Opening a file that must lie inside a folder. Checking a path and then opening it leaves a gap in which a folder
// on the way can be swapped for a link to elsewhere; here each component is opened from the one before without
// following links, so what is opened is inside the folder whatever happens to the path meanwhile. A hard link is
// the one way in that no component shows: a file with a second name may be one from anywhere on the file system,
// linked in by whoever may write to the folder, so only a file with its one name is opened.
#include <filesystem>
#include <expected>

#include "common/fd.hpp"

namespace qm {

enum class BeneathFault {
  outside,      // the path is absolute and not below the folder, or climbs with ".."
  missing,      // a component does not exist
  link,         // a component is a symbolic link
  hard_link,    // the file has more than one name
  not_a_file,   // what is there is not a regular file (a folder, a FIFO, a device, a socket)
  system,       // anything else the system refused; see `error`
};

struct BeneathError {
  BeneathFault fault;
  int error;  // the errno that goes with it: ENOENT, ELOOP, EXDEV for outside, EISDIR for a folder, EINVAL for
             // another kind of file, EMLINK for a second name, or what the system answered
};

// Opens the regular file with one name at `path` inside the folder `root`. `path` is relative to the folder, or absolute and
// then lexically below it; "." components are skipped and ".." is refused. The folder itself is opened as named
// (it may be a link: the user may keep the program's data elsewhere); nothing below it is followed. `flags` give
// the access (O_RDONLY, O_RDWR, O_WRONLY) and may add O_APPEND; the descriptor is always close-on-exec, never a
// controlling terminal, and never creates the file. Opening never waits on a FIFO.
std::expected<UniqueFd, BeneathError> open_file_beneath(const std::filesystem::path& root,
                                                        const std::filesystem::path& path, int flags);

}  // namespace qm
