#include "shell/updater/install_place.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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
  InstallPlace place{program_file.parent_path(), program_file};
  auto marker = read_install_marker(place.folder);
  if (!marker || marker->package != package_name || marker->program != program_file.filename().string())
    return fail(refused);
  return place;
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
      marker->program == "..")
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

fs::path previous_install(const InstallPlace& place) {
  return place.folder.parent_path() / (place.folder.filename().string() + ".previous");
}

Status swap_in(const InstallPlace& place, const fs::path& unpacked) {
  const fs::path previous = previous_install(place);
  std::error_code error;
  // One kept from an earlier update: this program has started since, so it is no longer needed.
  fs::remove_all(previous, error);
  if (error) return fail("a instalação anterior guardada não pôde ser removida: " + error.message());
  if (::renameat2(AT_FDCWD, unpacked.c_str(), AT_FDCWD, place.folder.c_str(), RENAME_EXCHANGE) == 0) {
    // The old install now sits where the new one was unpacked; keep it beside the folder.
    if (::rename(unpacked.c_str(), previous.c_str()) != 0)
      return fail("a nova versão foi instalada, mas a anterior não pôde ser guardada: " + os_text(errno));
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS)
    return fail("a nova versão não pôde tomar o lugar da instalada: " + os_text(errno));
  // A file system without an exchanging rename: two renames, undone if the second fails.
  if (::rename(place.folder.c_str(), previous.c_str()) != 0)
    return fail("a nova versão não pôde tomar o lugar da instalada: " + os_text(errno));
  if (::rename(unpacked.c_str(), place.folder.c_str()) != 0) {
    const int failed = errno;
    (void)::rename(previous.c_str(), place.folder.c_str());
    return fail("a nova versão não pôde tomar o lugar da instalada: " + os_text(failed));
  }
  return {};
}

std::vector<std::string> tidy_install_place(const InstallPlace& place) {
  std::vector<std::string> problems;
  std::error_code error;
  fs::remove_all(previous_install(place), error);
  if (error) problems.push_back(previous_install(place).string() + ": " + error.message());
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
