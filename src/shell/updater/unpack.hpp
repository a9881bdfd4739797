#pragma once
// Unpacks an update package (a gzip-compressed tar of the install folder) into a fresh folder. Every entry is
// checked before it is written: one that would land outside the folder, a link that leads out of it, or anything
// but a plain file, a folder or a link ends the unpacking with the reason. A package holds the install folder
// itself, so that unpacking it by hand makes a folder of its own; older packages hold its entries at their top.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace qm::shell::updater {

struct TarEntry {
  enum class Kind { file, folder, symlink, hardlink, other };
  std::string path;
  Kind kind = Kind::file;
  std::string link_target;  // symlink: as written in the link; hardlink: the entry it repeats
};

// Why the entry may not be unpacked; nothing when it may.
std::optional<std::string> entry_refusal(const TarEntry& entry);

struct UnpackLimits {
  std::uint64_t max_bytes = std::uint64_t{2} << 30;  // the files' contents together
  std::size_t max_entries = 20'000;
};

// `into` must exist and be empty; on failure what was written stays there for the caller to remove.
Status unpack_package(const std::filesystem::path& archive, const std::filesystem::path& into,
                      const UnpackLimits& limits = {});

// The install a package unpacked into `into` holds: the one folder the package made there, or `into` itself when
// the package's entries sit at its top (where the install's marker then is).
std::filesystem::path unpacked_install(const std::filesystem::path& into);

}  // namespace qm::shell::updater
