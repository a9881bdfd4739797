#include "shell/updater/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <vector>

#include "shell/updater/install_place.hpp"

namespace qm::shell::updater {
namespace {

namespace fs = std::filesystem;

// The path's components without "" and "."; nothing when one of them is "..".
std::optional<std::vector<std::string>> components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out.emplace_back(part);
    start = end + 1;
  }
  return out;
}

std::optional<std::string> path_refusal(std::string_view path) {
  if (path.empty()) return "nome vazio";
  if (path.starts_with('/')) return "caminho absoluto";
  if (!components(path)) return "caminho com \"..\"";
  return std::nullopt;
}

// Whether a symbolic link at `entry` pointing at `target` stays inside the folder. The link's own folder is a
// real one (the writer refuses to write through links), so leading ".." steps are counted from it; a ".." after
// a name is refused, since that name may itself be a link and ".." would then climb from wherever it leads.
bool link_stays_inside(std::string_view entry, std::string_view target) {
  auto at = components(entry);
  if (!at || at->empty()) return false;
  at->pop_back();
  bool descending = false;
  std::size_t start = 0;
  while (start <= target.size()) {
    auto end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    std::string_view part = target.substr(start, end - start);
    if (part == "..") {
      if (descending || at->empty()) return false;
      at->pop_back();
    } else if (!part.empty() && part != ".") {
      descending = true;
    }
    start = end + 1;
  }
  return true;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : "/") + part;
  return out;
}

struct ReadArchive {
  archive* handle = archive_read_new();
  ~ReadArchive() {
    if (handle) archive_read_free(handle);
  }
};

struct WriteDisk {
  archive* handle = archive_write_disk_new();
  ~WriteDisk() {
    if (handle) archive_write_free(handle);
  }
};

TarEntry describe(archive_entry* entry) {
  TarEntry out;
  const char* path = archive_entry_pathname(entry);
  out.path = path ? path : "";
  if (const char* hardlink = archive_entry_hardlink(entry)) {
    out.kind = TarEntry::Kind::hardlink;
    out.link_target = hardlink;
    return out;
  }
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG: out.kind = TarEntry::Kind::file; break;
    case AE_IFDIR: out.kind = TarEntry::Kind::folder; break;
    case AE_IFLNK: {
      out.kind = TarEntry::Kind::symlink;
      const char* target = archive_entry_symlink(entry);
      out.link_target = target ? target : "";
      break;
    }
    default: out.kind = TarEntry::Kind::other; break;
  }
  return out;
}

std::string archive_text(archive* handle) {
  const char* text = archive_error_string(handle);
  return text ? text : "erro desconhecido";
}

}  // namespace

std::optional<std::string> entry_refusal(const TarEntry& entry) {
  if (auto bad = path_refusal(entry.path)) return bad;
  switch (entry.kind) {
    case TarEntry::Kind::file:
    case TarEntry::Kind::folder:
      return std::nullopt;
    case TarEntry::Kind::hardlink:
      if (auto bad = path_refusal(entry.link_target)) return "link para fora da pasta (" + *bad + ")";
      if (components(entry.link_target)->empty()) return "link para a própria pasta";
      return std::nullopt;
    case TarEntry::Kind::symlink:
      if (entry.link_target.empty()) return "link simbólico vazio";
      if (entry.link_target.starts_with('/')) return "link simbólico para um caminho absoluto";
      if (!link_stays_inside(entry.path, entry.link_target)) return "link simbólico para fora da pasta";
      return std::nullopt;
    case TarEntry::Kind::other:
      return "tipo de entrada não permitido (dispositivo, fila ou socket)";
  }
  return "tipo de entrada desconhecido";
}

