#pragma once
// A PulseAudio server of the test's own: a null sink "speakers" (the default output), a null sink "mic_feed" and a
// remap source "mic" of its monitor (the default input) in a chosen native format. Each test gets its own server,
// so tests running side by side never hear each other, and a test may end its server on purpose. The process's
// PULSE_SERVER points at it for as long as it lives.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace qm::testing {

struct MicSource {
  std::string format = "float32le";  // PulseAudio's sample format name
  std::uint32_t rate = 48000;
  int channels = 2;
};

class PrivatePulse {
 public:
  explicit PrivatePulse(MicSource mic = {});
  ~PrivatePulse();
  PrivatePulse(const PrivatePulse&) = delete;
  PrivatePulse& operator=(const PrivatePulse&) = delete;

  bool ready() const { return ready_; }
  std::string log() const;
  // Ends the server (SIGKILL, as a crash would) and waits for it.
  void kill_server();

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Plays a sine into a sink from its own thread until destroyed: frequency and amplitude per channel of a
// float stereo 48 kHz stream (amplitude 0 = silence on that channel).
class TonePlayer {
 public:
  TonePlayer(std::string sink, double left_hz, float left_amplitude, double right_hz, float right_amplitude);
  ~TonePlayer();
  // True once the first 200 ms have been handed to the server.
  bool wait_started();

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> state_{0};  // 0 starting, 1 playing, -1 failed
  std::thread thread_;
};

// Per-channel measures of interleaved samples.
double rms(const std::vector<float>& samples, int channels, int channel);
double frequency_hz(const std::vector<float>& samples, int channels, int channel, std::uint32_t rate);
// The samples after the first `seconds` (as whole frames).
std::vector<float> after(const std::vector<float>& samples, int channels, std::uint32_t rate, double seconds);

}  // namespace qm::testing
