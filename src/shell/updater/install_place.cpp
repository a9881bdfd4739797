#include "shell/updater/install_place.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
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
// Inside the versions folder: the start record of the version named after it.
constexpr std::string_view kStartRecordPrefix = ".start-";
// Inside the versions folder: the start record of the version named after it, as a start let it go.
constexpr std::string_view kLetGoPrefix = ".let-go-";

std::string os_text(int error) { return std::strerror(error); }

// A name a package may give one of its entries at the top of the install folder: one name, not hidden (none may take
// the place of the layout's own names).
bool plain_name(std::string_view name) {
  return !name.empty() && !name.starts_with('.') && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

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
// `create` is false and the install has no lock: it was never updated (an update makes the lock with its versions
// folder), so there is nothing to guard. With `wait`, gives up once another program has held it that long.
Result<std::optional<UniqueFd>> lock_install(const fs::path& folder, bool create,
                                             std::optional<std::chrono::milliseconds> wait = std::nullopt) {
  const fs::path versions = versions_of(folder);
  if (create && ::mkdir(versions.c_str(), 0755) != 0 && errno != EEXIST)
    return fail("a pasta " + versions.string() + " não pôde ser criada: " + os_text(errno));
  UniqueFd fd(::open((versions / kLockName).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600));
  if (!fd) {
    if (!create && errno == ENOENT) return std::optional<UniqueFd>();
    return fail("a instalação não pôde ser travada: " + os_text(errno));
  }
  const auto deadline = std::chrono::steady_clock::now() + wait.value_or(std::chrono::milliseconds(0));
  while (::flock(fd.get(), wait ? LOCK_EX | LOCK_NB : LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    if (!wait || errno != EWOULDBLOCK) return fail("a instalação não pôde ser travada: " + os_text(errno));
    if (std::chrono::steady_clock::now() >= deadline)
      return fail("outro programa mantém a instalação travada há mais de " +
                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(*wait).count()) + " s");
    ::poll(nullptr, 0, 20);
  }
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

std::string entry_target(const std::string& name) { return std::string(kCurrentLink) + "/" + name; }

std::string start_record_name(const std::string& version) { return std::string(kStartRecordPrefix) + version; }

std::string let_go_name(const std::string& version) { return std::string(kLetGoPrefix) + version; }

// Whether the install folder's entry `name` is the link through `.current` that every update leaves it.
bool entry_linked(const fs::path& folder, const std::string& name) {
  std::error_code error;
  const fs::path target = fs::read_symlink(folder / name, error);
  return !error && target == entry_target(name);
}

// The install's program entry leads to the version `.current` names once it is a link; before that it is the
// folder's own program, and those files are the installed version whatever `.current` says: what a first update
// cut short set up around them goes (`.current` first, so the rest is found as the same case again). Answers
// whether there was anything to undo.
bool undo_cut_first_update(const fs::path& folder, const std::string& program) {
  struct stat info {};
  if (::lstat((folder / program).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  bool undone = false;
  for (const std::string_view link : {kCurrentLink, kPreviousLink})
    if (version_link(folder / link) && ::unlink((folder / link).c_str()) == 0) undone = true;
  if (undone) (void)sync_path(folder, true);
  return undone;
}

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

// The install folder's entry `name` as a link into the current version. A folder cannot be replaced in one step,
// so a real one is set aside first (for a moment the entry is missing: the program file never is a folder).
Status link_entry(const fs::path& folder, const std::string& name) {
  const fs::path at = folder / name;
  if (entry_linked(folder, name)) return {};
  struct stat info {};
  if (::lstat(at.c_str(), &info) == 0) {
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
  return set_link(folder, at, entry_target(name));
}

// The names a version brings into the install folder: its entries but the hidden ones, which stay inside it (none
// may take the place of the layout's own), the program first when its marker names one.
struct VersionEntries {
  std::optional<std::string> program;
  std::vector<std::string> names;
};

Result<VersionEntries> version_entries(const fs::path& version) {
  VersionEntries out;
  if (auto marker = read_install_marker(version)) {
    out.program = marker->program;
    out.names.push_back(marker->program);
  }
  std::error_code error;
  for (fs::directory_iterator it(version, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with('.') && name != out.program) out.names.push_back(name);
  }
  if (error) return fail(version.string() + ": " + error.message());
  return out;
}

// The names of the install folder's own files, which its first update keeps as the replaced version: those its
// package brought, as its marker lists them, or, where the marker has no list (older packages), the marker, the
// program and the names the new version brings too. Only names the folder holds; every other one is someone else's.
std::vector<std::string> own_entries(const fs::path& folder, const std::string& program,
                                     const std::vector<std::string>& brought) {
  auto marker = read_install_marker(folder);
  std::vector<std::string> candidates{std::string(kInstallMarkerName), program};
  const std::vector<std::string>& listed = marker && marker->entries ? *marker->entries : brought;
  candidates.insert(candidates.end(), listed.begin(), listed.end());
  std::vector<std::string> own;
  for (auto& name : candidates) {
    struct stat info {};
    if (plain_name(name) && ::lstat((folder / name).c_str(), &info) == 0 && std::ranges::find(own, name) == own.end())
      own.push_back(std::move(name));
  }
  return own;
}

// What an update answers when the install folder holds, under a name it needs, something that is not the
// install's: it changes nothing rather than move someone else's file.
std::string taken_text(const fs::path& folder, const std::string& name) {
  return "a pasta " + folder.string() + " já tem \"" + name +
         "\", que não veio com o programa, e a atualização precisa desse nome: mova ou renomeie esse item e tente "
         "de novo";
}

// The first of the names a new version brings that the install folder holds as neither a link an update made nor
// one of the install's own files (`own`).
std::optional<std::string> taken_name(const fs::path& folder, const std::vector<std::string>& brought,
                                      const std::vector<std::string>& own) {
  for (const auto& name : brought) {
    struct stat info {};
    if (::lstat((folder / name).c_str(), &info) != 0 && errno == ENOENT) continue;
    if (!entry_linked(folder, name) && std::ranges::find(own, name) == own.end()) return name;
  }
  return std::nullopt;
}

// The first of the layout's names the install folder holds as something the layout did not make: a `.current` or
// `.previous` that is no link to a version, a `.versions` that is no folder, or one holding things but no lock.
std::optional<std::string> foreign_layout_name(const fs::path& folder) {
  struct stat info {};
  for (const std::string_view link : {kCurrentLink, kPreviousLink})
    if (::lstat((folder / link).c_str(), &info) == 0 && !version_link(folder / link)) return std::string(link);
  const fs::path versions = versions_of(folder);
  if (::lstat(versions.c_str(), &info) != 0) return std::nullopt;
  if (!S_ISDIR(info.st_mode)) return std::string(kVersionsFolder);
  if (::lstat((versions / kLockName).c_str(), &info) == 0) return std::nullopt;
  std::error_code error;
  if (fs::is_empty(versions, error) && !error) return std::nullopt;
  return std::string(kVersionsFolder);
}

// The version names `.current` and `.previous` lead to, and whether the current one is unconfirmed: a kept
// version other than it is still there.
struct Links {
  std::optional<std::string> current, kept;
  bool unconfirmed() const { return current && kept && *current != *kept; }
};

Links read_links(const fs::path& folder) {
  return {version_link(folder / kCurrentLink), version_link(folder / kPreviousLink)};
}

// Whether two regular files, as stat found them, are one file (hard links of it) or copies alike.
bool same_file(const fs::path& one, const struct stat& one_info, const fs::path& other,
               const struct stat& other_info) {
  if (!S_ISREG(one_info.st_mode) || !S_ISREG(other_info.st_mode) || one_info.st_size != other_info.st_size)
    return false;
  if (one_info.st_dev == other_info.st_dev && one_info.st_ino == other_info.st_ino) return true;
  std::ifstream a(one, std::ios::binary), b(other, std::ios::binary);
  return a && b && std::equal(std::istreambuf_iterator<char>(a), std::istreambuf_iterator<char>(),
                              std::istreambuf_iterator<char>(b), std::istreambuf_iterator<char>());
}

// Whether what the install folder holds at `held` is the version's own `kept`, so that a link to the version loses
// nothing of it: the same file (the first update keeps the folder's own files in their version by hard links, then
// turns them into links before its switch; cut short, a later start or update finishes that), or a copy alike where
// the file system has no hard links; a folder whose entries all are so; a link with the same target. Anything else
// is someone else's.
bool same_as_kept(const fs::path& held, const fs::path& kept) {
  struct stat here {}, there {};
  if (::lstat(held.c_str(), &here) != 0 || ::lstat(kept.c_str(), &there) != 0 ||
      (here.st_mode & S_IFMT) != (there.st_mode & S_IFMT))
    return false;
  std::error_code error, other;
  if (S_ISLNK(here.st_mode)) return fs::read_symlink(held, error) == fs::read_symlink(kept, other) && !error && !other;
  if (S_ISDIR(here.st_mode)) {
    for (fs::directory_iterator it(held, error), end; !error && it != end; it.increment(error))
      if (!same_as_kept(it->path(), kept / it->path().filename())) return false;
    return !error;
  }
  return same_file(held, here, kept, there);
}

// Whether the install's program entry starts another version than the one running from place.running (with the
// install locked): `.current`'s once the entry is a link, the folder's own files before that.
bool runs_another_version(const InstallPlace& place, const Links& links) {
  std::optional<std::string> running;
  if (place.running.parent_path() == versions_of(place.folder)) running = place.running.filename().string();
  if (entry_linked(place.folder, place.program.filename().string()))
    return links.current.has_value() && links.current != running;
  return running.has_value();
}

// What link_entries did not do: what failed, and the names it left as they were, one text each.
struct LinkedEntries {
  std::vector<std::string> failed;
  std::vector<std::string> left;
};

// Makes the install folder's entries those of the current version: a link through `.current` for each of its
// entries, the program's first (nothing else is linked while that one is not), and none left for a name the
// version does not have, which would lead nowhere. A name the folder holds as anything but such a link is replaced
// only when it holds the version's own file (see same_as_kept); else it is someone else's (saved there while the
// name was free: a version put back brings a name the one it replaced lacked) and stays exactly as it is.
LinkedEntries link_entries(const fs::path& folder) {
  const fs::path current = folder / kCurrentLink;
  struct stat info {};
  if (::stat(current.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return {{current.string() + " não leva a uma versão"}, {}};
  LinkedEntries out;
  auto entries = version_entries(current);
  if (!entries) return {{entries.error()}, {}};
  for (const auto& name : entries->names) {
    if (!entry_linked(folder, name) && ::lstat((folder / name).c_str(), &info) == 0 &&
        !same_as_kept(folder / name, current / name)) {
      out.left.push_back("a pasta " + folder.string() + " tem \"" + name +
                         "\", que não veio com o programa: ficou como estava, e a versão instalada segue sem esse "
                         "item");
      continue;
    }
    if (auto linked = link_entry(folder, name); !linked) {
      out.failed.push_back(linked.error());
      if (name == entries->program) return out;
    }
  }
  std::error_code error;
  std::vector<fs::path> gone;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (entry_linked(folder, name) && ::lstat((current / name).c_str(), &info) != 0 && errno == ENOENT)
      gone.push_back(it->path());
  }
  if (error) out.failed.push_back(folder.string() + ": " + error.message());
  for (const auto& link : gone)
    if (::unlink(link.c_str()) != 0 && errno != ENOENT) out.failed.push_back(link.string() + ": " + os_text(errno));
  return out;
}

// Makes the kept version the one the install runs again, in place of the unconfirmed `installed`, which goes
// with its start record. `.current` switches first: whatever is left after a crash is the kept version running
// and leftovers a confirmed start removes. Answers the names of the folder it left as they were (see
// link_entries), for a diagnostic line each.
Result<std::vector<std::string>> restore_kept(const fs::path& folder, const std::string& installed,
                                              const std::string& kept) {
  if (auto marker = read_install_marker(versions_of(folder) / kept); !marker)
    return fail("a versão guardada não pode voltar: " + marker.error());
  if (auto switched = set_link(folder, folder / kCurrentLink, version_target(kept)); !switched)
    return fail(switched.error());
  // On the disk before `.previous` goes: without it, a power cut could keep the removal and lose the switch, and the
  // unconfirmed version would then pass for a confirmed one.
  if (auto synced = sync_path(folder, true); !synced) return fail(synced.error());
  ::unlink((folder / kPreviousLink).c_str());
  (void)sync_path(folder, true);
  auto linked = link_entries(folder);
  (void)sync_path(folder, true);
  const fs::path versions = versions_of(folder);
  ::unlink((versions / start_record_name(installed)).c_str());
  ::unlink((versions / let_go_name(installed)).c_str());
  std::error_code ignored;
  fs::remove_all(versions / installed, ignored);
  return std::move(linked.left);
}

// Whether the file open as `fd` is still the one named `at`.
bool still_named(int fd, const fs::path& at) {
  struct stat held {}, found {};
  return ::fstat(fd, &held) == 0 && ::lstat(at.c_str(), &found) == 0 && held.st_dev == found.st_dev &&
         held.st_ino == found.st_ino;
}

// How the last start of the version `name` ended, as its record tells (with the install locked).
enum class StartEnd {
  running,         // its record is held: a start of it still runs
  let_go,          // it ended for a reason not its version's and let its record go
  died,            // its record is left and nobody holds it: it ended without letting it go
  never_recorded,  // no start of it got as far as recording itself
};

// Fails when the record cannot be read.
Result<StartEnd> last_start_end(const fs::path& versions, const std::string& name) {
  const std::string unreadable = "o registro de início desta versão não pôde ser lido: ";
  const fs::path at = versions / start_record_name(name);
  UniqueFd record(::open(at.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (record) {
    if (::flock(record.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return StartEnd::running;
      return fail(unreadable + os_text(errno));
    }
    // Unheld, its start has ended; but a start lets its record go without the install's lock, by renaming it
    // while it still holds it (see forget_start), so one opened before that rename is left behind only when it is
    // still under its name now that nobody holds it.
    if (still_named(record.get(), at)) return StartEnd::died;
  } else if (errno != ENOENT) {
    return fail(unreadable + os_text(errno));
  }
  struct stat info {};
  return ::lstat((versions / let_go_name(name)).c_str(), &info) == 0 ? StartEnd::let_go : StartEnd::never_recorded;
}

// Keeps the install folder's own files (the entries `names`) as a version, by hard links (copies where the file
// system has none): nothing in the folder moves meanwhile, so its program keeps starting.
Status keep_as_version(const fs::path& folder, const fs::path& kept, const std::vector<std::string>& names) {
  std::error_code error;
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) ::chmod(kept.c_str(), info.st_mode & 07777);
  const auto keep = [&](const fs::path& from) {
    const fs::path to = kept / from.lexically_relative(folder);
    const fs::file_status status = fs::symlink_status(from, error);
    if (error) return false;
    if (fs::is_directory(status)) {
      fs::create_directory(to, from, error);
    } else if (fs::is_symlink(status)) {
      fs::copy_symlink(from, to, error);
    } else if (fs::is_regular_file(status)) {
      if (::link(from.c_str(), to.c_str()) != 0) fs::copy_file(from, to, error);
    }
    return !error && fs::is_directory(status);
  };
  for (const auto& name : names) {
    if (keep(folder / name))
      for (fs::recursive_directory_iterator it(folder / name, error), end; !error && it != end; it.increment(error)) {
        keep(it->path());
        if (error) break;
      }
    if (error) break;
  }
  if (error) return fail("a instalação atual não pôde ser guardada: " + error.message());
  return sync_tree(kept);
}

// A marker as read: its members, and whether the list of what its package brought is damaged (the members before
// it read well: it is still the marker of an install).
struct ReadMarker {
  InstallMarker marker;
  bool entries_damaged = false;
};

Result<ReadMarker> read_marker(const fs::path& folder) {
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
  ReadMarker read;
  InstallMarker& out = read.marker;
  for (auto [key, field] : {std::pair{"package", &out.package}, std::pair{"version", &out.version},
                            std::pair{"platform", &out.platform}, std::pair{"program", &out.program}}) {
    if (!marker.is_object() || !marker.contains(key) || !marker[key].is_string())
      return fail(std::string(kInstallMarkerName) + " não tem `" + key + "`");
    *field = marker[key].get<std::string>();
  }
  if (marker.contains("entries")) {
    const Json& entries = marker["entries"];
    read.entries_damaged = !entries.is_array() || !std::ranges::all_of(entries, [](const Json& name) {
      return name.is_string() && plain_name(name.get<std::string>());
    });
    if (!read.entries_damaged) out.entries = entries.get<std::vector<std::string>>();
  }
  return read;
}

}  // namespace

Result<InstallMarker> read_install_marker(const fs::path& folder) {
  auto read = read_marker(folder);
  if (!read) return fail(read.error());
  if (read->entries_damaged) return fail(std::string(kInstallMarkerName) + " tem uma lista `entries` inválida");
  return std::move(read->marker);
}

std::string install_marker_text(const InstallMarker& marker) {
  OrderedJson out;
  out["package"] = marker.package;
  out["version"] = marker.version;
  out["platform"] = marker.platform;
  out["program"] = marker.program;
  if (marker.entries) out["entries"] = *marker.entries;
  return out.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

Result<InstallPlace> find_install_place(const fs::path& program_file, std::string_view package_name) {
  const std::string refused =
      "este programa não foi iniciado de uma pasta de instalação (é uma cópia de desenvolvimento ou foi movido "
      "para fora dela) e não pode se atualizar sozinho";
  if (!program_file.is_absolute()) return fail(refused);
  // A file removed since the process was loaded from it goes by this name: a start whose version another start put
  // aside meanwhile, or whose folder's own program the first update linked. Its install is the folder's, read
  // through the entry that now starts another file.
  constexpr std::string_view kRemoved = " (deleted)";
  fs::path file = program_file;
  const bool removed = file.filename().string().ends_with(kRemoved);
  if (removed) {
    const std::string name = file.filename().string();
    file.replace_filename(name.substr(0, name.size() - kRemoved.size()));
  }
  const fs::path running = file.parent_path();
  const fs::path folder =
      running.parent_path().filename() == kVersionsFolder ? running.parent_path().parent_path() : running;
  auto read = read_marker(removed ? folder : running);
  if (!read || read->marker.package != package_name || read->marker.program != file.filename().string())
    return fail(refused);
  // The marker of this program's install, but damaged: refused still, as the install it is rather than as none.
  if (read->entries_damaged)
    return fail("o arquivo " + std::string(kInstallMarkerName) + " da instalação em " + folder.string() +
                " está danificado (a lista `entries` dele é inválida) e este programa não pode se atualizar sozinho: "
                "instale-o de novo a partir do pacote");
  return InstallPlace{folder, folder / file.filename(), running};
}

fs::path current_install(const InstallPlace& place) {
  if (entry_linked(place.folder, place.program.filename().string())) return place.folder / kCurrentLink;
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
  if (!plain_name(marker->program))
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
  const std::string program = place.program.filename().string();
  auto marker = read_install_marker(unpacked);
  if (!marker) return fail(refused + marker.error());
  auto brought = version_entries(unpacked);
  if (!brought) return fail(refused + brought.error());
  // Someone else's file under a name the update needs: one of the layout's, or one the new version brings that is
  // neither a link an update made nor one of the folder's own files (at the first update those its package
  // brought; later those a first update cut short left, the version's own files still: see same_as_kept). The
  // update leaves it as it is by not happening: looked for before anything is made in the folder, and again once
  // the install is locked.
  const auto taken = [&]() -> std::optional<std::string> {
    if (auto name = foreign_layout_name(folder)) return name;
    std::vector<std::string> own;
    if (const auto runs = read_links(folder).current) {
      if (auto running = version_entries(versions / *runs))
        for (auto& name : running->names)
          if (same_as_kept(folder / name, versions / *runs / name)) own.push_back(std::move(name));
    } else {
      own = own_entries(folder, program, brought->names);
    }
    return taken_name(folder, brought->names, own);
  };
  if (auto name = taken()) return fail(refused + taken_text(folder, *name));
  auto lock = lock_install(folder, true);
  if (!lock) return fail(refused + lock.error());
  // What a first update cut short left goes first, as the next start would have removed it.
  (void)undo_cut_first_update(folder, program);
  if (auto name = taken()) return fail(refused + taken_text(folder, *name));
  auto links = read_links(folder);

  // The new version beside the others, where nothing starts it yet.
  auto made = make_version_folder(versions, marker->version);
  if (!made) return fail(refused + made.error());
  if (::rename(unpacked.c_str(), made->c_str()) != 0) {
    const int failed = errno;
    ::rmdir(made->c_str());
    return fail(refused + os_text(failed));
  }
  std::error_code ignored;
  std::optional<fs::path> kept_here;  // the install folder's own files, kept by this swap
  bool previous_set = false, current_set = false;
  // Undone, the install runs what it ran before: its own files while its program's entry is still one of them,
  // else the version `.current` leads to.
  const auto undo = [&](std::string why) -> Result<fs::path> {
    const bool entry_real = !entry_linked(folder, program);
    if (current_set && entry_real) ::unlink(current.c_str());
    if (previous_set) ::unlink(previous.c_str());
    if (kept_here && entry_real) fs::remove_all(*kept_here, ignored);
    (void)sync_path(folder, true);
    fs::remove_all(*made, ignored);
    return fail(refused + why);
  };
  if (auto synced = sync_path(versions, true); !synced) return undo(synced.error());

  // What is kept until the new version has started: the version that runs, unless that one is still unconfirmed
  // itself, in which case the one kept before it stays kept and the unconfirmed one goes.
  std::optional<fs::path> replaced;
  if (!links.current) {
    // The first update: the folder's own files become a version, and the entries links to it, so that the
    // switch below is the one rename that changes the version the entry starts.
    auto old = read_install_marker(folder);
    auto kept = make_version_folder(versions, old ? old->version : "anterior");
    if (!kept) return undo(kept.error());
    kept_here = *kept;
    if (auto copied = keep_as_version(folder, *kept, own_entries(folder, program, brought->names)); !copied)
      return undo(copied.error());
    // Its name in the versions folder on the disk before a link leads to it.
    if (auto synced = sync_path(versions, true); !synced) return undo(synced.error());
    const std::string kept_name = kept->filename().string();
    if (auto linked = set_link(folder, previous, version_target(kept_name)); !linked) return undo(linked.error());
    previous_set = true;
    if (auto linked = set_link(folder, current, version_target(kept_name)); !linked) return undo(linked.error());
    current_set = true;
    if (auto synced = sync_path(folder, true); !synced) return undo(synced.error());
    // All of them before the switch: after it, a link would lead to the new version's file instead.
    const auto problems = link_entries(folder).failed;
    if (!problems.empty() || !entry_linked(folder, program))
      return undo(problems.empty() ? folder.string() + ": " + program + " não virou um link" : problems.front());
    links.current = kept_name;
  } else if (!links.unconfirmed()) {
    if (auto linked = set_link(folder, previous, version_target(*links.current)); !linked) return undo(linked.error());
    previous_set = true;
    // Entries a first update cut short left as the folder's own files lead through `.current` before it switches.
    if (const auto problems = link_entries(folder).failed; !problems.empty()) return undo(problems.front());
  } else {
    replaced = versions / *links.current;
  }
  if (auto synced = sync_path(folder, true); !synced) return undo(synced.error());

  // The switch: one rename.
  if (auto switched = set_link(folder, current, version_target(made->filename().string())); !switched)
    return undo(switched.error());
  if (auto synced = sync_path(folder, true); !synced) {
    (void)set_link(folder, current, version_target(*links.current));
    return undo(synced.error());
  }
  // Names only the new version has are linked, and links to names it lacks go; what fails here is done again by
  // the next confirmed start.
  (void)link_entries(folder);
  (void)sync_path(folder, true);
  if (replaced) {
    ::unlink((versions / start_record_name(replaced->filename().string())).c_str());
    fs::remove_all(*replaced, ignored);
  }
  return *made;
}

bool start_unconfirmed(const InstallPlace& place, const fs::path& installed) {
  const auto links = read_links(place.folder);
  return installed.parent_path() == versions_of(place.folder) && links.unconfirmed() &&
         *links.current == installed.filename().string();
}

Result<bool> entry_starts_another_version(const InstallPlace& place, const fs::path& loaded) {
  auto lock = lock_install(place.folder, false);
  if (!lock) return fail(lock.error());
  if (!*lock || !runs_another_version(place, read_links(place.folder))) return false;
  // A start of the folder's own program. The first update keeps the folder's own files as a version and links the
  // entries to it before its switch: one that went no further (it failed, or was killed) leaves the entry starting
  // that very program, kept by a hard link (or a copy alike), and the version installed is still this one.
  struct stat running {}, entry {};
  return place.running != place.folder || ::stat(loaded.c_str(), &running) != 0 ||
         ::stat(place.program.c_str(), &entry) != 0 || !same_file(loaded, running, place.program, entry);
}

Result<StartCheck> check_start(const InstallPlace& place, std::chrono::milliseconds lock_wait) {
  const fs::path& folder = place.folder;
  const fs::path versions = versions_of(folder);
  auto lock = lock_install(folder, false, lock_wait);
  if (!lock) return fail(lock.error());
  StartCheck check;
  if (!*lock) return check;  // never updated
  const std::string program = place.program.filename().string();
  check.undone = undo_cut_first_update(folder, program);

  const auto links = read_links(folder);
  // While this start waited for the install, another one put the kept version back, or an update switched: the
  // entry starts another version than this process runs, and the updater would read that one as installed.
  if (runs_another_version(place, links)) {
    check.superseded = true;
    return check;
  }
  if (place.running.parent_path() != versions || !links.unconfirmed() ||
      *links.current != place.running.filename().string())
    return check;
  // This start runs the version an update put in place, not confirmed yet: its record is made now, held while
  // this process runs, and on the disk before anything else happens. An earlier start's record found there goes
  // by how that start ended; one it let go meanwhile leaves the place to this start's (records are only made with
  // the install locked, so that happens once at most).
  const fs::path record = versions / start_record_name(*links.current);
  for (int attempt = 0; attempt < 3; ++attempt) {
    UniqueFd fd(::open(record.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd) {
      // Nobody else can hold it: records are only opened with the install locked.
      Status held = {};
      if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) held = fail(os_text(errno));
      else held = sync_path(versions, true);
      if (!held) {
        ::unlink(record.c_str());
        return fail("o início desta versão não pôde ser registrado: " + held.error());
      }
      // An earlier start's letting go says nothing of this one.
      ::unlink((versions / let_go_name(*links.current)).c_str());
      check.record = std::move(fd);
      return check;
    }
    if (errno != EEXIST) return fail("o início desta versão não pôde ser registrado: " + os_text(errno));
    auto ended = last_start_end(versions, *links.current);
    if (!ended) return fail(ended.error());
    switch (*ended) {
      case StartEnd::running:  // an earlier start of this version runs and may yet reach its first window
        return check;
      case StartEnd::died: {  // an earlier start of this version ended without reaching its first window
        auto restored = restore_kept(folder, *links.current, *links.kept);
        if (!restored) return fail(restored.error());
        check.kept_restored = true;
        check.left = std::move(*restored);
        return check;
      }
      case StartEnd::let_go:
      case StartEnd::never_recorded:
        break;
    }
  }
  return fail("o registro de início desta versão não pôde ser lido: ele mudou a cada leitura");
}

Status forget_start(const InstallPlace& place, UniqueFd record) {
  if (!record) return {};
  const fs::path versions = versions_of(place.folder);
  const std::string name = place.running.filename().string();
  const fs::path at = versions / start_record_name(name);
  // Only the record this start holds: once its start is confirmed, or its version is replaced or put aside, the
  // record is removed and nothing reads it.
  if (!still_named(record.get(), at)) return {};
  // One rename, without the install's lock, so that no program holding the install keeps an end waiting or has it
  // leave its record behind: it is done while this start still holds the record, and a reader that finds the
  // record unheld looks whether it is still under its name (see last_start_end). Renamed rather than removed: the
  // program watching this start after a restart tells it from one that never recorded itself. The next start of
  // the version makes a record of its own either way.
  if (::rename(at.c_str(), (versions / let_go_name(name)).c_str()) != 0 && errno != ENOENT) {
    const int failed = errno;
    if (::unlink(at.c_str()) != 0 && errno != ENOENT)
      return fail("o registro de início desta versão não pôde ser liberado: " + os_text(failed));
  }
  // On the disk before the hold goes with this process.
  (void)sync_path(versions, true);
  return {};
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
  auto links = read_links(folder);
  // Started as the version the install runs: the update that put it there is complete. Without a current version
  // an update was cut short before its switch, and what it kept is not needed either. `.previous` goes first and
  // for good: a start record left after it is then of a confirmed version, which nothing reads. Only the link to a
  // version: anything else of that name is someone else's.
  if ((running && links.current == running) || !links.current) {
    if (links.kept && ::unlink(previous.c_str()) == 0) (void)sync_path(folder, true);
    links.kept.reset();
  }
  // What putting a version back left as it was stays so, and is not told again at every start.
  if (running && links.current == running)
    for (auto& problem : link_entries(folder).failed) problems.push_back(std::move(problem));

  // The unconfirmed version's start record stays while its start may still be running; every other goes.
  std::optional<std::string> record;
  if (links.unconfirmed()) record = start_record_name(*links.current);
  std::error_code error;
  for (fs::directory_iterator it(versions, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name == kLockName || name == links.current || name == links.kept || name == running || name == record)
      continue;
    std::error_code removed;
    fs::remove_all(it->path(), removed);
    if (removed) problems.push_back(it->path().string() + ": " + removed.message());
  }
  if (error) problems.push_back(versions.string() + ": " + error.message());
  std::error_code ignored;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (it->path().filename().string().starts_with(kLinkPrefix) && it->is_symlink(ignored))
      ::unlink(it->path().c_str());
  return problems;
}

Result<bool> roll_back(const InstallPlace& place, const fs::path& installed, bool start_ended,
                       const std::function<void()>& before, std::vector<std::string>* left) {
  const fs::path& folder = place.folder;
  auto lock = lock_install(folder, false);
  if (!lock) return fail(lock.error());
  if (!*lock || !start_unconfirmed(place, installed)) return false;
  const auto links = read_links(folder);
  // A start that ended by itself counts against its version as a later start would count it: when it died (or
  // never got as far as recording itself), not when it let its record go, nor while a start of it still runs.
  if (start_ended) {
    // A record that cannot be read counts as left behind.
    const StartEnd end = last_start_end(versions_of(folder), *links.current).value_or(StartEnd::died);
    if (end == StartEnd::running || end == StartEnd::let_go) return false;
  }
  before();
  auto restored = restore_kept(folder, *links.current, *links.kept);
  if (!restored) return fail(restored.error());
  if (left) *left = std::move(*restored);
  return true;
}

std::vector<std::string> tidy_install_place(const InstallPlace& place) {
  std::vector<std::string> problems;
  std::error_code error;
  const fs::path kept_beside = place.folder.parent_path() / (place.folder.filename().string() + ".previous");
  // Only an install of this program: anything else of that name beside the folder is someone else's.
  auto own = read_install_marker(place.running), kept = read_install_marker(kept_beside);
  if (own && kept && kept->package == own->package) fs::remove_all(kept_beside, error);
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
