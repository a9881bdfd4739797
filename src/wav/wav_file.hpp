#pragma once
// WAV files of 32-bit float samples: a writer for recordings and probe captures, and a reader/repairer of the
// header for files a writer never finished.
//
// Layout written (little-endian): "RIFF", size, "WAVE", the 40-byte WAVE_FORMAT_EXTENSIBLE "fmt " chunk (IEEE
// float sub-format, 32 valid bits, channel mask = the lowest min(channels, 18) bits), "data", size, samples. The
// two size fields stay 0 until the file is finalized, so a file left by a process that ended is recognisable and
// its sizes can be repaired from its length.
//
// Size fields are 32-bit. A compact file therefore cannot grow past 4 GiB; a growable file reserves a 28-byte
// JUNK chunk right after "WAVE" which, when the data passes that limit, becomes the "ds64" chunk of an RF64 file
// (the "RIFF" tag becomes "RF64" and the 32-bit sizes read 0xFFFFFFFF, as RF64 readers expect). Only header bytes
// change, so the upgrade cannot damage the audio.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/fd.hpp"
#include "common/result.hpp"

namespace qm::wav {

enum class WavLayout {
  compact,   // 68-byte header: fmt at byte 12, data chunk header at 60, samples from 68
  growable,  // 104-byte header: JUNK (later ds64) at 12, fmt at 48, data chunk header at 96, samples from 104
};

inline constexpr std::size_t kCompactHeaderBytes = 68;
inline constexpr std::size_t kGrowableHeaderBytes = 104;
inline constexpr std::size_t kWriteBufferBytes = 8192;

// The writer's own texts.
inline constexpr std::string_view kUnfinishedFrameText =
    "The number of samples written is not a multiple of the number of channels.";
inline constexpr std::string_view kSizeLimitText =
    "the WAV file cannot grow past 4 GiB: its header's 32-bit sizes cannot count more";

class WavWriter {
 public:
  // Creates (or truncates) the file and writes the header with both sizes 0. Errors are the system's text.
  static Result<WavWriter> create(const std::filesystem::path& path, std::uint32_t sample_rate,
                                  std::uint16_t channels, WavLayout layout = WavLayout::compact);

  WavWriter(WavWriter&& other) noexcept;
  WavWriter& operator=(WavWriter&& other) noexcept;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  // A writer dropped without finalize still flushes and writes the sizes of what it took, ignoring failures.
  ~WavWriter();

  // Appends interleaved samples (output is buffered). A compact file refuses samples that would take it past
  // 4 GiB, writing none of them. After a failure every later call fails with the same text.
  Status write_samples(std::span<const float> samples);

  // Two-channel files: frames (left[k], right[k]) for k below the longer length, the shorter side padded with 0.0.
  Status write_stereo(std::span<const float> left, std::span<const float> right);

  // Flushes, writes the sizes (upgrading a growable file to RF64 when they do not fit 32 bits) and closes. When the
  // samples do not fill whole frames the sizes are still written and the unfinished-frame text is answered.
  Status finalize();

  std::uint64_t samples_written() const { return data_bytes_ / sizeof(float); }
  std::uint64_t frames_written() const { return channels_ ? samples_written() / channels_ : 0; }
  std::uint64_t data_bytes() const { return data_bytes_; }
  WavLayout layout() const { return layout_; }

#ifdef QM_TEST_HOOKS
  // Counts `samples` zero samples as written without writing them (a hole in the file), so tests can reach the
  // 4 GiB limit without writing gigabytes.
  Status skip_samples_for_test(std::uint64_t samples);
#endif

 private:
  WavWriter() = default;
  Status flush_buffer();
  Status write_all(const std::byte* data, std::size_t bytes);
  Status write_sizes();
  Status fail_with(std::string text);
  void abandon();

  UniqueFd fd_;
  std::uint32_t sample_rate_ = 0;
  std::uint16_t channels_ = 0;
  WavLayout layout_ = WavLayout::compact;
  std::uint64_t data_bytes_ = 0;     // handed in
  std::uint64_t flushed_bytes_ = 0;  // reached the file
  std::vector<std::byte> buffer_;
  std::size_t pending_ = 0;
  std::string failure_;
  bool finished_ = false;
};

// What a WAV file's header says, read by walking its chunks ("RIFF"/"RF64", "ds64", "fmt ", "data").
struct WavInfo {
  bool rf64 = false;
  std::uint16_t format_tag = 0;      // 0xFFFE for the extensible form
  std::uint16_t sample_format = 0;   // the tag, or for the extensible form the sub-format's code (3 = IEEE float)
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t byte_rate = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint64_t data_offset = 0;     // first sample byte
  std::uint64_t declared_data_bytes = 0;  // from the header (ds64 for RF64); 0 in a file never finalized
  std::uint64_t file_bytes = 0;

  // The sample bytes the file really holds: the declared size when the header has one that fits in the file,
  // otherwise everything after the data chunk header (a file never finalized, or sizes clamped at 4 GiB).
  std::uint64_t data_bytes() const;
  // data_bytes × 1000 / byte rate, truncated (a 48 kHz stereo float recording: bytes × 1000 / 384000).
  std::uint64_t duration_ms() const;
};

enum class WavFault {
  missing,            // no file at that path
  unreadable,         // the file could not be opened or read
  not_wav,            // shorter than 44 bytes, or not RIFF/RF64 + WAVE
  unexpected_layout,  // no fmt chunk followed by a data chunk header inside the file
  unwritable,         // repairing: the new sizes could not be written
  outside_folder,     // repairing in a folder: the path lies outside it
  linked,             // repairing in a folder: a symbolic link on the way or in place of the file
  hard_linked,        // repairing in a folder: the file has a second name, so it may be one from elsewhere
};

struct WavError {
  WavFault fault;
  std::string detail;  // the system's text for missing, unreadable and unwritable
};

// The texts the meetings library reports for each fault (a missing file is no fault there; its text is the read
// failure's).
std::string wav_error_text(const WavError& error);

// Reads only the header; never changes the file.
std::expected<WavInfo, WavError> read_wav_info(const std::filesystem::path& path);

// Writes the sizes a finished file would have from the file's length: RIFF size = length - 8, data size = every
// byte after the data chunk header (a cut last frame included). Sizes past 32 bits turn a file with the reserved
// chunk into RF64; in a compact file they are clamped to 0xFFFFFFFF (its duration is still read from the length).
// Only size fields (and, for RF64, the first 48 bytes) change; a file failing the checks is left as it was.
// Answers the header as repaired.
std::expected<WavInfo, WavError> repair_wav_header(const std::filesystem::path& path);

// The same for a file that must lie inside `folder`: opened component by component without following links, and
// only when it is a regular file with that one name, so neither a symbolic nor a hard link left at the path can
// ever have a file elsewhere rewritten. A folder
// at the path reads as unreadable, any other kind of file as not a WAV; nothing at all there is `missing`, even
// outside the folder.
std::expected<WavInfo, WavError> repair_wav_header_in(const std::filesystem::path& folder,
                                                      const std::filesystem::path& path);

}  // namespace qm::wav