Status unpack_package(const fs::path& archive_path, const fs::path& into, const UnpackLimits& limits) {
  std::error_code error;
  // Written by full path below the folder: a folder reached through no link, so the link checks of the writer
  // look only at what the package itself makes.
  const fs::path root = fs::canonical(into, error);
  if (error) return fail("a pasta nova não pôde ser aberta: " + error.message());

  ReadArchive reader;
  WriteDisk writer;
  if (!reader.handle || !writer.handle) return fail("sem memória para abrir o pacote");
  archive_read_support_filter_gzip(reader.handle);
  archive_read_support_format_tar(reader.handle);
  archive_write_disk_set_options(writer.handle, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                    ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_filename(reader.handle, archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
    return fail("o pacote está danificado: " + archive_text(reader.handle));

  std::uint64_t written = 0;
  std::size_t entries = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int next = archive_read_next_header(reader.handle, &entry);
    if (next == ARCHIVE_EOF) break;
    if (next != ARCHIVE_OK) return fail("o pacote está danificado: " + archive_text(reader.handle));
    if (++entries > limits.max_entries)
      return fail("o pacote tem mais de " + std::to_string(limits.max_entries) + " entradas");

    const TarEntry facts = describe(entry);
    if (auto refusal = entry_refusal(facts)) return fail("entrada recusada no pacote: " + facts.path + " (" + *refusal + ")");
    const auto parts = *components(facts.path);
    if (parts.empty()) continue;  // the folder itself
    const std::uint64_t size = archive_entry_size_is_set(entry) ? static_cast<std::uint64_t>(archive_entry_size(entry)) : 0;
    if (size > limits.max_bytes - written)
      return fail("o pacote passa de " + std::to_string(limits.max_bytes) + " bytes desempacotado");

    archive_entry_set_pathname(entry, (root / joined(parts)).c_str());
    if (facts.kind == TarEntry::Kind::hardlink) {
      const fs::path target = root / joined(*components(facts.link_target));
      // A hard link to a symbolic link is a second symbolic link with the same text, read from another folder:
      // one that stays inside from a deep folder may lead out from a shallow one. Only files are linked.
      struct stat info {};
      if (::lstat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return fail("entrada recusada no pacote: " + facts.path + " (link para algo que não é um arquivo)");
      archive_entry_set_hardlink(entry, target.c_str());
    }
    // Plain permissions only: nothing from a package runs with another user's rights. A folder stays open to its
    // owner, or the install could not be moved aside and removed by the next update.
    const mode_t owner = facts.kind == TarEntry::Kind::folder ? S_IRWXU : 0;
    archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0777) | owner);
    if (archive_write_header(writer.handle, entry) != ARCHIVE_OK)
      return fail("a entrada " + facts.path + " não pôde ser gravada: " + archive_text(writer.handle));

    const void* block = nullptr;
    std::size_t length = 0;
    la_int64_t offset = 0;
    for (;;) {
      const int read = archive_read_data_block(reader.handle, &block, &length, &offset);
      if (read == ARCHIVE_EOF) break;
      if (read != ARCHIVE_OK) return fail("o pacote está danificado: " + archive_text(reader.handle));
      if (length > limits.max_bytes - written)
        return fail("o pacote passa de " + std::to_string(limits.max_bytes) + " bytes desempacotado");
      written += length;
      if (archive_write_data_block(writer.handle, block, length, offset) != ARCHIVE_OK)
        return fail("a entrada " + facts.path + " não pôde ser gravada: " + archive_text(writer.handle));
    }
    if (archive_write_finish_entry(writer.handle) != ARCHIVE_OK)
      return fail("a entrada " + facts.path + " não pôde ser gravada: " + archive_text(writer.handle));
  }
  if (archive_write_close(writer.handle) != ARCHIVE_OK)
    return fail("o pacote não pôde ser gravado: " + archive_text(writer.handle));
  return {};
}

fs::path unpacked_install(const fs::path& into) {
  struct stat info {};
  if (::lstat((into / kInstallMarkerName).c_str(), &info) == 0) return into;
  std::vector<fs::path> top;
  std::error_code error;
  for (fs::directory_iterator it(into, error), end; !error && it != end && top.size() < 2; it.increment(error))
    top.push_back(it->path());
  if (error || top.size() != 1 || ::lstat(top.front().c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return into;
  return top.front();
}

}  // namespace qm::shell::updater
