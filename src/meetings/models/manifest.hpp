#pragma once
// "model.json": the record of a finished model download, and the only proof that one finished. Written once at
// the end of a download run; read by the model status check.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace qm::meetings {

inline constexpr std::string_view kManifestFileName = "model.json";

struct ManifestFile {
  std::string path;                   // inside the model folder, as the hub listed it
  std::uint64_t size = 0;             // 0 when the listing gave no usable length
  std::optional<std::string> sha256;  // lower-case hex, when the listing gave one

  bool operator==(const ManifestFile&) const = default;
};

struct Manifest {
  std::string repo;
  std::string revision;
  std::vector<ManifestFile> files;
  std::string provisioned_at;  // utc_timestamp_iso at the time of writing

  bool operator==(const Manifest&) const = default;
};

// The stored text: two-space indentation, members in the fixed order, no line break at the end. Fails only for
// text that JSON cannot carry (invalid UTF-8), with the JSON writer's own wording.
Result<std::string> serialize_manifest(const Manifest& manifest);

// Writes "model.json" in the model folder in one piece, creating or truncating it.
// Errors: "falha ao serializar o manifesto: {}" and "falha ao gravar o manifesto: {}".
Status write_manifest(const std::filesystem::path& model_dir, const Manifest& manifest);

// Strict reading: one JSON value (object with the four keys in any order, or an array of four), unknown keys
// skipped, a repeated known key refused, sizes as plain non-negative integers. The error's wording reaches nobody.
Result<Manifest> deserialize_manifest(std::string_view text);

}  // namespace qm::meetings
