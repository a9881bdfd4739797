#pragma once
// Where the running program is installed and how a new install takes its place. An install folder holds the
// program, what it loads beside it and a marker file naming the package, version, platform and program file; a
// program started from anywhere else (a build tree) is not updated in place.
//
// An install folder is made by unpacking a package by hand: its files sit in the folder itself, maybe beside files
// that are not the program's (a package unpacked into a downloads or home folder). The first update turns it into
// folders per version behind links, so that every later switch is one rename, which every file system does in one
// step (a crash leaves the old version or the new one, never neither):
//
//   <folder>/.versions/<version>-XXXXXX/   one folder per version, each a whole install
//   <folder>/.versions/.start-<name>       made by the first start of a version an update put in place, and held
//                                          (locked) by that start while it runs: a later start finds whether it
//                                          ended without reaching its first window
//   <folder>/.versions/.let-go-<name>      that record, as a start let it go when it ended for a reason not its
//                                          version's, renamed while still held and without the install's lock
//                                          (see forget_start): the next start records itself afresh
//   <folder>/.current  -> .versions/…      the version the install runs
//   <folder>/.previous -> .versions/…      the version an update replaced, kept until its successor has reached
//                                          its first window
//   <folder>/<entry>   -> .current/<entry> each entry of the version (the program, its library, the icons, …),
//                                          and nothing for a name the version does not have
//
// The first update keeps the folder's own files as a version, points `.current` at it and turns the entries into
// links to it, the program's first, before the one rename that switches `.current` to the new version: the
// program's entry starts the version `.current` names from the moment it is a link, and until then the folder's
// own files are the installed version (a start finding it so undoes the update cut short).
//
// The folder's own files are the names its package brought, as its marker lists them; a marker without that list
// (older packages) leaves the marker, the program and the names the new version brings too; after the first update,
// what the folder holds under a version's name is someone else's unless it is a link an update made or that
// version's own file (one the first update kept by a hard link and has yet to make a link). Nothing an update, a
// start or a roll-back does moves, links or removes any other name of the folder: a name the new version brings
// that the folder already holds as someone else's refuses the update, as does a layout name (`.versions`,
// `.current`, `.previous`) that is not the layout's, and a name of the version a roll-back puts back that someone
// took meanwhile (a file saved under it while the new version, which lacks it, ran) stays as it is, the version put
// back going without that entry.
//
// The program and its library are loaded from the version's own folder, so a program always finds the library
// it was packaged with, whatever switches meanwhile.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fd.hpp"
#include "common/result.hpp"

