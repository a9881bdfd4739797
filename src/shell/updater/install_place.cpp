#include "shell/updater/install_place.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/json_text.hpp"

namespace qm::shell::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWorkInfix = ".update-";
constexpr const char* kLockName = ".lock";
// A link being made in the install folder, renamed over its place once it is whole.
constexpr std::string_view kLinkPrefix = ".link-";
// Inside the versions folder: a folder of the install set aside, removed by the next tidy.
constexpr std::string_view kDiscardPrefix = ".discard-";

std::string os_text(int error) { return std::strerror(error); }

std::string work_prefix(const InstallPlace& place) {
  return "." + place.folder.filename().string() + std::string(kWorkInfix);
}

// True when nobody holds the folder's lock (or it has none): it is then left over from an update that ended.
bool abandoned(const fs::path& work) {
  UniqueFd lock(::open((work / kLockName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!lock) return errno == ENOENT;
  return ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0;
}

Status sync_path(const fs::path& path, bool folder) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (folder ? O_DIRECTORY : 0)));
  if (!fd || ::fsync(fd.get()) != 0) return fail(path.string() + " não pôde ser gravado no disco: " + os_text(errno));
  return {};
}

fs::path versions_of(const fs::path& folder) { return folder / kVersionsFolder; }

// Serialises every change of the install's links and versions between programs (and their updates). Nothing when
// the install has no versions folder and `create` is false: it was never updated, so there is nothing to guard.
Result<std::optional<UniqueFd>> lock_install(const fs::path& folder, bool create) {
  const fs::path versions = versions_of(folder);
  if (create && ::mkdir(versions.c_str(), 0755) != 0 && errno != EEXIST)
    return fail("a pasta " + versions.string() + " não pôde ser criada: " + os_text(errno));
  UniqueFd fd(::open((versions / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) {
    if (!create && errno == ENOENT) return std::optional<UniqueFd>();
    return fail("a instalação não pôde ser travada: " + os_text(errno));
  }
  while (::flock(fd.get(), LOCK_EX) != 0)
    if (errno != EINTR) return fail("a instalação não pôde ser travada: " + os_text(errno));
  return std::optional<UniqueFd>(std::move(fd));
}

// The version folder a link of the install leads to (".versions/<name>"); nothing when it is not such a link.
std::optional<std::string> version_link(const fs::path& link) {
  std::error_code error;
  const std::string target = fs::read_symlink(link, error).string();
  const std::string prefix = std::string(kVersionsFolder) + "/";
  if (error || !target.starts_with(prefix)) return std::nullopt;
  std::string name = target.substr(prefix.size());
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return std::nullopt;
  return name;
}

std::string version_target(const std::string& name) { return std::string(kVersionsFolder) + "/" + name; }

// A name no entry of the folder has yet, for something made there and renamed into place.
std::string unique_name(std::string_view prefix) {
  static std::atomic<unsigned> counter{0};
  return std::string(prefix) + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Puts a link to `target` at `at` in one rename: whoever looks finds the old entry or the new link, never nothing.
Status set_link(const fs::path& folder, const fs::path& at, const std::string& target) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path made = folder / unique_name(kLinkPrefix);
    if (::symlink(target.c_str(), made.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return fail(at.string() + " não pôde ser criado: " + os_text(errno));
    }
    if (::rename(made.c_str(), at.c_str()) != 0) {
      const int error = errno;
      ::unlink(made.c_str());
      return fail(at.string() + " não pôde ser trocado: " + os_text(error));
    }
    return {};
  }
  return fail(at.string() + " não pôde ser criado: nomes provisórios esgotados");
}

// A fresh, empty folder among the versions, for the version named; what is renamed over it takes its name.
Result<fs::path> make_version_folder(const fs::path& versions, const std::string& version) {
  std::string pattern = (versions / (version + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data()))
    return fail("a pasta da versão " + version + " não pôde ser criada: " + os_text(errno));
  return fs::path(pattern);
}

// Whether the entry of the install folder belongs to the layout itself rather than to a version.
bool layout_entry(const std::string& name) {
  return name == kVersionsFolder || name == kCurrentLink || name == kPreviousLink || name.starts_with(kLinkPrefix);
}

// The install folder's entry `name` as a link into the current version. A folder cannot be replaced in one step,
// so a real one is set aside first (for a moment the entry is missing: the program file never is a folder).
Status link_entry(const fs::path& folder, const std::string& name) {
  const fs::path at = folder / name;
  const std::string target = std::string(kCurrentLink) + "/" + name;
  struct stat info {};
  if (::lstat(at.c_str(), &info) == 0) {
    std::error_code error;
    if (S_ISLNK(info.st_mode) && fs::read_symlink(at, error).string() == target && !error) return {};
    if (S_ISDIR(info.st_mode)) {
      auto aside = make_version_folder(versions_of(folder), std::string(kDiscardPrefix) + name);
      if (!aside) return fail(aside.error());
      if (::rename(at.c_str(), aside->c_str()) != 0) {
        const int failed = errno;
        ::rmdir(aside->c_str());
        return fail(at.string() + " não pôde ser trocado: " + os_text(failed));
      }
    }
  }
  return set_link(folder, at, target);
}

// Links every entry of the current version into the install folder, the program first; answers what failed.
std::vector<std::string> link_entries(const fs::path& folder) {
  std::vector<std::string> problems;
  std::vector<std::string> names;
  auto marker = read_install_marker(folder / kCurrentLink);
  if (marker) names.push_back(marker->program);
  std::error_code error;
  for (fs::directory_iterator it(folder / kCurrentLink, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // Hidden entries of a version stay inside it: none may take the place of the layout's own.
    if (!name.starts_with('.') && (!marker || name != marker->program)) names.push_back(name);
  }
  if (error) problems.push_back((folder / kCurrentLink).string() + ": " + error.message());
  for (const auto& name : names)
    if (auto linked = link_entry(folder, name); !linked) problems.push_back(linked.error());
  return problems;
}

// Keeps the install folder's own files as a version, by hard links (copies where the file system has none):
// nothing in the folder moves meanwhile, so its program keeps starting.
Status keep_as_version(const fs::path& folder, const fs::path& kept) {
  std::error_code error;
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) ::chmod(kept.c_str(), info.st_mode & 07777);
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const fs::path relative = it->path().lexically_relative(folder);
    if (it.depth() == 0 && layout_entry(relative.string())) {
      it.disable_recursion_pending();
      continue;
    }
    const fs::path to = kept / relative;
    const fs::file_status status = it->symlink_status(error);
    if (error) break;
    if (fs::is_directory(status)) {
      fs::create_directory(to, it->path(), error);
    } else if (fs::is_symlink(status)) {
      fs::copy_symlink(it->path(), to, error);
    } else if (fs::is_regular_file(status)) {
      if (::link(it->path().c_str(), to.c_str()) != 0) fs::copy_file(it->path(), to, error);
    }
    if (error) break;
  }
  if (error) return fail("a instalação atual não pôde ser guardada: " + error.message());
  return sync_tree(kept);
}

}  // namespace

