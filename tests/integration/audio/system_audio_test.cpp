/*
 * Integration tests of system audio capture, which records the monitor of the default output, each
 * run against its own PulseAudio server. TonePlayer writes tones into the speakers sink, the
 * capture starts, and after a wait its queued samples are read and measured. read_system_samples
 * yields mono at 48 kHz, and read_system_frames yields stereo frames. Further tests run the
 * microphone capture alongside, to check that silence keeps both in step and that neither hears
 * the other. The rest cover stop behaviour and the errors from a killed, absent or mute server.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "gate/microphone/microphone_capture.hpp"
#include "gate/system_audio/system_audio_capture.hpp"
#include "private_pulse.hpp"

namespace {

using namespace qm::system_audio;
using namespace std::chrono_literals;
using qm::testing::PrivatePulse;
using qm::testing::TonePlayer;

// nullopt and an empty chunk both become an empty vector here, and every chunk is checked to be at
// 48 kHz.
std::vector<float> read_mono(SystemAudioCapture& capture) {
  auto chunk = read_system_samples(capture);
  if (!chunk) return {};
  EXPECT_EQ(chunk->sample_rate, 48000u);
  return chunk->samples;
}

TEST(SystemAudioPulse, MonitorOfTheDefaultOutputDownmixedToMono) {
  PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready()) << pulse.log();
  TonePlayer tone("speakers", 440, 0.5f, 440, 0.5f);
  ASSERT_TRUE(tone.wait_started());
  auto capture = start_system_capture();
  ASSERT_TRUE(capture) << capture.error();
  // The device name is the speakers sink's description from the server configuration.
  EXPECT_EQ(capture->device_name, "Speakers");
  std::this_thread::sleep_for(1s);
  // One second is read and the first 0.1 s dropped, which leaves about 43200 samples, well above
  // the 24000 asserted.
  auto mono = qm::testing::after(read_mono(*capture), 1, 48000, 0.1);
  EXPECT_EQ(system_capture_error(*capture), std::nullopt);
  EXPECT_EQ(stop_system_capture(*capture), std::nullopt);
  ASSERT_GT(mono.size(), 24000u);
  // Both channels carry the same 0.5 sine, so their mean keeps amplitude 0.5 and an RMS of about
  // 0.3536.
  EXPECT_NEAR(qm::testing::rms(mono, 1, 0), 0.5 / std::sqrt(2.0), 0.002);
  EXPECT_NEAR(qm::testing::frequency_hz(mono, 1, 0, 48000), 440.0, 5.0);
}

TEST(SystemAudioPulse, MonoIsTheAverageOfLeftAndRightAndFramesKeepBoth) {
  PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready()) << pulse.log();
  // The tone plays on the left only, so the mono mean is (0.5·sin + 0) / 2: amplitude 0.25, RMS ≈
  // 0.1768. The frames keep left at 0.3536 and right at exactly 0.
  TonePlayer tone("speakers", 440, 0.5f, 0, 0.0f);
  ASSERT_TRUE(tone.wait_started());
  auto capture = start_system_capture();
  ASSERT_TRUE(capture) << capture.error();
  std::this_thread::sleep_for(600ms);
  auto mono = qm::testing::after(read_mono(*capture), 1, 48000, 0.1);
  std::this_thread::sleep_for(600ms);
  // This read comes 600 ms after the mono read, and the 0.1 s skip is applied to it as well.
  auto frames = qm::testing::after(read_system_frames(*capture), 2, 48000, 0.1);
  ASSERT_FALSE(mono.empty());
  ASSERT_FALSE(frames.empty());
  EXPECT_NEAR(qm::testing::rms(mono, 1, 0), 0.25 / std::sqrt(2.0), 0.002);
  EXPECT_NEAR(qm::testing::rms(frames, 2, 0), 0.5 / std::sqrt(2.0), 0.002);
  EXPECT_EQ(qm::testing::rms(frames, 2, 1), 0.0);
}

TEST(SystemAudioPulse, SilenceStillArrivesSoBothSidesStayAligned) {
  PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready()) << pulse.log();
  auto buffer = qm::microphone::make_sample_buffer();
  auto mic = qm::microphone::open_microphone(buffer);
  ASSERT_TRUE(mic) << mic.error();
  auto capture = start_system_capture();
  ASSERT_TRUE(capture) << capture.error();
  // An idle null sink renders in blocks of up to 2 s, so its monitor's first packet can take that long; from then
  // on it keeps delivering silence.
  bool delivering = false;
  // This waits up to 100 × 50 ms = 5 s, which covers the idle sink's 2 s blocks.
  for (int i = 0; i < 100 && !delivering; ++i) {
    std::this_thread::sleep_for(50ms);
    delivering = !read_mono(*capture).empty();
  }
  ASSERT_TRUE(delivering);
  (void)qm::microphone::take_captured_samples(*buffer);
  (void)read_system_samples(*capture);
  // Both queues were drained just above, so the totals below count from the same moment.
  std::size_t mic_total = 0, system_total = 0;
  for (int tick = 0; tick < 4; ++tick) {
    std::this_thread::sleep_for(500ms);
    // The microphone delivers stereo, so samples / 2 gives frames, which compare directly with the
    // mono system samples.
    mic_total += qm::microphone::take_captured_samples(*buffer).size() / 2;
    auto system = read_mono(*capture);
    system_total += system.size();
    SCOPED_TRACE(tick);
    ASSERT_FALSE(system.empty()) << "the monitor stopped delivering while nothing played";
    // Nothing plays, so every sample must be exactly 0.0.
    EXPECT_TRUE(std::all_of(system.begin(), system.end(), [](float x) { return x == 0.0f; }));
  }
  // Both follow the same server clock: over two seconds they differ by scheduling (less than one tick even on a
  // loaded machine), not by the whole time nothing played.
  EXPECT_LE(std::max(mic_total, system_total) - std::min(mic_total, system_total), 24000u)
      << mic_total << " microphone frames, " << system_total << " system frames";
  qm::microphone::close_microphone(std::move(*mic));
}

TEST(SystemAudioPulse, MicrophoneAndSystemDoNotLeakIntoEachOther) {
  PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready()) << pulse.log();
  TonePlayer speakers("speakers", 440, 0.5f, 440, 0.5f);
  // Each sink gets its own tone: 440 Hz at 0.5 to speakers and 1000 Hz at 0.25 to mic_feed. A leak
  // between them would shift both the RMS and the zero-crossing count.
  TonePlayer microphone("mic_feed", 1000, 0.25f, 1000, 0.25f);
  ASSERT_TRUE(speakers.wait_started());
  ASSERT_TRUE(microphone.wait_started());
  auto buffer = qm::microphone::make_sample_buffer();
  auto mic = qm::microphone::open_microphone(buffer);
  ASSERT_TRUE(mic) << mic.error();
  auto capture = start_system_capture();
  ASSERT_TRUE(capture) << capture.error();
  std::this_thread::sleep_for(1s);
  auto mic_samples = qm::testing::after(qm::microphone::take_captured_samples(*buffer), 2, 48000, 0.1);
  auto system = qm::testing::after(read_mono(*capture), 1, 48000, 0.1);
  qm::microphone::close_microphone(std::move(*mic));
  ASSERT_FALSE(mic_samples.empty());
  ASSERT_FALSE(system.empty());
  // The expected microphone level is 0.25 / √2 ≈ 0.1768, and the expected system level is 0.5 / √2
  // ≈ 0.3536.
  EXPECT_NEAR(qm::testing::rms(mic_samples, 2, 0), 0.25 / std::sqrt(2.0), 0.002);
  EXPECT_NEAR(qm::testing::frequency_hz(mic_samples, 2, 0, 48000), 1000.0, 10.0);
  EXPECT_NEAR(qm::testing::rms(system, 1, 0), 0.5 / std::sqrt(2.0), 0.002);
  EXPECT_NEAR(qm::testing::frequency_hz(system, 1, 0, 48000), 440.0, 5.0);
}

TEST(SystemAudioPulse, ServicingKeepsPaceWhileTheOwnerIsBusy) {
  PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready()) << pulse.log();
  TonePlayer tone("speakers", 440, 0.5f, 440, 0.5f);
  ASSERT_TRUE(tone.wait_started());
  auto capture = start_system_capture();
  ASSERT_TRUE(capture) << capture.error();
  // This first read empties the queue, so the count below covers only the timed span.
  std::this_thread::sleep_for(200ms);
  (void)read_system_samples(*capture);
  auto since = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(3s);  // the owner transcribing
  auto mono = read_mono(*capture);
  // elapsed runs to the end of the read. A 3.0 s span therefore expects 144000 mono samples,
  // within ±7200 (5 %).
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  // Every frame of those seconds is there (a device buffer alone would hold only milliseconds of it).
  EXPECT_NEAR(static_cast<double>(mono.size()), elapsed * 48000, 0.05 * elapsed * 48000);
  EXPECT_NEAR(qm::testing::rms(mono, 1, 0), 0.5 / std::sqrt(2.0), 0.002);
}

TEST(SystemAudioPulse, ReadAfterStopGivesWhatWasQueuedThenNothing) {
  PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready()) << pulse.log();
  TonePlayer tone("speakers", 440, 0.5f, 440, 0.5f);
  ASSERT_TRUE(tone.wait_started());
  auto capture = start_system_capture();
  ASSERT_TRUE(capture) << capture.error();
  std::this_thread::sleep_for(300ms);
  // Stop returns no warning while the server is healthy.
  EXPECT_EQ(stop_system_capture(*capture), std::nullopt);
  EXPECT_FALSE(read_mono(*capture).empty());
  std::this_thread::sleep_for(200ms);
  // Once the queue is drained after stop, a read gives nullopt, not an empty chunk.
  EXPECT_EQ(read_system_samples(*capture), std::nullopt);
}

TEST(SystemAudioPulse, ServerEndingMidCaptureIsTheFirstErrorAndTheStopWarns) {
  PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready()) << pulse.log();
  auto capture = start_system_capture();
  ASSERT_TRUE(capture) << capture.error();
  pulse.kill_server();
  std::optional<std::string> error;
  // This polls for up to 250 × 20 ms = 5 s.
  for (int i = 0; i < 250 && !error; ++i) {
    std::this_thread::sleep_for(20ms);
    error = system_capture_error(*capture);
  }
  EXPECT_EQ(error, "PulseAudio: Connection terminated");
  // Stop reports the same failure as a warning, and the error is still readable afterwards.
  auto warning = stop_system_capture(*capture);
  ASSERT_TRUE(warning);
  EXPECT_EQ(*warning, "aviso ao parar a captura de sistema: Connection terminated");
  EXPECT_EQ(system_capture_error(*capture), "PulseAudio: Connection terminated");
}

TEST(SystemAudioPulse, NoServerAnsweringFailsTheStart) {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/qm-pulse/native", 1);
  auto capture = start_system_capture();
  ASSERT_FALSE(capture);
  // Unlike the microphone's open, this error carries no hint suffix.
  EXPECT_EQ(capture.error(), "PulseAudio: Connection refused");
}

// The socket is mute: connections sit in the backlog unanswered, so the start must time out
// instead of blocking.
TEST(SystemAudioPulse, ServerThatNeverAnswersFailsTheStartInsteadOfHanging) {
  char dir[] = "/tmp/qm-mute-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/native";
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ::setenv("PULSE_SERVER", ("unix:" + path).c_str(), 1);
  auto capture = start_system_capture();
  ::close(listener);
  ::unlink(path.c_str());
  ::rmdir(dir);
  // The socket and directory are removed above, before these assertions can end the test.
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error(), "PulseAudio: Timeout");
}

}  // namespace
