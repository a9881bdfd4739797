/*
 * Writes 32-bit float WAVE files and reads and repairs their headers. WavWriter::create writes a
 * header with zero sizes, and write_samples and write_stereo gather samples in a buffer that is
 * appended at the file position. finalize, or the destructor through abandon, flushes that buffer
 * and fills in the sizes from the bytes that actually reached the file. The growable layout
 * reserves a JUNK chunk after "WAVE", so write_size_fields can turn it into ds64 and tag the file
 * RF64 once sizes pass 32 bits; the compact layout refuses data that would overflow instead.
 * walk_header parses chunks up to "data" for read_wav_info, and the repair functions rewrite the
 * sizes from the file's length.
 */
#include "wav/wav_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>

#include "common/open_beneath.hpp"

namespace qm::wav {
namespace {

// Header fields and float samples are copied straight from memory, so the host's byte order must
// be the little-endian order WAVE uses.
static_assert(std::endian::native == std::endian::little, "samples and header fields are written in place");

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kReservedChunkBody = 28;  // ds64: RIFF size, data size, sample count (u64 each), table (u32)
// More chunks before the data than any writer puts there: a damaged file (zeros read as empty chunks) must not
// keep a reader, or the start-up recovery, walking gigabytes eight bytes at a time.
constexpr int kMaxChunksBeforeData = 1024;

// The IEEE-float sub-format GUID 00000003-0000-0010-8000-00aa00389b71 as stored in a file.
constexpr std::array<std::uint8_t, 16> kFloatSubFormat = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                          0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

std::string os_error_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// memcpy reads and writes fields at any byte offset, with no alignment or aliasing requirement.
void put_u16(std::byte* at, std::uint16_t v) { std::memcpy(at, &v, 2); }
void put_u32(std::byte* at, std::uint32_t v) { std::memcpy(at, &v, 4); }
void put_u64(std::byte* at, std::uint64_t v) { std::memcpy(at, &v, 8); }
void put_tag(std::byte* at, const char (&tag)[5]) { std::memcpy(at, tag, 4); }
std::uint16_t get_u16(const std::byte* at) {
  std::uint16_t v;
  std::memcpy(&v, at, 2);
  return v;
}
std::uint32_t get_u32(const std::byte* at) {
  std::uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}
std::uint64_t get_u64(const std::byte* at) {
  std::uint64_t v;
  std::memcpy(&v, at, 8);
  return v;
}
bool has_tag(const std::byte* at, const char (&tag)[5]) { return std::memcmp(at, tag, 4) == 0; }

std::size_t header_bytes(WavLayout layout) {
  return layout == WavLayout::compact ? kCompactHeaderBytes : kGrowableHeaderBytes;
}

// Both size fields are left zero, which readers treat as a placeholder until sizes are written.
// The data tag lands at offset 60 for compact and at 96 for growable, after the 36-byte JUNK
// reserve. For example, 2 channels at 48000 Hz record a byte rate of 384000, a block align of 8
// and a channel mask of 0x3.
std::vector<std::byte> build_header(WavLayout layout, std::uint32_t rate, std::uint16_t channels) {
  std::vector<std::byte> h(header_bytes(layout), std::byte{0});
  put_tag(&h[0], "RIFF");
  put_tag(&h[8], "WAVE");
  std::size_t at = 12;
  if (layout == WavLayout::growable) {
    put_tag(&h[at], "JUNK");
    put_u32(&h[at + 4], kReservedChunkBody);
    at += 8 + kReservedChunkBody;
  }
  put_tag(&h[at], "fmt ");
  put_u32(&h[at + 4], 40);
  // 0xFFFE marks the extensible format, whose sub-format GUID below says the samples are IEEE
  // floats.
  put_u16(&h[at + 8], 0xFFFE);
  put_u16(&h[at + 10], channels);
  put_u32(&h[at + 12], rate);
  put_u32(&h[at + 16], static_cast<std::uint32_t>(static_cast<std::uint64_t>(rate) * channels * 4));
  put_u16(&h[at + 20], static_cast<std::uint16_t>(channels * 4));
  put_u16(&h[at + 22], 32);
  // 22 extension bytes follow: valid bits, channel mask and the 16-byte sub-format.
  put_u16(&h[at + 24], 22);
  put_u16(&h[at + 26], 32);
  // The mask sets one bit for each of the first 18 channels. More channels still get 0x3FFFF, and
  // zero channels get an empty mask.
  const unsigned mask_bits = std::min<unsigned>(channels, 18);
  put_u32(&h[at + 28], mask_bits == 0 ? 0u : static_cast<std::uint32_t>((1u << mask_bits) - 1));
  std::memcpy(&h[at + 32], kFloatSubFormat.data(), kFloatSubFormat.size());
  at += 8 + 40;
  put_tag(&h[at], "data");
  return h;
}

// Loops until every byte is written at its offset, retrying on EINTR. pwrite leaves the file
// position alone, and the writer's write() calls rely on that position.
Status pwrite_all(int fd, const std::byte* data, std::size_t bytes, std::uint64_t offset) {
  while (bytes > 0) {
    ssize_t n = ::pwrite(fd, data, bytes, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    data += n;
    bytes -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

// Writes the size fields for a file of `file_bytes` whose data chunk header ends at `data_offset`. With a
// reserved chunk of at least 28 bytes first after "WAVE", sizes past 32 bits make it RF64; without one they are
// clamped.
Status write_size_fields(int fd, std::uint64_t data_offset, std::uint64_t file_bytes, std::uint64_t data_bytes,
                         std::uint16_t block_align, std::uint32_t first_chunk_size, bool first_chunk_reserved,
                         bool already_rf64) {
  // Example: a growable file of 5,000,000,104 bytes gives riff_bytes of 5,000,000,096, which is
  // past 32 bits, so the RF64 path runs. Without a reserved chunk, both fields would instead be
  // clamped to 0xFFFFFFFF, which readers take as a placeholder and measure from the file length.
  const std::uint64_t riff_bytes = file_bytes - 8;
  const bool fits = riff_bytes <= kU32Max && data_bytes <= kU32Max;
  // A file already tagged RF64 keeps that form even when its sizes fit in 32 bits again.
  if (!first_chunk_reserved || (fits && !already_rf64)) {
    std::byte riff[8];
    put_tag(&riff[0], "RIFF");
    put_u32(&riff[4], static_cast<std::uint32_t>(std::min(riff_bytes, kU32Max)));
    if (auto ok = pwrite_all(fd, riff, 8, 0); !ok) return ok;
    std::byte size[4];
    put_u32(size, static_cast<std::uint32_t>(std::min(data_bytes, kU32Max)));
    return pwrite_all(fd, size, 4, data_offset - 4);
  }
  // RF64: the data chunk's own size first, so a failure half-way leaves a file still tagged RIFF whose sizes any
  // later repair recomputes from its length.
  std::byte size[4];
  put_u32(size, static_cast<std::uint32_t>(kU32Max));
  if (auto ok = pwrite_all(fd, size, 4, data_offset - 4); !ok) return ok;
  std::byte ds64[8 + kReservedChunkBody] = {};
  put_tag(&ds64[0], "ds64");
  // Keeping the chunk's existing size leaves every later chunk at its current offset.
  put_u32(&ds64[4], first_chunk_size);
  put_u64(&ds64[8], riff_bytes);
  put_u64(&ds64[16], data_bytes);
  // The sample count is data bytes over block align, which counts frames: 8,000,000 bytes at block
  // align 8 give 1,000,000.
  put_u64(&ds64[24], block_align ? data_bytes / block_align : 0);
  // A minimal ds64 of another writer has no table-length field; ours always has room for it.
  const std::size_t ds64_bytes = first_chunk_size >= kReservedChunkBody ? sizeof ds64 : 8 + 24;
  // Offset 12 is the first chunk right after "WAVE". The 32-byte form, used for a chunk of 24 to
  // 27 bytes, stays inside that chunk's body.
  if (auto ok = pwrite_all(fd, ds64, ds64_bytes, 12); !ok) return ok;
  std::byte riff[8];
  put_tag(&riff[0], "RF64");
  put_u32(&riff[4], static_cast<std::uint32_t>(kU32Max));
  return pwrite_all(fd, riff, 8, 0);
}

}  // namespace

// ---- writer ----

Result<WavWriter> WavWriter::create(const std::filesystem::path& path, std::uint32_t sample_rate,
                                    std::uint16_t channels, WavLayout layout) {
  // O_TRUNC starts from an empty file, so anything already at the path is replaced.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error_text(errno));
  WavWriter writer;
  writer.fd_ = UniqueFd(fd);
  writer.sample_rate_ = sample_rate;
  writer.channels_ = channels;
  writer.layout_ = layout;
  writer.buffer_.resize(kWriteBufferBytes);
  auto header = build_header(layout, sample_rate, channels);
  if (auto ok = pwrite_all(fd, header.data(), header.size(), 0); !ok) return fail(ok.error());
  // Samples are appended with write() at the file position, so the position must sit at the
  // header's end; pwrite left it at 0.
  if (::lseek(fd, static_cast<off_t>(header.size()), SEEK_SET) < 0) return fail(os_error_text(errno));
  return writer;
}

// The moved-from writer is marked finished with nothing pending, so its destructor neither flushes
// nor rewrites the file now owned here.
WavWriter::WavWriter(WavWriter&& other) noexcept
    : fd_(std::move(other.fd_)),
      sample_rate_(other.sample_rate_),
      channels_(other.channels_),
      layout_(other.layout_),
      data_bytes_(other.data_bytes_),
      flushed_bytes_(other.flushed_bytes_),
      buffer_(std::move(other.buffer_)),
      pending_(std::exchange(other.pending_, 0)),
      failure_(std::move(other.failure_)),
      finished_(std::exchange(other.finished_, true)) {}

WavWriter& WavWriter::operator=(WavWriter&& other) noexcept {
  if (this != &other) {
    // The file this writer held is sized and closed before it takes over the other one.
    abandon();
    fd_ = std::move(other.fd_);
    sample_rate_ = other.sample_rate_;
    channels_ = other.channels_;
    layout_ = other.layout_;
    data_bytes_ = other.data_bytes_;
    flushed_bytes_ = other.flushed_bytes_;
    buffer_ = std::move(other.buffer_);
    pending_ = std::exchange(other.pending_, 0);
    failure_ = std::move(other.failure_);
    finished_ = std::exchange(other.finished_, true);
  }
  return *this;
}

WavWriter::~WavWriter() { abandon(); }

void WavWriter::abandon() {
  // finalize sets finished_ first, so a finalized writer is never touched again here.
  if (finished_ || !fd_) return;
  finished_ = true;
  // Last attempt for a writer that was not finalized (after a failure): whatever reached the file gets its sizes.
  if (failure_.empty()) (void)flush_buffer();
  (void)write_sizes();
  fd_.reset();
}

Status WavWriter::fail_with(std::string text) {
  // Keeping the text makes every later write or finalize return the same failure.
  failure_ = text;
  return fail(std::move(text));
}

Status WavWriter::write_all(const std::byte* data, std::size_t bytes) {
  while (bytes > 0) {
    ssize_t n = ::write(fd_.get(), data, bytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_with(os_error_text(errno));
    }
    data += n;
    bytes -= static_cast<std::size_t>(n);
    // flushed_bytes_ grows with each partial write, so bytes written before an error still count
    // toward the sizes.
    flushed_bytes_ += static_cast<std::uint64_t>(n);
  }
  return {};
}

Status WavWriter::flush_buffer() {
  if (pending_ == 0) return {};
  // pending_ is cleared before the write, so a failed flush never leaves the same bytes to be
  // written again.
  std::size_t bytes = std::exchange(pending_, 0);
  return write_all(buffer_.data(), bytes);
}

Status WavWriter::write_samples(std::span<const float> samples) {
  if (!failure_.empty()) return fail(failure_);
  if (finished_ || !fd_) return fail("the WAV file is already finalized");
  const std::uint64_t bytes = samples.size_bytes();
  // The compact layout has no reserved chunk for RF64. Data that would push the RIFF size (data
  // plus the header less its first 8 bytes) past 32 bits is therefore refused before anything is
  // buffered.
  if (layout_ == WavLayout::compact && data_bytes_ + bytes + (kCompactHeaderBytes - 8) > kU32Max) {
    return fail(std::string(kSizeLimitText));
  }
  const auto* src = reinterpret_cast<const std::byte*>(samples.data());
  std::size_t left = samples.size_bytes();
  // A batch that does not fit the free room flushes first. Example: with an empty buffer of B
  // bytes, a batch of 2B bytes is written straight to the file, while one of B/2 bytes is copied
  // in.
  if (pending_ + left > buffer_.size()) {
    if (auto ok = flush_buffer(); !ok) return ok;
    if (left >= buffer_.size()) {
      if (auto ok = write_all(src, left); !ok) return ok;
      // data_bytes_ counts what was handed in, while flushed_bytes_ counts only what reached the
      // file.
      data_bytes_ += bytes;
      return {};
    }
  }
  std::memcpy(buffer_.data() + pending_, src, left);
  pending_ += left;
  data_bytes_ += bytes;
  return {};
}

Status WavWriter::write_stereo(std::span<const float> left, std::span<const float> right) {
  if (channels_ != 2) return fail("write_stereo needs a two-channel WAV file");
  if (!failure_.empty()) return fail(failure_);
  if (finished_ || !fd_) return fail("the WAV file is already finalized");
  // Frames run to the longer side. With 3 left and 5 right samples, frames 3 and 4 get 0.0 on the
  // left.
  const std::size_t frames = std::max(left.size(), right.size());
  const std::uint64_t bytes = static_cast<std::uint64_t>(frames) * 8;
  if (layout_ == WavLayout::compact && data_bytes_ + bytes + (kCompactHeaderBytes - 8) > kU32Max) {
    return fail(std::string(kSizeLimitText));
  }
  std::size_t k = 0;
  while (k < frames) {
    // Each pass fills whole 8-byte frames, flushing when less than one frame of room is left.
    if (buffer_.size() - pending_ < 8) {
      if (auto ok = flush_buffer(); !ok) return ok;
    }
    const std::size_t room = (buffer_.size() - pending_) / 8;
    const std::size_t end = std::min(frames, k + room);
    auto* out = reinterpret_cast<float*>(buffer_.data() + pending_);
    // Three runs: both sides present, then only the longer side (the shorter is padded with silence).
    const std::size_t both = std::min({end, left.size(), right.size()});
    std::size_t j = 0;
    for (; k < both; ++k, ++j) {
      out[2 * j] = left[k];
      out[2 * j + 1] = right[k];
    }
    for (; k < end; ++k, ++j) {
      out[2 * j] = k < left.size() ? left[k] : 0.0f;
      out[2 * j + 1] = k < right.size() ? right[k] : 0.0f;
    }
    pending_ += j * 8;
  }
  // The limit check above counted the padded length, so data_bytes_ grows by the full frame count.
  data_bytes_ += bytes;
  return {};
}

// The sizes of what reached the file (after a failed write that is less than was handed in).
Status WavWriter::write_sizes() {
  // already_rf64 is passed as false, so a growable file whose sizes fit is written as plain RIFF.
  // The reserved size is kReservedChunkBody because build_header always gives the JUNK chunk that
  // size.
  const std::uint64_t offset = header_bytes(layout_);
  return write_size_fields(fd_.get(), offset, offset + flushed_bytes_, flushed_bytes_,
                           static_cast<std::uint16_t>(channels_ * 4), kReservedChunkBody,
                           layout_ == WavLayout::growable, false);
}

Status WavWriter::finalize() {
  if (finished_ || !fd_) return fail("the WAV file is already finalized");
  if (!failure_.empty()) return fail(failure_);
  // Marking the writer finished before flushing means neither a failure here nor the destructor
  // makes a second attempt.
  finished_ = true;
  if (auto ok = flush_buffer(); !ok) {
    (void)write_sizes();
    return ok;
  }
  if (auto ok = write_sizes(); !ok) return ok;
  // The descriptor is released before close so UniqueFd cannot close it again. EINTR from close is
  // not reported.
  int fd = fd_.release();
  if (::close(fd) != 0 && errno != EINTR) return fail(os_error_text(errno));
  // This check comes last: the file is already sized and closed when an incomplete final frame is
  // reported.
  if (channels_ != 0 && samples_written() % channels_ != 0) return fail(std::string(kUnfinishedFrameText));
  return {};
}

#ifdef QM_TEST_HOOKS
Status WavWriter::skip_samples_for_test(std::uint64_t samples) {
  if (auto ok = flush_buffer(); !ok) return ok;
  const std::uint64_t bytes = samples * sizeof(float);
  // ftruncate makes the skipped range read as zero bytes, which are 0.0f samples. Both counters
  // then advance as if those samples had been written.
  const std::uint64_t end = header_bytes(layout_) + data_bytes_ + bytes;
  if (::ftruncate(fd_.get(), static_cast<off_t>(end)) != 0) return fail(os_error_text(errno));
  if (::lseek(fd_.get(), static_cast<off_t>(end), SEEK_SET) < 0) return fail(os_error_text(errno));
  data_bytes_ += bytes;
  flushed_bytes_ += bytes;
  return {};
}
#endif

// ---- reader ----

std::uint64_t WavInfo::data_bytes() const {
  // Example: a declared size of 0 from a writer that never sized its file, with the file at
  // 1,000,104 bytes and data at 104, gives 1,000,000 bytes from the length.
  const std::uint64_t present = file_bytes > data_offset ? file_bytes - data_offset : 0;
  // In RF64 the declared size was already taken from ds64, so 0xFFFFFFFF there is a real length
  // rather than a clamp.
  const bool placeholder = declared_data_bytes == 0 || (!rf64 && declared_data_bytes == kU32Max);
  // A declared size beyond the file's end, as in a truncated file, is replaced by what is present.
  if (placeholder || declared_data_bytes > present) return present;
  return declared_data_bytes;
}

std::uint64_t WavInfo::duration_ms() const {
  std::uint64_t rate = byte_rate;
  // Without a byte rate in the header, the rate is derived: at 48000 Hz and block align 8,
  // 3,840,000 data bytes give 10000 ms.
  if (rate == 0) rate = static_cast<std::uint64_t>(sample_rate) * block_align;
  if (rate == 0) return 0;
  return data_bytes() * 1000 / rate;
}

std::string wav_error_text(const WavError& error) {
  // Missing and unreadable share one message that carries the system's detail text.
  switch (error.fault) {
    case WavFault::missing:
    case WavFault::unreadable:
      return "falha ao ler o áudio: " + error.detail;
    case WavFault::not_wav:
      return "o arquivo de áudio não é um WAV reconhecível";
    case WavFault::unexpected_layout:
      return "cabeçalho WAV fora do layout esperado; nada foi corrigido";
    case WavFault::unwritable:
      return "falha ao corrigir o áudio: " + error.detail;
    case WavFault::outside_folder:
      return "o áudio está fora da pasta de gravações; nada foi corrigido";
    case WavFault::linked:
      return "o áudio é um link simbólico; nada foi corrigido";
    case WavFault::hard_linked:
      return "o áudio tem mais de um nome (link físico); nada foi corrigido";
  }
  return {};
}

namespace {

// Holds what the walk learned, plus what size rewriting needs to know about the chunk right after
// "WAVE".
struct Walked {
  WavInfo info;
  std::uint32_t first_chunk_size = 0;
  bool first_chunk_reserved = false;  // a JUNK or ds64 chunk of at least 28 bytes right after "WAVE"
};

std::expected<Walked, WavError> walk_header(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(WavError{WavFault::unreadable, os_error_text(errno)});
  const std::uint64_t file_bytes = static_cast<std::uint64_t>(st.st_size);
  // Reads exactly the requested bytes. Reaching the end early means a chunk claims more than the
  // file holds, which counts as a layout fault rather than a read error.
  auto read_at = [fd](std::uint64_t offset, std::byte* out, std::size_t bytes) -> std::expected<void, WavError> {
    std::size_t done = 0;
    while (done < bytes) {
      ssize_t n = ::pread(fd, out + done, bytes - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(WavError{WavFault::unreadable, os_error_text(errno)});
      }
      if (n == 0) return std::unexpected(WavError{WavFault::unexpected_layout, {}});
      done += static_cast<std::size_t>(n);
    }
    return {};
  };

  Walked walked;
  WavInfo& info = walked.info;
  info.file_bytes = file_bytes;
  // Anything under 44 bytes, the size of the smallest canonical header, is not taken for a WAV.
  if (file_bytes < 44) return std::unexpected(WavError{WavFault::not_wav, {}});
  std::byte head[12];
  if (auto ok = read_at(0, head, 12); !ok) return std::unexpected(ok.error());
  const bool riff = has_tag(head, "RIFF");
  info.rf64 = has_tag(head, "RF64");
  if ((!riff && !info.rf64) || !has_tag(head + 8, "WAVE")) return std::unexpected(WavError{WavFault::not_wav, {}});

  const WavError layout_error{WavFault::unexpected_layout, {}};
  std::uint64_t ds64_data = 0;
  bool have_fmt = false;
  std::uint64_t at = 12;
  for (int walked_chunks = 0;; ++walked_chunks) {
    const bool first = walked_chunks == 0;
    // The walk ends at the data chunk. Running out of file, or reaching the chunk limit first, is
    // a layout fault.
    if (walked_chunks == kMaxChunksBeforeData || at + 8 > file_bytes) return std::unexpected(layout_error);
    std::byte chunk[8];
    if (auto ok = read_at(at, chunk, 8); !ok) return std::unexpected(ok.error());
    const std::uint32_t size = get_u32(chunk + 4);
    if (first) {
      walked.first_chunk_size = size;
      // A ds64 counts as reserved once its 24 bytes of sizes fit. A JUNK needs the full 28 bytes
      // so it can become a ds64 with a table-length field.
      walked.first_chunk_reserved = (has_tag(chunk, "JUNK") && size >= kReservedChunkBody) ||
                                    (has_tag(chunk, "ds64") && size >= 24);
    }
    // RF64 sizes live in ds64, so an RF64 file must begin with that chunk.
    if (info.rf64 && first && !has_tag(chunk, "ds64")) return std::unexpected(layout_error);
    if (has_tag(chunk, "data")) {
      // A data chunk met before any fmt chunk is refused, since the format would be unknown.
      if (!have_fmt) return std::unexpected(layout_error);
      info.data_offset = at + 8;
      // In RF64, a data size of 0xFFFFFFFF defers to the ds64 data size, the u64 that follows the
      // RIFF size.
      info.declared_data_bytes = (info.rf64 && size == kU32Max) ? ds64_data : size;
      return walked;
    }
    if (has_tag(chunk, "ds64")) {
      if (size < 24 || at + 8 + 24 > file_bytes) return std::unexpected(layout_error);
      std::byte body[24];
      if (auto ok = read_at(at + 8, body, 24); !ok) return std::unexpected(ok.error());
      ds64_data = get_u64(body + 8);
    } else if (has_tag(chunk, "fmt ")) {
      if (size < 16 || at + 8 + size > file_bytes) return std::unexpected(layout_error);
      // The body is zeroed so a fmt chunk shorter than 40 bytes leaves unread fields at 0; bytes
      // past 40 are skipped.
      std::byte body[40] = {};
      if (auto ok = read_at(at + 8, body, std::min<std::size_t>(size, 40)); !ok) return std::unexpected(ok.error());
      info.format_tag = get_u16(body);
      info.channels = get_u16(body + 2);
      info.sample_rate = get_u32(body + 4);
      info.byte_rate = get_u32(body + 8);
      info.block_align = get_u16(body + 12);
      info.bits_per_sample = get_u16(body + 14);
      info.sample_format = info.format_tag;
      // For the extensible format, the sample format is the first two bytes of the sub-format
      // GUID, for example 3 in this writer's float files.
      if (info.format_tag == 0xFFFE && size >= 40) info.sample_format = get_u16(body + 24);
      have_fmt = true;
    }
    // An odd-sized chunk is followed by one pad byte, so a 25-byte chunk moves the walk 34 bytes
    // on.
    at += 8 + static_cast<std::uint64_t>(size) + (size & 1u);
  }
}

}  // namespace

std::expected<WavInfo, WavError> read_wav_info(const std::filesystem::path& path) {
  // Non-blocking, so a FIFO left at the path cannot hang the caller (it reads as an empty file).
  int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (raw < 0) {
    int error = errno;
    // ENOENT is kept apart so a missing file is reported differently from one that cannot be
    // opened.
    return std::unexpected(WavError{error == ENOENT ? WavFault::missing : WavFault::unreadable, os_error_text(error)});
  }
  UniqueFd fd(raw);
  auto walked = walk_header(fd.get());
  if (!walked) return std::unexpected(walked.error());
  return walked->info;
}

namespace {

using Opener = std::function<std::expected<UniqueFd, WavError>(int flags)>;

// Opens for writing; a file that may only be read is still walked, so one failing the checks is reported as
// such (it would never be touched anyway) and only a good one as unwritable.
std::expected<WavInfo, WavError> repair_opened(const Opener& open) {
  // Only an unreadable open is retried read-only. Missing, linked, outside-folder and the other
  // opener faults are returned as they are.
  auto writable = open(O_RDWR);
  if (!writable) {
    if (writable.error().fault != WavFault::unreadable) return std::unexpected(writable.error());
    auto readable = open(O_RDONLY);
    if (!readable) return std::unexpected(readable.error());
    auto walked = walk_header(readable->get());
    if (!walked) return std::unexpected(walked.error());
    return std::unexpected(WavError{WavFault::unwritable, writable.error().detail});
  }
  const int fd = writable->get();
  auto walked = walk_header(fd);
  if (!walked) return std::unexpected(walked.error());
  const WavInfo& info = walked->info;
  // The walk stops only where a data header fits within the file, so data_offset never exceeds
  // file_bytes. Every byte after it is taken as data.
  const std::uint64_t data_bytes = info.file_bytes - info.data_offset;
  // Passing the file's own layout keeps an RF64 file RF64. It also lets a RIFF file with a
  // reserved first chunk become RF64 once it has grown past 32 bits.
  if (auto ok = write_size_fields(fd, info.data_offset, info.file_bytes, data_bytes, info.block_align,
                                  walked->first_chunk_size, walked->first_chunk_reserved, info.rf64);
      !ok) {
    return std::unexpected(WavError{WavFault::unwritable, ok.error()});
  }
  // The file is walked again so the caller gets the sizes as now stored on disk.
  auto again = walk_header(fd);
  if (!again) return std::unexpected(again.error());
  return again->info;
}

}  // namespace

std::expected<WavInfo, WavError> repair_wav_header(const std::filesystem::path& path) {
  return repair_opened([&](int flags) -> std::expected<UniqueFd, WavError> {
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK));
    if (fd) return fd;
    const int error = errno;
    return std::unexpected(WavError{error == ENOENT ? WavFault::missing : WavFault::unreadable, os_error_text(error)});
  });
}

std::expected<WavInfo, WavError> repair_wav_header_in(const std::filesystem::path& folder,
                                                      const std::filesystem::path& path) {
  return repair_opened([&](int flags) -> std::expected<UniqueFd, WavError> {
    auto opened = open_file_beneath(folder, path, flags);
    if (opened) return std::move(*opened);
    const BeneathError& error = opened.error();
    switch (error.fault) {
      case BeneathFault::missing: return std::unexpected(WavError{WavFault::missing, os_error_text(error.error)});
      case BeneathFault::link: return std::unexpected(WavError{WavFault::linked, {}});
      case BeneathFault::hard_link: return std::unexpected(WavError{WavFault::hard_linked, {}});
      case BeneathFault::outside: {
        struct stat entry {};
        // A path that does not exist at all is reported as missing rather than as outside the
        // folder.
        if (::lstat(path.c_str(), &entry) != 0 && errno == ENOENT)
          return std::unexpected(WavError{WavFault::missing, os_error_text(ENOENT)});
        return std::unexpected(WavError{WavFault::outside_folder, {}});
      }
      case BeneathFault::not_a_file:
        // A directory falls through to unreadable with its system text; any other kind of
        // non-regular entry is reported as not a WAV.
        if (error.error != EISDIR) return std::unexpected(WavError{WavFault::not_wav, {}});
        break;
      case BeneathFault::system: break;
    }
    return std::unexpected(WavError{WavFault::unreadable, os_error_text(error.error)});
  });
}

}  // namespace qm::wav
