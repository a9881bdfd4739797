/*
 * Tests the WAV writer, reader and header repair against files checked byte by byte. WavWriter
 * writes either a 68-byte compact header or a 104-byte growable one that reserves a 36-byte JUNK
 * chunk. It buffers samples and fills the size fields at finalize or at destruction. A killed
 * process leaves those fields zero, and repair_wav_header fills them from the file length,
 * switching a growable file past 4 GiB to RF64 and clamping a compact one. read_wav_info walks the
 * chunks and reports layout faults.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "wav/wav_file.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qm::wav;

class WavFileTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array; it is copied to
  // dir_ only once creation succeeds.
  void SetUp() override {
    char pattern[] = "/tmp/qm-wav-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path path(const char* name) const { return dir_ / name; }
  fs::path dir_;
};

std::vector<unsigned char> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_all(const fs::path& p, const std::vector<unsigned char>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads in host byte order; the file's fields are little-endian, so this matches only on a
// little-endian host, as these tests assume.
std::uint32_t u32_at(const std::vector<unsigned char>& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, &b[at], 4);
  return v;
}
std::uint64_t u64_at(const std::vector<unsigned char>& b, std::size_t at) {
  std::uint64_t v;
  std::memcpy(&v, &b[at], 8);
  return v;
}
std::string tag_at(const std::vector<unsigned char>& b, std::size_t at) {
  return std::string(reinterpret_cast<const char*>(&b[at]), 4);
}

// Writes little-endian explicitly, byte by byte, so the expected headers do not depend on the
// host.
void put16(std::vector<unsigned char>& b, std::uint16_t v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
void put32(std::vector<unsigned char>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void put_text(std::vector<unsigned char>& b, const char* text) { b.insert(b.end(), text, text + std::strlen(text)); }
// Overwrites a four-character tag in place; at() throws if the tag would run past the end.
void set_tag(std::vector<unsigned char>& b, std::size_t at, const char* tag) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<unsigned char>(tag[i]);
}

// The 68-byte header field by field, written independently of the writer.
std::vector<unsigned char> expected_compact_header(std::uint16_t channels, std::uint32_t rate, std::uint32_t mask,
                                                   std::uint32_t data_bytes) {
  // The RIFF size counts everything after its first 8 bytes: 68 - 8 = 60 header bytes plus the
  // data.
  std::vector<unsigned char> h;
  put_text(h, "RIFF");
  put32(h, data_bytes + 60);
  put_text(h, "WAVE");
  put_text(h, "fmt ");
  // A 40-byte fmt body. Format tag, channels, rate, byte rate, block align and bits take 16 bytes;
  // extension size 22, valid bits, channel mask and the 16-byte sub-format take the rest.
  put32(h, 40);
  put16(h, 0xFFFE);
  put16(h, channels);
  put32(h, rate);
  // Byte rate and block align follow from 4-byte float samples: 48000 Hz stereo gives 384000 bytes
  // a second and 8-byte frames.
  put32(h, rate * channels * 4);
  put16(h, static_cast<std::uint16_t>(channels * 4));
  put16(h, 32);
  put16(h, 22);
  put16(h, 32);
  put32(h, mask);
  const unsigned char guid[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                  0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
  h.insert(h.end(), guid, guid + 16);
  put_text(h, "data");
  put32(h, data_bytes);
  return h;
}

// The mask has one bit per channel up to 18 channels and stays at 18 bits above that, so 6
// channels give 0x3F and 20 give 0x3FFFF. Every case writes to the same file name, so the size
// check also shows the file is rewritten from the start.
TEST_F(WavFileTest, CompactHeaderForEveryChannelCount) {
  struct Case {
    std::uint16_t channels;
    std::uint32_t rate;
    std::uint32_t mask;
  };
  const Case cases[] = {{1, 44100, 0x1}, {2, 48000, 0x3}, {6, 48000, 0x3F}, {18, 8000, 0x3FFFF}, {20, 8000, 0x3FFFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channels);
    auto p = path("h.wav");
    auto writer = WavWriter::create(p, c.rate, c.channels);
    ASSERT_TRUE(writer) << writer.error();
    std::vector<float> samples(static_cast<std::size_t>(c.channels) * 3, 0.25f);
    ASSERT_TRUE(writer->write_samples(samples));
    ASSERT_TRUE(writer->finalize());
    auto bytes = read_all(p);
    ASSERT_EQ(bytes.size(), 68 + samples.size() * 4);
    auto header = expected_compact_header(c.channels, c.rate, c.mask, static_cast<std::uint32_t>(samples.size() * 4));
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 68), header);
  }
}

// The first write of one sample stops mid-frame. frames_written counts only whole frames: 6
// samples / 2 channels = 3. memcmp against the source shows that -0.0, the NaN and the subnormal
// are stored unchanged.
TEST_F(WavFileTest, SamplesAreStoredBitForBitAfterTheHeader) {
  auto p = path("s.wav");
  const std::vector<float> samples = {1.0f, -1.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(), 0x1p-149f, 3.5f};
  auto writer = WavWriter::create(p, 48000, 2);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->write_samples(std::span(samples).first(1)));
  ASSERT_TRUE(writer->write_samples(std::span(samples).subspan(1)));
  EXPECT_EQ(writer->frames_written(), 3u);
  ASSERT_TRUE(writer->finalize());
  auto bytes = read_all(p);
  ASSERT_EQ(bytes.size(), 68u + 24u);
  EXPECT_EQ(std::memcmp(&bytes[68], samples.data(), 24), 0);
}

TEST_F(WavFileTest, LargeWritesPassTheBufferAndKeepOrder) {
  auto p = path("big.wav");
  std::vector<float> a(5000), b(3);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<float>(i);
  b = {-1.0f, -2.0f, -3.0f};
  auto writer = WavWriter::create(p, 48000, 1);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->write_samples(b));  // sits in the buffer ...
  ASSERT_TRUE(writer->write_samples(a));  // ... and must reach the file before this
  ASSERT_TRUE(writer->write_samples(b));
  ASSERT_TRUE(writer->finalize());
  auto bytes = read_all(p);
  // 5006 samples of 4 bytes after the 68-byte header.
  ASSERT_EQ(bytes.size(), 68 + (5000 + 6) * 4u);
  std::vector<float> back((bytes.size() - 68) / 4);
  std::memcpy(back.data(), &bytes[68], back.size() * 4);
  std::vector<float> expected = b;
  expected.insert(expected.end(), a.begin(), a.end());
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(back, expected);
}

// write_stereo interleaves left and right and pads the shorter side with 0 up to the longer one;
// two empty sides write nothing.
TEST_F(WavFileTest, StereoFramesPadTheShorterSideWithSilence) {
  struct Case {
    std::vector<float> left, right, frames;
  };
  const Case cases[] = {
      {{1, 2, 3}, {-1}, {1, -1, 2, 0, 3, 0}},
      {{}, {4, 5}, {0, 4, 0, 5}},
      {{7}, {8}, {7, 8}},
      {{}, {}, {}},
  };
  for (const auto& c : cases) {
    auto p = path("st.wav");
    auto writer = WavWriter::create(p, 48000, 2);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write_stereo(c.left, c.right));
    ASSERT_TRUE(writer->finalize());
    auto bytes = read_all(p);
    std::vector<float> back((bytes.size() - 68) / 4);
    std::memcpy(back.data(), bytes.data() + 68, back.size() * 4);
    EXPECT_EQ(back, c.frames);
  }
  // Many frames across several buffer fills.
  auto p = path("st-long.wav");
  std::vector<float> left(10000), right(7000);
  for (std::size_t i = 0; i < left.size(); ++i) left[i] = static_cast<float>(i);
  for (std::size_t i = 0; i < right.size(); ++i) right[i] = -static_cast<float>(i);
  auto writer = WavWriter::create(p, 48000, 2);
  ASSERT_TRUE(writer);
  // One frame written first shifts the stereo frames by 8 bytes, which the check below adds to the
  // offset, and shows that write_stereo appends after earlier samples.
  ASSERT_TRUE(writer->write_samples(std::vector<float>{9.0f, 9.0f}));
  ASSERT_TRUE(writer->write_stereo(left, right));
  ASSERT_TRUE(writer->finalize());
  auto bytes = read_all(p);
  ASSERT_EQ(bytes.size(), 68 + 10001 * 8u);
  for (std::size_t k = 0; k < 10000; ++k) {
    float lr[2];
    std::memcpy(lr, &bytes[68 + 8 + 8 * k], 8);
    ASSERT_EQ(lr[0], left[k]) << k;
    // Right holds 7000 samples, so frames 7000 to 9999 carry 0 on the right.
    ASSERT_EQ(lr[1], k < right.size() ? right[k] : 0.0f) << k;
  }
  auto mono = WavWriter::create(path("m.wav"), 48000, 1);
  ASSERT_TRUE(mono);
  // A one-channel writer refuses stereo writes.
  EXPECT_FALSE(mono->write_stereo(left, right));
}

// Three samples in two channels leave half a frame. finalize reports it but still writes the
// sizes: 68 + 12 = 80 bytes, RIFF size 12 + 60 = 72, and data size 12 at offset 64.
TEST_F(WavFileTest, UnfinishedFrameFailsTheFinishButTheSizesAreWritten) {
  auto p = path("odd.wav");
  auto writer = WavWriter::create(p, 48000, 2);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->write_samples(std::vector<float>{0.1f, 0.2f, 0.3f}));
  auto finished = writer->finalize();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error(), "The number of samples written is not a multiple of the number of channels.");
  auto bytes = read_all(p);
  ASSERT_EQ(bytes.size(), 80u);
  EXPECT_EQ(u32_at(bytes, 4), 72u);
  EXPECT_EQ(u32_at(bytes, 64), 12u);
}

// The writer goes out of scope without finalize, and its destructor still flushes and writes the
// sizes: 10 samples are 40 bytes, and the RIFF size is 40 + 60 = 100.
TEST_F(WavFileTest, WriterDroppedWithoutFinishStillWritesItsSizes) {
  auto p = path("dropped.wav");
  {
    auto writer = WavWriter::create(p, 48000, 2);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write_samples(std::vector<float>(10, 0.5f)));
  }
  auto bytes = read_all(p);
  ASSERT_EQ(bytes.size(), 68u + 40u);
  EXPECT_EQ(u32_at(bytes, 4), 100u);
  EXPECT_EQ(u32_at(bytes, 64), 40u);
}

// Finalizing with no samples leaves exactly the header with data size 0, and a write after
// finalize is refused.
TEST_F(WavFileTest, EmptyRecordingKeepsA68ByteHeaderWithDataSizeZero) {
  auto p = path("empty.wav");
  auto writer = WavWriter::create(p, 48000, 2);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->finalize());
  EXPECT_EQ(read_all(p), expected_compact_header(2, 48000, 3, 0));
  EXPECT_FALSE(writer->write_samples(std::vector<float>{1.0f, 1.0f}));
}

// A process killed while recording: no destructor runs, nothing after the last full buffer reaches the file.
fs::path killed_recording(const fs::path& p, WavLayout layout, std::size_t frames) {
  // The child records and leaves through _exit, which runs no destructors, so the writer neither
  // flushes its buffer nor writes the sizes. Exit codes 2 and 3 tell which step failed.
  pid_t child = ::fork();
  if (child == 0) {
    auto writer = WavWriter::create(p, 48000, 2, layout);
    if (!writer) ::_exit(2);
    std::vector<float> left(frames, 0.25f), right(frames, -0.25f);
    if (!writer->write_stereo(left, right)) ::_exit(3);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return p;
}

// The sizes show the writer flushing in 8192-byte buffers. 48000 frames of 8 bytes are 384000
// bytes, or 46.875 buffers, so 46 * 8192 = 376832 bytes reached the file. The data size sits in
// the last 4 bytes of either header.
TEST_F(WavFileTest, KilledWriterLeavesZeroSizesThatTheRepairFillsFromTheLength) {
  for (auto layout : {WavLayout::compact, WavLayout::growable}) {
    const std::size_t header = layout == WavLayout::compact ? 68 : 104;
    auto p = killed_recording(path("killed.wav"), layout, 48000);
    auto bytes = read_all(p);
    // 48000 frames are 384000 bytes: 46 whole buffers reached the file, the rest died with the process.
    ASSERT_EQ(bytes.size(), header + 46 * 8192u);
    EXPECT_EQ(u32_at(bytes, 4), 0u);
    EXPECT_EQ(u32_at(bytes, header - 4), 0u);

    // With a declared size of 0, data_bytes comes from the file length instead: 376832 bytes at
    // 384000 a second is 981 ms, rounded down.
    auto info = read_wav_info(p);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->declared_data_bytes, 0u);
    EXPECT_EQ(info->data_bytes(), 46 * 8192u);
    EXPECT_EQ(info->duration_ms(), 46 * 8192u * 1000 / 384000);

    // Repair rewrites only the two size fields; the header between them and all the data must stay
    // byte for byte as they were.
    auto repaired = repair_wav_header(p);
    ASSERT_TRUE(repaired) << wav_error_text(repaired.error());
    auto after = read_all(p);
    EXPECT_EQ(tag_at(after, 0), "RIFF");
    EXPECT_EQ(u32_at(after, 4), after.size() - 8);
    EXPECT_EQ(u32_at(after, header - 4), 46 * 8192u);
    EXPECT_EQ(std::vector<unsigned char>(after.begin() + 8, after.begin() + header - 4),
              std::vector<unsigned char>(bytes.begin() + 8, bytes.begin() + header - 4));
    EXPECT_EQ(std::vector<unsigned char>(after.begin() + header, after.end()),
              std::vector<unsigned char>(bytes.begin() + header, bytes.end()));
    EXPECT_EQ(repaired->declared_data_bytes, 46 * 8192u);
    EXPECT_EQ(repaired->duration_ms(), 981u);
  }
}

// Zeroing bytes 4 to 7 makes the header look like a killed recording. The data is one second plus
// 5 bytes, less than a frame. Repair keeps those bytes in the sizes, 384005 and 384005 + 60, and
// the duration rounds down to 1000 ms.
TEST_F(WavFileTest, RepairKeepsACutLastFrame) {
  auto header = expected_compact_header(2, 48000, 3, 0);
  header[4] = header[5] = header[6] = header[7] = 0;
  header.resize(68 + 384000 + 5, 0);
  auto p = path("cut.wav");
  write_all(p, header);
  auto repaired = repair_wav_header(p);
  ASSERT_TRUE(repaired);
  auto after = read_all(p);
  EXPECT_EQ(u32_at(after, 4), 60u + 384005u);
  EXPECT_EQ(u32_at(after, 64), 384005u);
  EXPECT_EQ(repaired->duration_ms(), 1000u);
}

// Each bad file is reported by read_wav_info with its fault and refused by repair with that
// fault's text, and it is found unchanged afterwards.
TEST_F(WavFileTest, FilesFailingTheChecksAreReportedAndLeftAsTheyWere) {
  auto recorder_layout = expected_compact_header(2, 48000, 3, 0);
  auto fifty_bytes = recorder_layout;
  fifty_bytes.resize(50);
  auto no_fmt = std::vector<unsigned char>{};
  put_text(no_fmt, "RIFF");
  put32(no_fmt, 0);
  put_text(no_fmt, "WAVE");
  put_text(no_fmt, "data");
  put32(no_fmt, 0);
  no_fmt.resize(100, 0);
  auto avi = recorder_layout;
  set_tag(avi, 8, "AVI ");
  auto rf64_without_ds64 = recorder_layout;
  set_tag(rf64_without_ds64, 0, "RF64");
  // Byte 16 is the lowest byte of the fmt chunk's size, 40 in this header, so 0xff makes it 255.
  auto chunk_past_end = recorder_layout;
  chunk_past_end[16] = 0xff;  // fmt size runs past the end

  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    WavFault fault;
    const char* text;
  };
  const Case cases[] = {
      {"empty", {}, WavFault::not_wav, "o arquivo de áudio não é um WAV reconhecível"},
      {"30 bytes", std::vector<unsigned char>(recorder_layout.begin(), recorder_layout.begin() + 30), WavFault::not_wav,
       "o arquivo de áudio não é um WAV reconhecível"},
      {"not WAVE", avi, WavFault::not_wav, "o arquivo de áudio não é um WAV reconhecível"},
      {"50 bytes of the recorder layout", fifty_bytes, WavFault::unexpected_layout,
       "cabeçalho WAV fora do layout esperado; nada foi corrigido"},
      {"data before fmt", no_fmt, WavFault::unexpected_layout,
       "cabeçalho WAV fora do layout esperado; nada foi corrigido"},
      {"RF64 without ds64", rf64_without_ds64, WavFault::unexpected_layout,
       "cabeçalho WAV fora do layout esperado; nada foi corrigido"},
      {"chunk past the end", chunk_past_end, WavFault::unexpected_layout,
       "cabeçalho WAV fora do layout esperado; nada foi corrigido"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = path("bad.wav");
    write_all(p, c.bytes);
    auto read = read_wav_info(p);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().fault, c.fault);
    auto repaired = repair_wav_header(p);
    ASSERT_FALSE(repaired);
    EXPECT_EQ(wav_error_text(repaired.error()), c.text);
    EXPECT_EQ(read_all(p), c.bytes);
  }
  // A missing file gets its own fault, and its text carries the system's message and error number.
  auto missing = read_wav_info(path("nothing-here.wav"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().fault, WavFault::missing);
  EXPECT_EQ(wav_error_text(missing.error()), "falha ao ler o áudio: No such file or directory (os error 2)");
}

TEST_F(WavFileTest, ReaderWalksOtherWritersChunks) {
  // Plain 16-byte PCM fmt, a LIST chunk of odd size (padded) before data, and data followed by another chunk.
  std::vector<unsigned char> b;
  put_text(b, "RIFF");
  put32(b, 0);
  put_text(b, "WAVE");
  put_text(b, "fmt ");
  put32(b, 16);
  put16(b, 1);
  put16(b, 1);
  put32(b, 16000);
  put32(b, 32000);
  put16(b, 2);
  put16(b, 16);
  put_text(b, "LIST");
  put32(b, 5);
  put_text(b, "INFOx");
  b.push_back(0);  // pad byte
  put_text(b, "data");
  put32(b, 32000);
  b.resize(b.size() + 32000, 0);
  put_text(b, "id3 ");
  put32(b, 2);
  put16(b, 0);
  auto p = path("other.wav");
  write_all(p, b);
  auto info = read_wav_info(p);
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->rf64);
  EXPECT_EQ(info->sample_format, 1);
  EXPECT_EQ(info->channels, 1);
  EXPECT_EQ(info->sample_rate, 16000u);
  // 12 bytes of RIFF header, 8 + 16 for fmt, 8 + 5 + 1 pad byte for LIST, and 8 for the data
  // chunk's header: 58.
  EXPECT_EQ(info->data_offset, 58u);
  EXPECT_EQ(info->data_bytes(), 32000u);  // the declared size, not the trailing chunk
  // 16000 Hz mono 16-bit is 32000 bytes a second, so 32000 bytes last 1000 ms.
  EXPECT_EQ(info->duration_ms(), 1000u);
}

// The growable header puts a JUNK chunk with a 28-byte body (36 bytes in all) at offset 12. So fmt
// starts at 48 and data at 104, 36 bytes later than in the compact layout. 480 frames of 8 bytes
// are 3840 bytes, or 10 ms at 48000 Hz.
TEST_F(WavFileTest, GrowableLayoutReservesTheRf64ChunkAndReadsBackTheSame) {
  auto p = path("g.wav");
  auto writer = WavWriter::create(p, 48000, 2, WavLayout::growable);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->write_stereo(std::vector<float>(480, 0.5f), std::vector<float>(480, -0.5f)));
  ASSERT_TRUE(writer->finalize());
  auto bytes = read_all(p);
  ASSERT_EQ(bytes.size(), 104u + 3840u);
  EXPECT_EQ(tag_at(bytes, 0), "RIFF");
  EXPECT_EQ(u32_at(bytes, 4), bytes.size() - 8);
  EXPECT_EQ(tag_at(bytes, 12), "JUNK");
  EXPECT_EQ(u32_at(bytes, 16), 28u);
  // From "fmt " on, the same chunks as the compact layout.
  auto compact = expected_compact_header(2, 48000, 3, 3840);
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 48, bytes.begin() + 104),
            std::vector<unsigned char>(compact.begin() + 12, compact.end()));
  auto info = read_wav_info(p);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->data_offset, 104u);
  EXPECT_EQ(info->sample_format, 3);
  EXPECT_EQ(info->duration_ms(), 10u);
}

#ifdef QM_TEST_HOOKS
constexpr std::uint64_t kFourGiB = 1ull << 32;

// 3.5 hours at 48000 Hz are 604800000 frames. With the two real frames that is (frames + 2) * 8 =
// 4838400016 bytes, past 2^32.
TEST_F(WavFileTest, GrowableRecordingPast4GiBBecomesRf64WithTheRightDuration) {
  auto p = path("long.wav");
  auto writer = WavWriter::create(p, 48000, 2, WavLayout::growable);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->write_stereo(std::vector<float>{0.5f}, std::vector<float>{-0.5f}));
  // 3.5 hours of stereo 48 kHz float is past 4 GiB; the hole reads as silence.
  const std::uint64_t frames = 48000ull * 3600 * 7 / 2;
  ASSERT_TRUE(writer->skip_samples_for_test(frames * 2));
  ASSERT_TRUE(writer->write_stereo(std::vector<float>{0.25f}, std::vector<float>{-0.25f}));
  ASSERT_TRUE(writer->finalize());
  const std::uint64_t data = (frames + 2) * 8;
  ASSERT_GT(data, kFourGiB);
  EXPECT_EQ(fs::file_size(p), 104 + data);

  std::ifstream in(p, std::ios::binary);
  std::vector<unsigned char> head(104);
  in.read(reinterpret_cast<char*>(head.data()), 104);
  // The RIFF tag became RF64 and the JUNK reserve became a ds64 chunk of the same size. The 32-bit
  // sizes read 0xFFFFFFFF, and the 64-bit RIFF size, data size and frame count sit at offsets 20,
  // 28 and 36.
  EXPECT_EQ(tag_at(head, 0), "RF64");
  EXPECT_EQ(u32_at(head, 4), 0xFFFFFFFFu);
  EXPECT_EQ(tag_at(head, 8), "WAVE");
  EXPECT_EQ(tag_at(head, 12), "ds64");
  EXPECT_EQ(u32_at(head, 16), 28u);
  EXPECT_EQ(u64_at(head, 20), 104 + data - 8);
  EXPECT_EQ(u64_at(head, 28), data);
  EXPECT_EQ(u64_at(head, 36), frames + 2);
  EXPECT_EQ(tag_at(head, 48), "fmt ");
  EXPECT_EQ(tag_at(head, 96), "data");
  EXPECT_EQ(u32_at(head, 100), 0xFFFFFFFFu);
  // The last real frame sits in the final 8 bytes, after the skipped hole.
  float last[2];
  in.seekg(static_cast<std::streamoff>(104 + data - 8));
  in.read(reinterpret_cast<char*>(last), 8);
  EXPECT_EQ(last[0], 0.25f);
  EXPECT_EQ(last[1], -0.25f);

  auto info = read_wav_info(p);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->rf64);
  EXPECT_EQ(info->data_bytes(), data);
  EXPECT_EQ(info->duration_ms(), (frames + 2) * 1000 / 48000);
  // A repair of a finished RF64 file changes nothing.
  auto repaired = repair_wav_header(p);
  ASSERT_TRUE(repaired);
  EXPECT_EQ(repaired->data_bytes(), data);
}

TEST_F(WavFileTest, CompactFileRefusesToPass4GiBAndWritesNothingOfTheRefusedChunk) {
  auto p = path("limit.wav");
  auto writer = WavWriter::create(p, 48000, 2);
  ASSERT_TRUE(writer);
  // Room for exactly two more samples below the 32-bit RIFF size (data + 60).
  const std::uint64_t room_samples = (0xFFFFFFFFull - 60) / 4;
  // (0xFFFFFFFF - 60) / 4 rounds down to 1073741808 samples. With all but two skipped, a
  // three-sample write is refused whole and writes none of its samples.
  ASSERT_TRUE(writer->skip_samples_for_test(room_samples - 2));
  auto refused = writer->write_samples(std::vector<float>{1, 2, 3});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::string(kSizeLimitText));
  // Two left samples and no right samples make two padded frames (four samples), also too many.
  // One frame of two samples fills the room exactly.
  EXPECT_FALSE(writer->write_stereo(std::vector<float>{1, 2}, std::vector<float>{}));
  ASSERT_TRUE(writer->write_stereo(std::vector<float>{1}, std::vector<float>{2}));
  ASSERT_TRUE(writer->finalize());
  auto info = read_wav_info(p);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->declared_data_bytes, room_samples * 4);
  EXPECT_EQ(fs::file_size(p), 68 + room_samples * 4);
}
#endif

// Killed past 4 GiB (a sparse file stands in for the hours of audio).
TEST_F(WavFileTest, RepairPast4GiBUpgradesAGrowableFileAndClampsACompactOne) {
  // 2^32 + 8000 bytes is 1000 stereo float frames past 4 GiB. Each writer finishes an empty file,
  // then truncate extends it as a sparse file whose sizes still describe the empty recording.
  const std::uint64_t data = (1ull << 32) + 8 * 1000;
  {
    auto p = path("killed-growable.wav");
    auto writer = WavWriter::create(p, 48000, 2, WavLayout::growable);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->finalize());
    ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(104 + data)), 0);
    // A growable header has room for ds64, so repair turns the file into RF64 with the true data
    // size.
    auto repaired = repair_wav_header(p);
    ASSERT_TRUE(repaired) << wav_error_text(repaired.error());
    EXPECT_TRUE(repaired->rf64);
    EXPECT_EQ(repaired->declared_data_bytes, data);
    EXPECT_EQ(repaired->duration_ms(), data * 1000 / 384000);
  }
  {
    auto p = path("killed-compact.wav");
    auto writer = WavWriter::create(p, 48000, 2);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->finalize());
    ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(68 + data)), 0);
    auto repaired = repair_wav_header(p);
    ASSERT_TRUE(repaired);
    EXPECT_FALSE(repaired->rf64);
    std::ifstream in(p, std::ios::binary);
    std::vector<unsigned char> head(68);
    in.read(reinterpret_cast<char*>(head.data()), 68);
    // A compact header has no room for 64-bit sizes, so both 32-bit fields are clamped to
    // 0xFFFFFFFF. data_bytes and the duration still come from the file's real length.
    EXPECT_EQ(u32_at(head, 4), 0xFFFFFFFFu);
    EXPECT_EQ(u32_at(head, 64), 0xFFFFFFFFu);
    EXPECT_EQ(repaired->data_bytes(), data);
    EXPECT_EQ(repaired->duration_ms(), data * 1000 / 384000);
  }
}

// Creating a file in a folder that does not exist fails with the system's message and error
// number.
TEST_F(WavFileTest, CreateFailsWithTheSystemText) {
  auto writer = WavWriter::create(dir_ / "no-such-folder" / "x.wav", 48000, 2);
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error(), "No such file or directory (os error 2)");
}

}  // namespace
