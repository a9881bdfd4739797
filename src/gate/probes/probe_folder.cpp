/*
 * Locates the probe audio folder and writes into it. resolve_gate_audio_dir gathers the
 * environment variable and the start folders and hands them to resolve_gate_audio_dir_from;
 * save_probe_audio writes a WAV, then appends its manifest line through append_json_line. Each
 * failure is returned as a GateAudioError whose text() forms the user-facing message, and
 * path_text renders paths for that text.
 */
#include "gate/probes/probe_folder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>

#include "common/fd.hpp"
#include "common/utc_time.hpp"
#include "wav/wav_file.hpp"

namespace qm::probes {
namespace fs = std::filesystem;
namespace {

std::string os_error_text(int error) {
  // The system's message followed by the number, e.g. "... (os error 2)" for ENOENT.
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

GateAudioError io_error(std::string detail) { return {GateAudioError::Kind::io, std::move(detail)}; }
GateAudioError wav_error(std::string detail) { return {GateAudioError::Kind::wav, std::move(detail)}; }

// The empty folder stands for the current directory, which exists.
GateAudioResult<void> create_folder(const fs::path& folder) {
  if (folder.empty()) return {};
  std::error_code error;
  // An already existing folder is not an error for create_directories.
  fs::create_directories(folder, error);
  if (error) return std::unexpected(io_error(os_error_text(error.value())));
  return {};
}

std::optional<fs::path> executable_folder() {
  std::error_code error;
  // This link exists only where /proc is mounted; elsewhere the lookup fails and only the current
  // directory is searched.
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace

std::string GateAudioError::text() const {
  switch (kind) {
    case Kind::no_repository_root: return "raiz do repositório não encontrada (sem .git acima do diretório atual)";
    case Kind::io: return "falha de escrita: " + detail;
    case Kind::wav: return "falha ao gravar o WAV: " + detail;
    case Kind::serialize: return "falha ao serializar o registro: " + detail;
  }
  // Reached only by a kind outside the enumerators; the bare detail is shown.
  return detail;
}

std::string path_text(const fs::path& path) {
  // The replacing JSON writer already turns every malformed sequence into U+FFFD; reading its output back gives
  // the cleaned text.
  auto cleaned = parse_json(json_text(Json(path.native())));
  // If the round trip does not yield a string, the path reads as empty text.
  return cleaned && cleaned->is_string() ? cleaned->get<std::string>() : std::string();
}

GateAudioResult<fs::path> resolve_gate_audio_dir_from(const std::optional<std::string>& variable,
                                                      const std::vector<fs::path>& start_folders) {
  // A set variable is taken as is, without checking that the folder exists.
  if (variable) return fs::path(*variable);
  for (const fs::path& start : start_folders) {
    for (fs::path folder = start;;) {
      std::error_code error;
      // A query that fails counts as no entry.
      if (fs::exists(folder / ".git", error) && !error) return folder / "data/gate-audio";
      fs::path parent = folder.parent_path();
      // The walk ends at the root, whose parent is itself, or when a relative path runs out of
      // parents, e.g. "a/b" to "a" to "".
      if (parent.empty() || parent == folder) break;
      folder = std::move(parent);
    }
  }
  return std::unexpected(GateAudioError{GateAudioError::Kind::no_repository_root, {}});
}

GateAudioResult<fs::path> resolve_gate_audio_dir() {
  std::optional<std::string> variable;
  if (const char* value = std::getenv(std::string(kGateAudioDirVariable).c_str())) variable = value;
  std::vector<fs::path> starts;
  std::error_code error;
  // A current directory that cannot be read is skipped, leaving only the executable's folder.
  if (fs::path current = fs::current_path(error); !error) starts.push_back(std::move(current));
  if (auto exe = executable_folder()) starts.push_back(std::move(*exe));
  return resolve_gate_audio_dir_from(variable, starts);
}

GateAudioResult<fs::path> append_json_line(const fs::path& folder, std::string_view file_name,
                                           const OrderedJson& record) {
  if (auto made = create_folder(folder); !made) return std::unexpected(made.error());
  const fs::path path = folder / file_name;
  // O_APPEND makes each write land at the current end even with other writers; 0644 applies only
  // when the file is created; UniqueFd closes the descriptor on every return.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(io_error(os_error_text(errno)));
  std::string line;
  try {
    // Serializing happens after the open, so a serialize failure can leave a newly created, empty
    // file behind.
    line = json_text(record);
  } catch (const std::exception& e) {
    return std::unexpected(GateAudioError{GateAudioError::Kind::serialize, e.what()});
  }
  line.push_back('\n');
  // One write puts the whole line at the end of the file; only a short write (disk full) needs a second.
  for (std::size_t done = 0; done < line.size();) {
    ssize_t n = ::write(fd.get(), line.data() + done, line.size() - done);
    if (n < 0) {
      // A write interrupted by a signal is retried from the same offset.
      if (errno == EINTR) continue;
      return std::unexpected(io_error(os_error_text(errno)));
    }
    done += static_cast<std::size_t>(n);
  }
  return path;
}

std::uint64_t capture_duration_ms(std::uint64_t samples, std::uint32_t sample_rate, std::uint16_t channels) {
  const std::uint64_t frames = samples / std::max<std::uint64_t>(channels, 1);
  // Example: 288000 samples, 48000 Hz, 2 channels give 144000 frames and 3000 ms; a zero rate or
  // channel count is treated as 1.
  return frames * 1000 / std::max<std::uint64_t>(sample_rate, 1);
}

GateAudioResult<fs::path> save_probe_audio(const fs::path& folder, ProbeKind capability,
                                           std::span<const float> samples, std::uint32_t sample_rate,
                                           std::uint16_t channels) {
  if (auto made = create_folder(folder); !made) return std::unexpected(made.error());
  const std::string file_name = std::string(probe_kind_word(capability)) + "-" + compact_timestamp() + ".wav";
  const fs::path path = folder / file_name;
  {
    // The writer lives only in this block, so it is destroyed before the manifest line is
    // appended.
    auto writer = wav::WavWriter::create(path, sample_rate, channels, wav::WavLayout::compact);
    if (!writer) return std::unexpected(wav_error(writer.error()));
    // A writer left behind by a failure still gives the file the sizes of what reached it.
    if (auto written = writer->write_samples(samples); !written) return std::unexpected(wav_error(written.error()));
    if (auto finished = writer->finalize(); !finished) return std::unexpected(wav_error(finished.error()));
  }
  OrderedJson record;
  record["platform"] = kProbePlatform;
  record["capability"] = probe_kind_word(capability);
  // Only the file name is recorded, so the line stays valid relative to the folder if the folder
  // moves.
  record["file"] = path_text(fs::path(file_name));
  record["durationMs"] = capture_duration_ms(samples.size(), sample_rate, channels);
  record["sampleRate"] = sample_rate;
  record["channels"] = channels;
  // Always "f32", since the writer is fed the float samples unchanged whatever format the device
  // delivered.
  record["sampleFormat"] = "f32";
  record["recordedAt"] = utc_timestamp_iso();
  // A failing manifest append returns its error even though the WAV is already complete on disk.
  if (auto line = append_json_line(folder, kManifestFileName, record); !line) return std::unexpected(line.error());
  return path;
}

}  // namespace qm::probes
