#pragma once
// The probe audio folder: where every probe run leaves its trail for a developer to look at — "records.jsonl" (one
// report per run), "manifest.jsonl" (one line per kept capture) and the captures themselves as WAV files.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.hpp"
#include "gate/probes/catalog.hpp"

namespace qm::probes {

// The word reports and manifest lines carry for the platform they were made on.
#if defined(_WIN32)
inline constexpr std::string_view kProbePlatform = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view kProbePlatform = "macos";
#else
inline constexpr std::string_view kProbePlatform = "other";
#endif

inline constexpr std::string_view kGateAudioDirVariable = "QUILLMORA_GATE_AUDIO_DIR";
inline constexpr std::string_view kRecordsFileName = "records.jsonl";
inline constexpr std::string_view kManifestFileName = "manifest.jsonl";

struct GateAudioError {
  enum class Kind { no_repository_root, io, wav, serialize };
  Kind kind;
  std::string detail;  // the underlying text; empty for no_repository_root

  // The text shown to the user and appended to evidence.
  std::string text() const;
};

template <class T>
using GateAudioResult = std::expected<T, GateAudioError>;

// The folder, resolved anew on every call; nothing is created. The variable wins whenever it is set, even empty
// (then the folder is the current directory, written as the empty path). Otherwise the first folder holding a
// ".git" entry (a folder, or the file of a linked worktree) at or above the current directory, then at or above
// the executable's folder, joined with "data/gate-audio".
GateAudioResult<std::filesystem::path> resolve_gate_audio_dir();

// The same rule over given inputs: the variable's value (if set) and the start folders in order.
GateAudioResult<std::filesystem::path> resolve_gate_audio_dir_from(
    const std::optional<std::string>& variable, const std::vector<std::filesystem::path>& start_folders);

// Appends one compact JSON line to a JSON-lines file of the folder (created with its parents when missing). The
// line and its line feed go out in one write on an append-only descriptor, so lines of probes running side by side
// never interleave. Answers the file's path.
GateAudioResult<std::filesystem::path> append_json_line(const std::filesystem::path& folder,
                                                        std::string_view file_name, const OrderedJson& record);

// Keeps a capture as "<capability>-<compact UTC stamp>.wav" (32-bit float, the extensible 68-byte header) and
// appends its line to "manifest.jsonl". A file written before a later step failed stays on disk. Answers the WAV
// file's full path.
GateAudioResult<std::filesystem::path> save_probe_audio(const std::filesystem::path& folder, ProbeKind capability,
                                                        std::span<const float> samples, std::uint32_t sample_rate,
                                                        std::uint16_t channels);

// (samples ÷ max(channels, 1)) × 1000 ÷ max(rate, 1), whole milliseconds rounded down.
std::uint64_t capture_duration_ms(std::uint64_t samples, std::uint32_t sample_rate, std::uint16_t channels);

// A path as text for reports: bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace qm::probes
