/*
 * Rewrites the size fields of a WAV or RF64 file whose recording stopped before its header was
 * finished, and returns the audio's duration in milliseconds. walk_chunks reads the header and
 * steps through chunks up to data, gathering the RIFF size, any ds64 block, the fmt rate and
 * alignment and the data chunk's place into a Layout. repair_interrupted_wav builds a Patch per
 * size field, drops those already right, and opens the file for writing only when some remain. The
 * duration comes from the bytes after the data header, never from a stored size.
 */
#include "meetings/library/wav_repair.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::meetings {
namespace {

constexpr std::string_view kNotWavText = "o arquivo de áudio não é um WAV reconhecível";
constexpr std::string_view kLayoutText = "cabeçalho WAV fora do layout esperado; nada foi corrigido";
// The largest value a 32-bit size field holds: RF64 files carry it in place of their sizes, and
// plain RIFF sizes are clamped to it.
constexpr std::uint64_t kMaxSize32 = 0xFFFFFFFFu;
// Enough for any header a recorder or an editor writes; a walk that needs more is not a recording of ours.
constexpr int kMaxChunksBeforeData = 1024;

std::string system_text() { return std::strerror(errno); }

// Owns one descriptor and closes it on destruction unless negative; copies are deleted so it is
// closed once.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // The close of a written file can report a late write error.
  int release_and_close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

// pread reads at an absolute offset without moving the file position; EINTR retries, and end of
// file before size bytes fails with the EIO text because errno says nothing then.
Status read_at(int fd, std::uint64_t offset, void* out, std::size_t size) {
  auto* bytes = static_cast<char*>(out);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("falha ao ler o áudio: " + system_text());
    if (n == 0) return fail("falha ao ler o áudio: " + std::string(std::strerror(EIO)));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Status write_at(int fd, std::uint64_t offset, const void* in, std::size_t size) {
  const auto* bytes = static_cast<const char*>(in);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("falha ao corrigir o áudio: " + system_text());
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint64_t le64(const unsigned char* p) { return std::uint64_t(le32(p)) | std::uint64_t(le32(p + 4)) << 32; }

std::array<unsigned char, 4> to_le32(std::uint32_t v) {
  return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v >> 16),
          static_cast<unsigned char>(v >> 24)};
}
std::array<unsigned char, 8> to_le64(std::uint64_t v) {
  std::array<unsigned char, 8> out{};
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
  return out;
}

// Compares exactly four bytes, so id must have four characters, as "fmt " does with its space.
bool id_is(const unsigned char* p, std::string_view id) { return std::memcmp(p, id.data(), 4) == 0; }

// One size field: where it is, what it holds now and what the length says it should hold.
struct Patch {
  std::uint64_t offset;
  std::uint64_t current;
  std::uint64_t wanted;
  int width;  // 4 or 8 bytes
};

// What walk_chunks gathers; the size fields are kept as found so that fields already right can be
// skipped.
struct Layout {
  bool rf64 = false;
  std::uint32_t riff_size = 0;
  std::optional<std::uint64_t> ds64_offset;  // start of the ds64 chunk
  std::array<unsigned char, 24> ds64{};      // riff size, data size, sample count
  bool fmt_seen = false;
  std::uint16_t block_align = 0;
  std::uint32_t byte_rate = 0;
  std::uint64_t data_offset = 0;  // start of the data chunk's header
  std::uint32_t data_size = 0;
};

Result<Layout> walk_chunks(int fd, std::uint64_t length) {
  std::array<unsigned char, 12> head{};
  // 44 bytes is the smallest canonical header: 12 for RIFF/WAVE, 8 + 16 for fmt, 8 for the data
  // header.
  if (length < 44) return fail(std::string(kNotWavText));
  if (auto read = read_at(fd, 0, head.data(), head.size()); !read) return fail(read.error());
  const bool riff = id_is(head.data(), "RIFF");
  const bool rf64 = id_is(head.data(), "RF64");
  if ((!riff && !rf64) || !id_is(head.data() + 8, "WAVE")) return fail(std::string(kNotWavText));

  Layout layout;
  layout.rf64 = rf64;
  layout.riff_size = le32(head.data() + 4);
  std::uint64_t offset = 12;
  // Any break below, and a walk that runs out of chunks or of file, ends in the layout error with
  // nothing written.
  for (int chunk = 0; chunk < kMaxChunksBeforeData; ++chunk) {
    if (offset + 8 > length) break;
    std::array<unsigned char, 8> header{};
    if (auto read = read_at(fd, offset, header.data(), header.size()); !read) return fail(read.error());
    const std::uint64_t size = le32(header.data() + 4);
    // Sizes are held as 64-bit so offset + 8 + size cannot wrap. Example: a chunk at 12 with size
    // 17 has its body at 20 and the next chunk at 20 + 17 + 1 = 38.
    const std::uint64_t body = offset + 8;
    if (id_is(header.data(), "data")) {
      // Data before fmt, or an RF64 file without ds64 as its first chunk, fails the layout.
      if (!layout.fmt_seen || (layout.rf64 && !layout.ds64_offset)) break;
      layout.data_offset = offset;
      layout.data_size = static_cast<std::uint32_t>(size);
      return layout;
    }
    // ds64 counts only as the first chunk of an RF64 file; anywhere else it is skipped like any
    // unknown chunk.
    if (id_is(header.data(), "ds64") && layout.rf64 && offset == 12) {
      if (size < 24 || body + 24 > length) break;
      if (auto read = read_at(fd, body, layout.ds64.data(), layout.ds64.size()); !read) return fail(read.error());
      layout.ds64_offset = offset;
    } else if (id_is(header.data(), "fmt ")) {
      std::array<unsigned char, 16> fmt{};
      if (size < 16 || body + 16 > length) break;
      if (auto read = read_at(fd, body, fmt.data(), fmt.size()); !read) return fail(read.error());
      layout.fmt_seen = true;
      // In the fmt body the byte rate sits at bytes 8 to 11 and the block alignment at 12 to 13.
      layout.byte_rate = le32(fmt.data() + 8);
      layout.block_align = le16(fmt.data() + 12);
    }
    // Chunks are padded to an even length.
    offset = body + size + (size & 1);
  }
  return fail(std::string(kLayoutText));
}

}  // namespace

