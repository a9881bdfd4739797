/*
 * Exercises the buffers that carry audio from a device's thread to the reader: the microphone
 * sample buffer and its first-error slot, closing a microphone whose device thread is still
 * pushing, the loopback queue's mono and interleaved reads, and stopping system capture. Each
 * buffer sits behind a lock that a holder breaks by throwing. break_lock does that on purpose, and
 * the tests then show that a broken buffer drops new data, yields nothing and reads its error as
 * none. Samples go in as raw bytes built by i16_block and float_bytes, the form a device delivers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "gate/microphone/microphone_capture.hpp"
#include "gate/system_audio/loopback_queue.hpp"
#include "gate/system_audio/system_audio_capture.hpp"

namespace {

using namespace qm::microphone;
using namespace qm::system_audio;

// Packs the values as raw 16-bit samples in host byte order, two bytes each, as an i16 device
// block arrives; {-32768, 16384} gives four bytes.
std::vector<std::byte> i16_block(std::initializer_list<std::int16_t> values) {
  std::vector<std::byte> out(values.size() * 2);
  std::memcpy(out.data(), std::data(values), out.size());
  return out;
}

// The same for 32-bit floats, four bytes each, as loopback packets are queued.
std::vector<std::byte> float_bytes(std::initializer_list<float> values) {
  std::vector<std::byte> out(values.size() * 4);
  std::memcpy(out.data(), std::data(values), out.size());
  return out;
}

// Takes the lock and throws while the guard is alive, so the guard is destroyed during unwinding
// with an exception in flight. The assertion checks that this leaves the lock broken. The auto
// parameter lets one helper break both the sample buffer and the error slot.
void break_lock(auto& mutex) {
  try {
    auto guard = mutex.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  // A fatal assertion here returns only from this helper, not from the calling test, so a lock
  // that stays whole is reported as a failure and the caller still goes on.
  ASSERT_TRUE(mutex.is_broken());
}

// Each push converts its block and appends it, and a take hands back everything and empties the
// buffer. -32768 and 16384 become -1 and 0.5, and 32767 becomes 32767/32768. u8 is centred on 128,
// so 128 gives 0 and 0 gives -1.
TEST(MicrophoneBuffer, BlocksAreConvertedAppendedAndTakenOnce) {
  auto buffer = make_sample_buffer();
  push_input_samples(*buffer, SampleFormat::i16, i16_block({-32768, 16384}));
  push_input_samples(*buffer, SampleFormat::i16, i16_block({0, 32767}));
  EXPECT_EQ(take_captured_samples(*buffer), (std::vector<float>{-1.0f, 0.5f, 0.0f, 32767.0f / 32768.0f}));
  EXPECT_TRUE(take_captured_samples(*buffer).empty());
  push_input_samples(*buffer, SampleFormat::u8, std::vector<std::byte>{std::byte{128}, std::byte{0}});
  EXPECT_EQ(take_captured_samples(*buffer), (std::vector<float>{0.0f, -1.0f}));
}

// Once the lock is broken, pushes are dropped and a take returns an empty vector instead of
// failing.
TEST(MicrophoneBuffer, BrokenLockDropsBlocksAndTakesNothing) {
  auto buffer = make_sample_buffer();
  break_lock(*buffer);
  push_input_samples(*buffer, SampleFormat::i16, i16_block({1, 2, 3}));
  EXPECT_TRUE(take_captured_samples(*buffer).empty());
}

// The slot keeps the first text recorded and ignores later ones. Reading does not clear it, so two
// reads give the same text. A broken slot loses the record and reads as nullopt.
TEST(MicrophoneErrorSlot, FirstErrorIsStickyAndABrokenSlotReadsAsNone) {
  MicrophoneCapture capture;
  capture.first_error = make_error_slot();
  EXPECT_EQ(take_stream_error(capture), std::nullopt);
  record_stream_error(*capture.first_error, "primeiro");
  EXPECT_EQ(take_stream_error(capture), "primeiro");
  record_stream_error(*capture.first_error, "segundo");
  EXPECT_EQ(take_stream_error(capture), "primeiro");
  EXPECT_EQ(take_stream_error(capture), "primeiro");

  MicrophoneCapture broken;
  broken.first_error = make_error_slot();
  break_lock(*broken.first_error);
  record_stream_error(*broken.first_error, "perdido");
  EXPECT_EQ(take_stream_error(broken), std::nullopt);
}

// A device that keeps delivering blocks from its own thread until it is released.
class BusyStream final : public InputStream {
 public:
  // The thread starts in the initialiser list. released_ and stop_ are declared before thread_, so
  // both are set up before the thread first reads stop_. Every pushed block holds exactly two
  // samples.
  explicit BusyStream(SharedSampleBuffer buffer, std::atomic<bool>& released)
      : released_(released), thread_([this, buffer] {
          while (!stop_) {
            push_input_samples(*buffer, SampleFormat::i16, i16_block({100, -100}));
            std::this_thread::yield();
          }
        }) {}
  // Stops and joins the thread before reporting the release, so once released reads true no
  // further block can be pushed.
  ~BusyStream() override {
    stop_ = true;
    thread_.join();
    released_ = true;
  }

 private:
  std::atomic<bool>& released_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(MicrophoneCapture, CloseStopsTheStreamAndLeavesTheBufferToBeTaken) {
  auto buffer = make_sample_buffer();
  std::atomic<bool> released{false};
  MicrophoneCapture capture;
  capture.stream = std::make_unique<BusyStream>(buffer, released);
  capture.first_error = make_error_slot();
  while ((*buffer->lock())->empty()) std::this_thread::yield();

  // The loop above waited for at least one block, so there is something to take. released being
  // true afterwards shows that the close destroyed the stream, and with it joined the thread,
  // before returning.
  close_microphone(std::move(capture));
  EXPECT_TRUE(released);
  auto before_close = take_captured_samples(*buffer);
  ASSERT_FALSE(before_close.empty());
  // Blocks are two samples long, so an odd count would mean a take cut a block in half.
  EXPECT_EQ(before_close.size() % 2, 0u) << "a block was split";
  EXPECT_TRUE(take_captured_samples(*buffer).empty()) << "a block arrived after the close";
}

// drain_mono reads whole 4-byte floats, pairs them as two-channel frames and averages each pair.
// Fewer than four bytes give no chunk at all, a lone float gives an empty chunk, an unpaired last
// float is consumed and dropped, and bytes short of a float stay queued. Example: (1, 1) and (-1,
// 0.5) give 1 and -0.25.
TEST(LoopbackQueue, ReadsTakeWholeFloatsAndAverageEachFrame) {
  struct Case {
    const char* name;
    std::vector<std::byte> queued;
    std::optional<std::vector<float>> mono;  // nothing = no chunk at all
    std::size_t bytes_left;
  };
  auto with_tail = [](std::vector<std::byte> bytes, std::size_t extra) {
    bytes.insert(bytes.end(), extra, std::byte{0x55});
    return bytes;
  };
  const Case cases[] = {
      {"empty", {}, std::nullopt, 0},
      {"three bytes", with_tail({}, 3), std::nullopt, 3},
      {"one float", float_bytes({0.5f}), std::vector<float>{}, 0},
      {"one frame", float_bytes({0.5f, -0.25f}), std::vector<float>{0.125f}, 0},
      {"three floats drop the odd one", float_bytes({1.0f, 0.0f, 0.75f}), std::vector<float>{0.5f}, 0},
      {"remainder bytes stay queued", with_tail(float_bytes({1.0f, 1.0f, -1.0f, 0.5f}), 2),
       std::vector<float>{1.0f, -0.25f}, 2},
      {"full scale does not overflow", float_bytes({1.0f, 1.0f, -1.0f, -1.0f}), std::vector<float>{1.0f, -1.0f}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackQueue queue;
    queue.append_packet(c.queued);
    auto chunk = queue.drain_mono();
    ASSERT_EQ(chunk.has_value(), c.mono.has_value());
    if (chunk) {
      EXPECT_EQ(chunk->samples, *c.mono);
      EXPECT_EQ(chunk->sample_rate, 48000u);
    }
    EXPECT_EQ((*queue.state().lock())->bytes.size(), c.bytes_left);
  }
}

TEST(LoopbackQueue, PacketsKeepTheirOrderAcrossReadsAndRemainders) {
  LoopbackQueue queue;
  auto first = float_bytes({0.25f, 0.75f, 2.0f});
  queue.append_packet(std::span(first).first(10));  // two floats and half of the third
  // Only whole floats come back; the two stray bytes of 2.0f stay queued until the next packet
  // completes them.
  EXPECT_EQ(queue.drain_interleaved(), (std::vector<float>{0.25f, 0.75f}));
  queue.append_packet(std::span(first).subspan(10));
  // append_silence(4) adds a single zero float here, as the read shows. After that read the queue
  // is empty, so drain_mono gives no chunk.
  queue.append_silence(4);
  EXPECT_EQ(queue.drain_interleaved(), (std::vector<float>{2.0f, 0.0f}));
  EXPECT_EQ(queue.drain_mono(), std::nullopt);
  // Many reads in a row (the two buffers trade places each time) lose and repeat nothing.
  std::vector<float> expected;
  // Packets of 100, 200 … 500 floats whose values are all distinct (read * 1000 + k), so a lost or
  // repeated sample would change the result.
  for (int read = 0; read < 5; ++read) {
    std::vector<float> frames;
    for (int k = 0; k < 100 * (read + 1); ++k) frames.push_back(static_cast<float>(read * 1000 + k));
    std::vector<std::byte> bytes(frames.size() * 4);
    std::memcpy(bytes.data(), frames.data(), bytes.size());
    queue.append_packet(bytes);
    EXPECT_EQ(queue.drain_interleaved(), frames);
  }
}

// A broken queue drops appends and errors, and it also yields none of the bytes queued before it
// broke.
TEST(LoopbackQueue, FirstErrorWinsAndABrokenQueueDropsEverything) {
  LoopbackQueue queue;
  queue.record_error("PulseAudio: um");
  queue.record_error("PulseAudio: dois");
  EXPECT_EQ(queue.first_error(), "PulseAudio: um");

  LoopbackQueue broken;
  broken.append_packet(float_bytes({1.0f, 1.0f}));
  break_lock(broken.state());
  broken.append_packet(float_bytes({1.0f, 1.0f}));
  broken.record_error("PulseAudio: perdido");
  EXPECT_EQ(broken.drain_mono(), std::nullopt);
  EXPECT_TRUE(broken.drain_interleaved().empty());
  EXPECT_EQ(broken.first_error(), std::nullopt);
}

// A stream whose stop fails the first time, as a device that refuses to stop would.
class RefusingStream final : public LoopbackStream {
 public:
  // Post-increment: the first call sees 0 and returns the prefixed warning, and every later call
  // returns nullopt.
  std::optional<std::string> stop() override {
    if (stopped_++) return std::nullopt;
    return std::string(kStopWarningPrefix) + "Bad state";
  }
  int stopped_ = 0;
};

TEST(SystemAudioCapture, ReadAfterStopGivesWhatWasQueuedAndTheWarningComesBack) {
  SystemAudioCapture capture;
  auto stream = std::make_unique<RefusingStream>();
  capture.stream = std::move(stream);
  capture.queue = std::make_shared<LoopbackQueue>();
  capture.queue->append_packet(float_bytes({0.5f, 0.5f, 0.25f, -0.25f}));
  // stop_system_capture turns the stream's prefixed warning into the text compared here, which
  // ends in the stream's own detail.
  EXPECT_EQ(stop_system_capture(capture), "aviso ao parar a captura de sistema: Bad state");
  // The queued floats are still read after the stop: frames (0.5, 0.5) and (0.25, -0.25) average
  // to 0.5 and 0. The second read finds the queue empty.
  auto chunk = read_system_samples(capture);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->samples, (std::vector<float>{0.5f, 0.0f}));
  EXPECT_EQ(read_system_samples(capture), std::nullopt);
}

}  // namespace