namespace qm::shell::updater {

inline constexpr std::string_view kInstallMarkerName = "install.json";
inline constexpr std::string_view kVersionsFolder = ".versions";
inline constexpr std::string_view kCurrentLink = ".current";
inline constexpr std::string_view kPreviousLink = ".previous";

struct InstallMarker {
  std::string package;   // "quillmora-desktop"
  std::string version;
  std::string platform;  // the feed's platform key
  std::string program;   // the program's file name inside the folder
  // The names the package brought into the folder, the marker's own among them; none in the markers of older
  // packages (which read only the members above, and pass this one by).
  std::optional<std::vector<std::string>> entries = {};
};

Result<InstallMarker> read_install_marker(const std::filesystem::path& folder);
std::string install_marker_text(const InstallMarker& marker);

struct InstallPlace {
  std::filesystem::path folder;   // absolute: the install folder
  std::filesystem::path program;  // the program's entry in it: what starts this install (and a restart)
  // The folder the running program was loaded from: the install folder itself, or one of its version folders.
  std::filesystem::path running;
};

// The install of the program file: its folder, when that holds a marker of this package naming the file, or the
// install folder around it when that folder is one of its versions. A program file removed since it was loaded
// (its path as the system names it then, "<path> (deleted)") belongs to the install whose entry's marker names it.
Result<InstallPlace> find_install_place(const std::filesystem::path& program_file, std::string_view package_name);

// The folder of the version the install's program entry starts: `.current` once the entry leads through it, the
// install folder itself before that.
std::filesystem::path current_install(const InstallPlace& place);

// Checks an unpacked package before it is swapped in: its marker names this package, the offered version and
// this platform, and the program file it names is the one this install starts (`program_name`, the file a restart
// runs again), there and able to run.
Status check_new_install(const std::filesystem::path& unpacked, std::string_view package_name,
                         std::string_view version, std::string_view platform, std::string_view program_name);

// Writes every file and folder below `folder` (itself included) through to the disk: what a rename then puts in
// place is whole even after a power cut.
Status sync_tree(const std::filesystem::path& folder);

// A private folder beside the install folder (so what is unpacked there can be renamed into place) for one
// update's download and unpacked files. It is removed with everything in it when the object goes; while it
// exists it holds a lock, so the tidying of another start leaves it alone.
class WorkFolder {
 public:
  static Result<std::unique_ptr<WorkFolder>> create(const InstallPlace& place);
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  WorkFolder(std::filesystem::path path, UniqueFd lock) : path_(std::move(path)), lock_(std::move(lock)) {}
  std::filesystem::path path_;
  UniqueFd lock_;
};

// Makes the unpacked folder (synced, see sync_tree) the version the install runs, in one rename; answers the
// version folder it became. The version that ran is kept (as `.previous`) until the new one confirms its start;
// when the version that ran was itself still unconfirmed, the one kept before stays kept and the unconfirmed one
// goes. On failure the install runs what it ran before.
Result<std::filesystem::path> swap_in(const InstallPlace& place, const std::filesystem::path& unpacked);

// Whether the version in `installed` is the one the install runs while the one it replaced is still kept: its
// start has not been confirmed yet.
bool start_unconfirmed(const InstallPlace& place, const std::filesystem::path& installed);

struct StartCheck {
  bool undone = false;         // an update cut short before the program's entry became a link was undone
  bool kept_restored = false;  // the version that ran before was put back: start the install's entry instead
  // This start's version is no longer the one the install's entry starts (another start put the kept version back,
  // or an update switched, while this one waited for the install): start the install's entry instead.
  bool superseded = false;
  UniqueFd record;             // this start's record, to hold while the process runs (see the layout above)
  // With kept_restored: what the folder holds under a name of the version put back that is not the install's
  // (someone saved a file there while the new version, which lacks that name, ran), left as it was, one text each
  // for the log.
  std::vector<std::string> left;
};

// How long a start waits for the install another program holds (an update, a roll-back) before it starts without
// its check, as it does when it cannot lock the install at all.
inline constexpr std::chrono::milliseconds kStartLockWait{5'000};

// What a start of the program from place.running does before anything else, with the install locked (waiting at
// most `lock_wait` for it). An update cut short while the program's entry was still the folder's own program is
// undone, so the version that starts is the one installed. A start of a version an update put in place and not yet
// confirmed records itself; when an earlier start of it has ended without reaching its first window, the kept
// version is put back instead, and a start of a version the entry no longer starts is superseded (in both cases
// the caller then starts the install's entry in place of this process).
Result<StartCheck> check_start(const InstallPlace& place, std::chrono::milliseconds lock_wait = kStartLockWait);

// For a start that went on without its check (check_start could not lock the install in time): waits as long as
// another program holds the install, then answers whether the install's entry starts another version than the one
// running from place.running (an update switched meanwhile), which the caller then starts in place of this
// process, as check_start's `superseded` asks. `loaded` reaches the program file this process was loaded from: a
// start of the install folder's own program that the entry still starts (kept as a version by a first update that
// went no further than linking the entries) runs the installed version.
Result<bool> entry_starts_another_version(const InstallPlace& place,
                                          const std::filesystem::path& loaded = "/proc/self/exe");

// This start, recorded by check_start, ends for a reason that is not its version's: it handed over to a program
// already running, found no display, or was ended through the program's own orderly path (Quit, its last window
// closed, a termination signal it handles, its display gone) before its first window. Its record is let go, so that
// the next start does not take the version for one that cannot start; only a start that dies (a signal it does not
// handle, a crash) or never reaches its window leaves it behind. Nothing once the start was confirmed. Letting go is
// one rename of the record, made while this process still holds it, and takes no lock: whatever another program
// holds, the end neither waits nor leaves its record behind (a reader that finds a record unheld counts it only
// while it is still under its name).
Status forget_start(const InstallPlace& place, UniqueFd record);

// The program running from place.running has reached its first window: when it is the version an update put in
// place, the update is complete and the kept version goes. The install's entries become those of the version it
// runs (links to names it lacks go), and versions nothing runs or keeps any more and what an update cut short
// left inside the folder are removed. Answers what could not be done, for a diagnostic line.
std::vector<std::string> confirm_start(const InstallPlace& place);

// Puts the kept version back when the install still runs `installed` unconfirmed, after a watched start of it
// failed: it ended by itself (`start_ended`) and its record tells that it died or never recorded itself, as
// check_start would judge it; or it has not reached its first window in time. `before` runs first, with the
// install locked, so a start cannot confirm in between (it stops the new program). Answers whether it did; in
// `left`, what it left as it was (as StartCheck::left).
Result<bool> roll_back(const InstallPlace& place, const std::filesystem::path& installed, bool start_ended,
                       const std::function<void()>& before, std::vector<std::string>* left = nullptr);

// Once a program has started from the folder: removes the work folders of updates that no running program holds
// any more, and the replaced install an older version of this program kept beside the folder
// ("<folder>.previous", when its marker says it is one). Answers what could not be removed, for a diagnostic line.
std::vector<std::string> tidy_install_place(const InstallPlace& place);

}  // namespace qm::shell::updater
