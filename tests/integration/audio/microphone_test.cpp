/*
 * Integration tests of microphone capture, each run against its own PulseAudio server whose
 * default source is a remap of the "mic_feed" sink's monitor in a chosen native format. Each test
 * starts the server, feeds a known tone into mic_feed, opens the capture into a sample buffer and
 * drains that buffer by polling. It then checks the format labels and the level, pitch and channel
 * order of what arrives. Other tests end the server or replace it, to check how open and stream
 * errors are reported. The server comes first, since its constructor is what points PULSE_SERVER
 * at it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "gate/microphone/microphone_capture.hpp"
#include "private_pulse.hpp"
#include "server_tone.hpp"

namespace {

using namespace qm::microphone;
using namespace std::chrono_literals;
using qm::testing::MicSource;
using qm::testing::PrivatePulse;
using qm::testing::ServerTone;
using qm::testing::TonePlayer;

// The RMS of a sine is its amplitude over √2: 0.5 / 1.414 ≈ 0.3536, the level every channel
// carrying the server tone should show.
const double kServerToneRms = ServerTone::kAmplitude / std::sqrt(2.0);

std::string hint() { return std::string(kMicrophonePrivacyHint); }

// What the capture delivers after its first 0.1 s (the stream's start), taken until half a second of frames has
// come: how long that takes is the scheduler's business, the values are the conversion's.
std::vector<float> steady_capture(SampleBuffer& buffer, int channels, std::uint32_t rate) {
  // This asks for 0.6 s of interleaved samples, so that 0.5 s remains after the first 0.1 s is
  // dropped. At 48000 Hz stereo that is (4800 + 24000) × 2 = 57600 samples, of which after() keeps
  // 48000.
  const std::size_t wanted = (rate / 10 + rate / 2) * static_cast<std::size_t>(channels);
  std::vector<float> samples;
  // The loop can end at the deadline with fewer samples. Callers then fail on their size assertion
  // instead of waiting forever.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (samples.size() < wanted && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    auto taken = take_captured_samples(buffer);
    samples.insert(samples.end(), taken.begin(), taken.end());
  }
  return qm::testing::after(samples, channels, rate, 0.1);
}

TEST(MicrophonePulse, CapturesTheDefaultSourceInItsOwnFormat) {
  PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready()) << pulse.log();
  ServerTone tone("mic_feed", 1000);
  ASSERT_TRUE(tone.playing()) << tone.error();

  auto buffer = make_sample_buffer();
  auto capture = open_microphone(buffer);
  ASSERT_TRUE(capture) << capture.error();
  // These match the PrivatePulse defaults: a float32le, 48 kHz, two-channel source described as
  // Microphone.
  EXPECT_EQ(capture->device_name, "Microphone");
  EXPECT_EQ(capture->sample_format_label, "f32");
  EXPECT_EQ(capture->sample_rate, 48000u);
  EXPECT_EQ(capture->channels, 2);
  auto steady = steady_capture(*buffer, 2, 48000);
  EXPECT_EQ(take_stream_error(*capture), std::nullopt);
  close_microphone(std::move(*capture));

  // Only whole frames are accepted; an odd count would shift every channel stride that follows.
  ASSERT_EQ(steady.size() % 2, 0u);
  ASSERT_GE(steady.size(), 48000u) << "less than half a second arrived";
  for (int channel = 0; channel < 2; ++channel) {
    // Each channel carries the full tone. A gap of silence in the delivery would pull the RMS
    // below 0.3536 and cut the zero-crossing count.
    EXPECT_NEAR(qm::testing::rms(steady, 2, channel), kServerToneRms, 0.002) << channel;
    EXPECT_NEAR(qm::testing::frequency_hz(steady, 2, channel, 48000), 1000.0, 10.0) << channel;
  }
}

// The tone on the device's first channel alone, played by the server so that it never falls silent.
TEST(MicrophonePulse, ChannelsArriveInTheDevicesOrder) {
  PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready()) << pulse.log();
  // Only front-left of mic_feed carries the sine; front-right gets silence from the one-channel
  // remap sink.
  ServerTone tone("mic_feed", 1000, "front-left");
  ASSERT_TRUE(tone.playing()) << tone.error();
  auto buffer = make_sample_buffer();
  auto capture = open_microphone(buffer);
  ASSERT_TRUE(capture) << capture.error();
  auto steady = steady_capture(*buffer, 2, 48000);
  close_microphone(std::move(*capture));
  ASSERT_EQ(steady.size() % 2, 0u);
  ASSERT_GE(steady.size(), 48000u) << "less than half a second arrived";
  EXPECT_NEAR(qm::testing::rms(steady, 2, 0), kServerToneRms, 0.002);
  EXPECT_NEAR(qm::testing::frequency_hz(steady, 2, 0, 48000), 1000.0, 10.0);
  // This is exactly zero, not near it: any leak or swap between channels would show here.
  EXPECT_EQ(qm::testing::rms(steady, 2, 1), 0.0);
}

TEST(MicrophonePulse, NativeFormatsAreRecordedAsTheyAreAndConverted) {
  struct Case {
    MicSource source;
    const char* label;
    double tolerance;  // quantisation of the format
  };
  // Each case sets the remap source's native format, rate and channel count, and gives the label
  // the capture is expected to report; alaw and ulaw are expected as i16. The 8-bit formats (u8,
  // alaw, ulaw) get 0.005 instead of 0.001.
  const Case cases[] = {
      {{"s16le", 44100, 1}, "i16", 0.001},   {{"s16be", 48000, 2}, "i16", 0.001},
      {{"u8", 16000, 2}, "u8", 0.005},       {{"s32le", 48000, 1}, "i32", 0.001},
      {{"s32be", 32000, 2}, "i32", 0.001},   {{"float32be", 48000, 1}, "f32", 0.001},
      {{"alaw", 8000, 1}, "i16", 0.005},     {{"ulaw", 8000, 1}, "i16", 0.005},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.format);
    // Each case gets a fresh server, since the source format is fixed in its configuration. The
    // previous one is torn down at the end of the loop body.
    PrivatePulse pulse(c.source);
    ASSERT_TRUE(pulse.ready()) << pulse.log();
    ServerTone tone("mic_feed", 1000);
    ASSERT_TRUE(tone.playing()) << tone.error();
    auto buffer = make_sample_buffer();
    auto capture = open_microphone(buffer);
    ASSERT_TRUE(capture) << capture.error();
    EXPECT_EQ(capture->sample_format_label, c.label);
    EXPECT_EQ(capture->sample_rate, c.source.rate);
    EXPECT_EQ(capture->channels, c.source.channels);
    auto steady = steady_capture(*buffer, c.source.channels, c.source.rate);
    close_microphone(std::move(*capture));
    ASSERT_EQ(steady.size() % static_cast<std::size_t>(c.source.channels), 0u);
    // At least half a second of frames must arrive; 16000 Hz stereo, for example, needs 16000
    // samples.
    ASSERT_GE(steady.size(), c.source.rate * c.source.channels / 2u);
    for (int channel = 0; channel < c.source.channels; ++channel) {
      EXPECT_NEAR(qm::testing::rms(steady, c.source.channels, channel), kServerToneRms, c.tolerance);
      EXPECT_NEAR(qm::testing::frequency_hz(steady, c.source.channels, channel, c.source.rate), 1000.0, 10.0);
    }
  }
}

TEST(MicrophonePulse, TwentyFourBitDevicesAreRefusedWithoutAHint) {
  // All four 24-bit layouts, packed and in 32-bit containers, must fail the open with the same i24
  // message. No tone is needed, because the open fails before any data flows.
  for (const char* format : {"s24le", "s24be", "s24-32le", "s24-32be"}) {
    SCOPED_TRACE(format);
    PrivatePulse pulse(MicSource{format, 48000, 2});
    ASSERT_TRUE(pulse.ready()) << pulse.log();
    auto buffer = make_sample_buffer();
    auto capture = open_microphone(buffer);
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error(), "formato de amostra não suportado: i24");
  }
}

TEST(MicrophonePulse, TakeAfterCloseGivesWhatArrivedBeforeAndNothingLater) {
  PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready()) << pulse.log();
  // This uses a client stream rather than ServerTone, at 0.25 on both channels. wait_started
  // returns once 200 ms are queued, so the source is already delivering when the capture opens.
  TonePlayer tone("mic_feed", 1000, 0.25f, 1000, 0.25f);
  ASSERT_TRUE(tone.wait_started());
  auto buffer = make_sample_buffer();
  auto capture = open_microphone(buffer);
  ASSERT_TRUE(capture) << capture.error();
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(take_captured_samples(*buffer).empty());
  std::this_thread::sleep_for(200ms);
  // Samples that arrived in the 200 ms before close are still taken afterwards. The take 200 ms
  // after close must be empty, so nothing is appended once close returns.
  close_microphone(std::move(*capture));
  EXPECT_FALSE(take_captured_samples(*buffer).empty());
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(take_captured_samples(*buffer).empty());
}

TEST(MicrophonePulse, ServerEndingMidCaptureIsTheStickyFirstError) {
  PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready()) << pulse.log();
  auto buffer = make_sample_buffer();
  auto capture = open_microphone(buffer);
  ASSERT_TRUE(capture) << capture.error();
  // SIGKILL ends the server while the stream is open, as a crash would.
  pulse.kill_server();
  std::optional<std::string> error;
  // This polls for up to 250 × 20 ms = 5 s for the error to show.
  for (int i = 0; i < 250 && !error; ++i) {
    std::this_thread::sleep_for(20ms);
    error = take_stream_error(*capture);
  }
  EXPECT_EQ(error, "Connection terminated");
  // A second take returns the same text, so taking the error does not clear it.
  EXPECT_EQ(take_stream_error(*capture), "Connection terminated");
  close_microphone(std::move(*capture));
}

// No PrivatePulse is used here: PULSE_SERVER points at a path with no socket, so the connect is
// refused. The open's error is expected to end with the text of kMicrophonePrivacyHint.
TEST(MicrophonePulse, NoServerAnsweringFailsTheOpenWithItsReason) {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/qm-pulse/native", 1);
  auto buffer = make_sample_buffer();
  auto capture = open_microphone(buffer);
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error(), "formato de entrada indisponível: PulseAudio: Connection refused" + hint());
}

// A socket that accepts connections into its backlog and never answers: the open gives up at its deadline.
TEST(MicrophonePulse, ServerThatNeverAnswersFailsTheOpenInsteadOfHanging) {
  char dir[] = "/tmp/qm-mute-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/native";
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The kernel completes connections into the backlog of 8 even though accept is never called. The
  // client therefore connects and then waits for a reply that never comes.
  ASSERT_EQ(::listen(listener, 8), 0);
  ::setenv("PULSE_SERVER", ("unix:" + path).c_str(), 1);

  auto buffer = make_sample_buffer();
  auto capture = open_microphone(buffer);
  ::close(listener);
  ::unlink(path.c_str());
  ::rmdir(dir);
  // The socket and directory are already removed above, so the assertions below can end the test
  // early without leaving them behind.
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error(), "formato de entrada indisponível: PulseAudio: Timeout" + hint());
}

}  // namespace
