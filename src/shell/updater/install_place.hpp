#pragma once
// Where the running program is installed and how a new install takes its place. An install folder holds the
// program, what it loads beside it and a marker file naming the package, version, platform and program file; a
// program started from anywhere else (a build tree) is not updated in place.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/fd.hpp"
#include "common/result.hpp"

namespace qm::shell::updater {

inline constexpr std::string_view kInstallMarkerName = "install.json";

struct InstallMarker {
  std::string package;   // "quillmora-desktop"
  std::string version;
  std::string platform;  // the feed's platform key
  std::string program;   // the program's file name inside the folder
};

Result<InstallMarker> read_install_marker(const std::filesystem::path& folder);
std::string install_marker_text(const InstallMarker& marker);

struct InstallPlace {
  std::filesystem::path folder;   // absolute, as the program was started from it
  std::filesystem::path program;  // the program file inside it
};

// The install folder of the program file: its folder, when that holds a marker of this package naming the file.
Result<InstallPlace> find_install_place(const std::filesystem::path& program_file, std::string_view package_name);

// Checks an unpacked package before it is swapped in: its marker names this package, the offered version and
// this platform, and the program file it names is the one this install starts (`program_name`, the file a restart
// runs again), there and able to run.
Status check_new_install(const std::filesystem::path& unpacked, std::string_view package_name,
                         std::string_view version, std::string_view platform, std::string_view program_name);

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

// Where the install that an update replaced is kept until the new program has started: "<folder>.previous".
std::filesystem::path previous_install(const InstallPlace& place);

// Puts the unpacked folder in the install folder's place in one step; the replaced install moves to
// previous_install(). On failure the install folder is as it was.
Status swap_in(const InstallPlace& place, const std::filesystem::path& unpacked);

// Once a program has started from the folder: removes the install an update replaced and the work folders of
// updates that no running program holds any more. Answers what could not be removed, for a diagnostic line.
std::vector<std::string> tidy_install_place(const InstallPlace& place);

}  // namespace qm::shell::updater
