/*
 * The hub's JSON tree listing is read into manifest entries. Each file's size comes from the entry
 * or its lfs object, and its digest comes from lfs.oid when that is well formed. Path checks and
 * the UTF-8 check are separate functions. provision_model runs the UTF-8 check before parsing and
 * checks every path before writing anything, because files_from_listing checks neither.
 */
#include "meetings/download/hub_listing.hpp"

#include <cctype>

#include "common/utf8.hpp"

namespace qm::meetings {
namespace {

// The listing's numbers count only when written as plain non-negative integers: the JSON reader gives those, and
// only those, as unsigned (a sign makes them signed, a fraction or an exponent makes them floating point, and an
// integer past 64 bits becomes floating point too).
std::optional<std::uint64_t> plain_length(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  return std::nullopt;
}

std::optional<std::string> lfs_digest(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  // A SHA-256 digest is 32 bytes, so it is written as 64 hex characters. Any other length, or a
  // non-hex character, leaves the file without a digest instead of failing the listing.
  if (text.size() != 64) return std::nullopt;
  std::string lower;
  lower.reserve(64);
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    // Lowered so that an upper-case oid yields the same stored text as a lower-case one.
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return lower;
}

}  // namespace

Result<std::vector<ManifestFile>> files_from_listing(const Json& listing) {
  std::vector<ManifestFile> files;
  if (!listing.is_array()) return files;
  for (const auto& entry : listing) {
    if (!entry.is_object()) continue;
    auto type = entry.find("type");
    if (type == entry.end() || !type->is_string() || type->get_ref<const std::string&>() != "file") continue;
    auto path = entry.find("path");
    if (path == entry.end() || !path->is_string()) continue;

    ManifestFile file;
    file.path = path->get<std::string>();
    const Json* lfs = nullptr;
    if (auto it = entry.find("lfs"); it != entry.end() && it->is_object()) lfs = &*it;
    std::optional<std::uint64_t> size;
    // The top-level size wins. lfs.size is used only when that one is absent or is not a plain
    // integer.
    if (auto it = entry.find("size"); it != entry.end()) size = plain_length(*it);
    if (!size && lfs) {
      if (auto it = lfs->find("size"); it != lfs->end()) size = plain_length(*it);
    }
    if (!size) return fail("a API do Hugging Face não informou o tamanho de " + file.path);
    file.size = *size;
    if (lfs) {
      // A missing or malformed oid leaves sha256 empty, and the download then vouches for the file
      // by its length alone.
      if (auto it = lfs->find("oid"); it != lfs->end()) file.sha256 = lfs_digest(*it);
    }
    files.push_back(std::move(file));
  }
  return files;
}

Status check_listed_path(std::string_view path) {
  if (path.empty()) return fail("caminho vazio");
  if (path.starts_with('/')) return fail("caminho absoluto");
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos)
    return fail("barra invertida ou caractere nulo no caminho");
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find('/', start);
    // "a//b" gives an empty middle segment and "dir/" an empty last one, so both are refused.
    std::string_view segment = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (segment == "..") return fail("sobe para fora da pasta do modelo");
    if (segment.empty() || segment == ".") return fail("segmento vazio ou \".\" no caminho");
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {};
}

std::optional<std::string> utf8_problem(std::string_view text) {
  const std::size_t at = utf8::first_invalid(text);
  if (at == std::string_view::npos) return std::nullopt;
  return "UTF-8 inválido no byte " + std::to_string(at);
}

}  // namespace qm::meetings