Result<std::uint64_t> repair_interrupted_wav(const std::filesystem::path& path) {
  // Non-blocking, so a FIFO left at the path cannot hang the start.
  Fd reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (reader.get() < 0) return fail("falha ao ler o áudio: " + system_text());
  struct stat info {};
  if (::fstat(reader.get(), &info) != 0) return fail("falha ao ler o áudio: " + system_text());
  const auto length = static_cast<std::uint64_t>(info.st_size);

  auto layout = walk_chunks(reader.get(), length);
  if (!layout) return fail(std::move(layout.error()));

  // The data chunk is the last one: everything after its header is sound, including a frame cut mid-way.
  const std::uint64_t data_start = layout->data_offset + 8;
  // The walk accepts data only when its header ends within the file, so this cannot wrap. Example:
  // a 44-byte header plus 384000 bytes gives data_start 44 and data_bytes 384000.
  const std::uint64_t data_bytes = length - data_start;

  std::vector<Patch> patches;
  if (layout->rf64) {
    // ds is the start of the ds64 body, which holds the RIFF size, data size and sample count as
    // 64-bit values.
    const std::uint64_t ds = *layout->ds64_offset + 8;
    patches.push_back({4, layout->riff_size, kMaxSize32, 4});
    patches.push_back({layout->data_offset + 4, layout->data_size, kMaxSize32, 4});
    patches.push_back({ds, le64(layout->ds64.data()), length - 8, 8});
    patches.push_back({ds + 8, le64(layout->ds64.data() + 8), data_bytes, 8});
    // Whole frames only: with block_align 8, 1001 data bytes give 125 samples.
    if (layout->block_align > 0)
      patches.push_back({ds + 16, le64(layout->ds64.data() + 16), data_bytes / layout->block_align, 8});
  } else {
    patches.push_back({4, layout->riff_size, std::min(length - 8, kMaxSize32), 4});
    patches.push_back({layout->data_offset + 4, layout->data_size, std::min(data_bytes, kMaxSize32), 4});
  }
  std::erase_if(patches, [](const Patch& p) { return p.current == p.wanted; });

  if (!patches.empty()) {
    // No O_CREAT or O_TRUNC, so only the patched bytes change. A failure partway leaves the
    // earlier patches written.
    Fd writer(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (writer.get() < 0) return fail("falha ao corrigir o áudio: " + system_text());
    for (const auto& patch : patches) {
      Status written;
      if (patch.width == 4) {
        // Every 4-byte patch wants at most kMaxSize32, so the cast keeps the value.
        auto bytes = to_le32(static_cast<std::uint32_t>(patch.wanted));
        written = write_at(writer.get(), patch.offset, bytes.data(), bytes.size());
      } else {
        auto bytes = to_le64(patch.wanted);
        written = write_at(writer.get(), patch.offset, bytes.data(), bytes.size());
      }
      if (!written) return fail(std::move(written.error()));
    }
    if (writer.release_and_close() != 0) return fail("falha ao corrigir o áudio: " + system_text());
  }

  const std::uint64_t bytes_per_second = layout->byte_rate > 0 ? layout->byte_rate : kRecorderBytesPerSecond;
  // Multiplying before dividing keeps millisecond precision: 384000 bytes at 384000 bytes per
  // second give 1000.
  return data_bytes * 1000 / bytes_per_second;
}

}  // namespace qm::meetings