Result<InstallMarker> read_install_marker(const fs::path& folder) {
  const fs::path file = folder / kInstallMarkerName;
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("falta o arquivo " + std::string(kInstallMarkerName));
  std::ostringstream text;
  text << in.rdbuf();
  Json marker;
  try {
    marker = Json::parse(text.str());
  } catch (const Json::exception&) {
    return fail(std::string(kInstallMarkerName) + " não é JSON");
  }
  InstallMarker out;
  for (auto [key, field] : {std::pair{"package", &out.package}, std::pair{"version", &out.version},
                            std::pair{"platform", &out.platform}, std::pair{"program", &out.program}}) {
    if (!marker.is_object() || !marker.contains(key) || !marker[key].is_string())
      return fail(std::string(kInstallMarkerName) + " não tem `" + key + "`");
    *field = marker[key].get<std::string>();
  }
  return out;
}

std::string install_marker_text(const InstallMarker& marker) {
  OrderedJson out;
  out["package"] = marker.package;
  out["version"] = marker.version;
  out["platform"] = marker.platform;
  out["program"] = marker.program;
  return out.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

Result<InstallPlace> find_install_place(const fs::path& program_file, std::string_view package_name) {
  const std::string refused =
      "este programa não foi iniciado de uma pasta de instalação (é uma cópia de desenvolvimento ou foi movido "
      "para fora dela) e não pode se atualizar sozinho";
  if (!program_file.is_absolute()) return fail(refused);
  const fs::path running = program_file.parent_path();
  auto marker = read_install_marker(running);
  if (!marker || marker->package != package_name || marker->program != program_file.filename().string())
    return fail(refused);
  if (running.parent_path().filename() == kVersionsFolder) {
    const fs::path folder = running.parent_path().parent_path();
    return InstallPlace{folder, folder / program_file.filename(), running};
  }
  return InstallPlace{running, program_file, running};
}

fs::path current_install(const InstallPlace& place) {
  const fs::path link = place.folder / kCurrentLink;
  struct stat info {};
  if (::lstat(link.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return link;
  return place.folder;
}

Status check_new_install(const fs::path& unpacked, std::string_view package_name, std::string_view version,
                         std::string_view platform, std::string_view program_name) {
  auto marker = read_install_marker(unpacked);
  if (!marker) return fail("o pacote não é uma instalação deste programa: " + marker.error());
  if (marker->package != package_name)
    return fail("o pacote é de outro programa (" + marker->package + ")");
  if (marker->version != version)
    return fail("o pacote traz a versão " + marker->version + ", não a " + std::string(version) + " anunciada");
  if (marker->platform != platform)
    return fail("o pacote é para " + marker->platform + ", não para " + std::string(platform));
  if (marker->program.empty() || marker->program.find('/') != std::string::npos || marker->program == "." ||
      marker->program == ".." || marker->program.starts_with('.'))
    return fail("o pacote nomeia um programa inválido: " + marker->program);
  if (marker->program != program_name)
    return fail("o pacote traz o programa " + marker->program + ", não o " + std::string(program_name) +
                " que esta instalação inicia");
  struct stat info {};
  if (::lstat((unpacked / marker->program).c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      (info.st_mode & S_IXUSR) == 0)
    return fail("o pacote não traz o programa " + marker->program);
  return {};
}

Status sync_tree(const fs::path& folder) {
  std::vector<fs::path> folders{folder};
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const fs::file_status status = it->symlink_status(error);
    if (error) break;
    if (fs::is_directory(status)) {
      folders.push_back(it->path());
    } else if (fs::is_regular_file(status)) {
      if (auto synced = sync_path(it->path(), false); !synced) return synced;
    }
  }
  if (error) return fail(folder.string() + " não pôde ser gravado no disco: " + error.message());
  // A folder after everything in it: its entries name what is already on the disk.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    if (auto synced = sync_path(*it, true); !synced) return synced;
  return {};
}

Result<std::unique_ptr<WorkFolder>> WorkFolder::create(const InstallPlace& place) {
  std::string pattern = (place.folder.parent_path() / (work_prefix(place) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data()))
    return fail("a pasta " + place.folder.parent_path().string() +
                " não permite gravar a atualização: " + os_text(errno));
  const fs::path path(pattern);
  UniqueFd lock(::open((path / kLockName).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    std::error_code ignored;
    fs::remove_all(path, ignored);
    return fail("a pasta da atualização não pôde ser preparada: " + os_text(error));
  }
  return std::unique_ptr<WorkFolder>(new WorkFolder(path, std::move(lock)));
}

WorkFolder::~WorkFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

Result<fs::path> swap_in(const InstallPlace& place, const fs::path& unpacked) {
  const std::string refused = "a nova versão não pôde tomar o lugar da instalada: ";
  const fs::path& folder = place.folder;
  const fs::path versions = versions_of(folder);
  const fs::path current = folder / kCurrentLink, previous = folder / kPreviousLink;
  auto marker = read_install_marker(unpacked);
  if (!marker) return fail(refused + marker.error());
  auto lock = lock_install(folder, true);
  if (!lock) return fail(refused + lock.error());

  // The new version beside the others, where nothing starts it yet.
  auto made = make_version_folder(versions, marker->version);
  if (!made) return fail(refused + made.error());
  if (::rename(unpacked.c_str(), made->c_str()) != 0) {
    const int failed = errno;
    ::rmdir(made->c_str());
    return fail(refused + os_text(failed));
  }
  std::error_code ignored;
  std::optional<fs::path> kept_here;  // kept by this swap: undone with it
  bool previous_set = false;
  const auto undo = [&](std::string why) -> Result<fs::path> {
    if (previous_set) ::unlink(previous.c_str());
    if (kept_here) fs::remove_all(*kept_here, ignored);
    fs::remove_all(*made, ignored);
    return fail(refused + why);
  };
  if (auto synced = sync_path(versions, true); !synced) return undo(synced.error());

  // What is kept until the new version has started: the version that runs, unless that one is still unconfirmed
  // itself, in which case the one kept before it stays kept and the unconfirmed one goes.
  const auto running_name = version_link(current);
  const auto kept_name = version_link(previous);
  std::optional<fs::path> replaced;
  if (!running_name) {
    auto old = read_install_marker(folder);
    auto kept = make_version_folder(versions, old ? old->version : "anterior");
    if (!kept) return undo(kept.error());
    kept_here = *kept;
    if (auto copied = keep_as_version(folder, *kept); !copied) return undo(copied.error());
    if (auto linked = set_link(folder, previous, version_target(kept->filename().string())); !linked)
      return undo(linked.error());
    previous_set = true;
  } else if (!kept_name || *kept_name == *running_name) {
    if (auto linked = set_link(folder, previous, version_target(*running_name)); !linked) return undo(linked.error());
    previous_set = true;
  } else {
    replaced = versions / *running_name;
  }
  if (auto synced = sync_path(folder, true); !synced) return undo(synced.error());

  // The switch: one rename.
  if (auto switched = set_link(folder, current, version_target(made->filename().string())); !switched)
    return undo(switched.error());
  if (auto synced = sync_path(folder, true); !synced) return undo(synced.error());
  // The program's entry leads into the versions from now on (already so after the first update).
  if (auto linked = link_entry(folder, marker->program); !linked) {
    if (!running_name) ::unlink(current.c_str());
    else (void)set_link(folder, current, version_target(*running_name));
    return undo(linked.error());
  }
  // The other entries are not needed to start; what fails here is done again by the next confirmed start.
  (void)link_entries(folder);
  (void)sync_path(folder, true);
  if (replaced) fs::remove_all(*replaced, ignored);
  return *made;
}

bool start_unconfirmed(const InstallPlace& place, const fs::path& installed) {
  const auto current_name = version_link(place.folder / kCurrentLink);
  return installed.parent_path() == versions_of(place.folder) && version_link(place.folder / kPreviousLink) &&
         current_name && *current_name == installed.filename().string();
}

std::vector<std::string> confirm_start(const InstallPlace& place) {
  std::vector<std::string> problems;
  const fs::path& folder = place.folder;
  const fs::path versions = versions_of(folder);
  const fs::path previous = folder / kPreviousLink;
  auto lock = lock_install(folder, false);
  if (!lock) return {lock.error()};
  if (!*lock) return problems;  // never updated

  std::optional<std::string> running;
  if (place.running.parent_path() == versions) running = place.running.filename().string();
  const auto current_name = version_link(folder / kCurrentLink);
  auto kept_name = version_link(previous);
  // Started as the version the install runs: the update that put it there is complete. Without a current version
  // an update was cut short before its switch, and what it kept is not needed either.
  if ((running && current_name == running) || !current_name) {
    if (::unlink(previous.c_str()) == 0) (void)sync_path(folder, true);
    kept_name.reset();
  }
  if (running && current_name == running)
    for (auto& problem : link_entries(folder)) problems.push_back(std::move(problem));

  std::error_code error;
  for (fs::directory_iterator it(versions, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name == kLockName || name == current_name || name == kept_name || name == running) continue;
    std::error_code removed;
    fs::remove_all(it->path(), removed);
    if (removed) problems.push_back(it->path().string() + ": " + removed.message());
  }
  if (error) problems.push_back(versions.string() + ": " + error.message());
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (it->path().filename().string().starts_with(kLinkPrefix)) ::unlink(it->path().c_str());
  return problems;
}

Result<bool> roll_back(const InstallPlace& place, const fs::path& installed, const std::function<void()>& before) {
  const fs::path& folder = place.folder;
  auto lock = lock_install(folder, false);
  if (!lock) return fail(lock.error());
  if (!*lock || !start_unconfirmed(place, installed)) return false;
  const auto kept_name = version_link(folder / kPreviousLink);
  before();
  if (auto switched = set_link(folder, folder / kCurrentLink, version_target(*kept_name)); !switched)
    return fail(switched.error());
  ::unlink((folder / kPreviousLink).c_str());
  (void)sync_path(folder, true);
  (void)link_entries(folder);
  std::error_code ignored;
  fs::remove_all(installed, ignored);
  return true;
}

std::vector<std::string> tidy_install_place(const InstallPlace& place) {
  std::vector<std::string> problems;
  std::error_code error;
  const fs::path kept_beside = place.folder.parent_path() / (place.folder.filename().string() + ".previous");
  fs::remove_all(kept_beside, error);
  if (error) problems.push_back(kept_beside.string() + ": " + error.message());
  const std::string prefix = work_prefix(place);
  for (fs::directory_iterator it(place.folder.parent_path(), error), end; !error && it != end; it.increment(error)) {
    const fs::path& work = it->path();
    if (!work.filename().string().starts_with(prefix) || !it->is_directory() || it->is_symlink()) continue;
    if (!abandoned(work)) continue;
    std::error_code removed;
    fs::remove_all(work, removed);
    if (removed) problems.push_back(work.string() + ": " + removed.message());
  }
  if (error) problems.push_back(place.folder.parent_path().string() + ": " + error.message());
  return problems;
}

}  // namespace qm::shell::updater
