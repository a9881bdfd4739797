/*
 * Starts a private pulseaudio daemon for one test from a generated configuration in a fresh
 * temporary directory and points PULSE_SERVER at its socket. The daemon counts as ready once a
 * probe playback stream opens; the destructor stops it and deletes the directory. TonePlayer
 * writes a generated stereo sine into a sink from its own thread and signals through an atomic
 * once 200 ms have been written. The free functions measure one channel of interleaved samples:
 * its RMS, its zero-crossing frequency, and the samples after a leading span.
 */
#include "private_pulse.hpp"

#include <fcntl.h>
#include <pulse/simple.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>

extern char** environ;

namespace qm::testing {
namespace fs = std::filesystem;

// Any failure here leaves ready_ false, and the caller reads log() for the daemon's reason.
PrivatePulse::PrivatePulse(MicSource mic) {
  char pattern[] = "/tmp/qm-pulse-XXXXXX";
  if (!::mkdtemp(pattern)) return;
  dir_ = pattern;
  // run becomes the daemon's XDG_RUNTIME_DIR, made private to its owner by the chmod below.
  fs::create_directories(dir_ / "run");
  fs::create_directories(dir_ / "home");
  ::chmod((dir_ / "run").c_str(), 0700);
  const std::string socket = (dir_ / "native").string();
  // The remap source takes its channels from mic_feed's monitor by position. Mono takes front-left
  // alone; stereo keeps left and right in order.
  const std::string map = mic.channels == 1 ? "channel_map=mono master_channel_map=front-left"
                                            : "channel_map=front-left,front-right master_channel_map=front-left,front-right";
  {
    // The stream is scoped so the file is flushed and closed before the daemon reads it.
    std::ofstream conf(dir_ / "pa.conf");
    conf << "load-module module-null-sink sink_name=speakers rate=48000 channels=2 format=float32le "
            "sink_properties=device.description=Speakers\n"
         << "load-module module-null-sink sink_name=mic_feed rate=48000 channels=2 format=float32le "
            "sink_properties=device.description=MicFeed\n"
         << "load-module module-remap-source source_name=mic master=mic_feed.monitor format=" << mic.format
         << " rate=" << mic.rate << " channels=" << mic.channels << " " << map
         << " source_properties=device.description=Microphone\n"
         << "set-default-sink speakers\n"
         << "set-default-source mic\n"
         // Last, so no client connects before the devices exist.
         << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket << "\n";
  }
  const std::string conf = (dir_ / "pa.conf").string();
  const std::string log = (dir_ / "pa.log").string();
  // The daemon gets a minimal environment: only the private home and runtime directories, not the
  // user's. PATH falls back to a fixed value when none is set.
  std::vector<std::string> env_text = {"HOME=" + (dir_ / "home").string(),
                                       "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
                                       "PATH=" + std::string(::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin")};
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // -n skips the default script so that only pa.conf loads, and an exit-idle-time of -1 keeps the
  // daemon running with no clients.
  std::vector<std::string> args_text = {"pulseaudio",           "-n",          "-F", conf, "--daemonize=no",
                                        "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=stderr"};
  std::vector<char*> argv;
  for (auto& a : args_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // pa.log opens as the child's stdout and is duplicated onto stderr, where --log-target=stderr
  // sends the log that log() reads.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  int rc = ::posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The spawn failed, so there is no child to wait for or kill, and PULSE_SERVER is left
  // untouched.
  if (rc != 0) {
    pid_ = -1;
    return;
  }
  const std::string server = "unix:" + socket;
  ::setenv("PULSE_SERVER", server.c_str(), 1);
  // Ready once a client can open a stream on it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
    int error = 0;
    // The probe names the socket directly, while TonePlayer passes no server name and reaches this
    // daemon through PULSE_SERVER.
    if (pa_simple* probe = pa_simple_new(server.c_str(), "qm-test", PA_STREAM_PLAYBACK, "speakers", "probe", &spec,
                                         nullptr, nullptr, &error)) {
      pa_simple_free(probe);
      ready_ = true;
      return;
    }
    int status = 0;
    // If the daemon exited, it is reaped here and pid_ is cleared so the destructor skips it. If
    // the 15 s pass without a successful probe, pid_ stays set and the destructor ends the daemon.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

PrivatePulse::~PrivatePulse() {
  // The daemon gets SIGTERM first; if it has not exited within 5 s, it gets SIGKILL followed by a
  // blocking wait.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (!dir_.empty()) {
    std::error_code ignored;
    // The error_code overload does not throw, so the destructor cannot throw here.
    fs::remove_all(dir_, ignored);
  }
}

void PrivatePulse::kill_server() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // pid_ is cleared so the destructor neither signals nor waits on this child again.
  pid_ = -1;
}

std::string PrivatePulse::log() const {
  std::ifstream in(dir_ / "pa.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TonePlayer::TonePlayer(std::string sink, double left_hz, float left_amplitude, double right_hz,
                       float right_amplitude) {
  // The thread captures this, so stop_ and state_ must outlive it; the destructor joins it first.
  thread_ = std::thread([this, sink, left_hz, left_amplitude, right_hz, right_amplitude] {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
    int error = 0;
    // A null server name makes the stream follow PULSE_SERVER, so it reaches whichever
    // PrivatePulse is alive.
    pa_simple* out =
        pa_simple_new(nullptr, "qm-test", PA_STREAM_PLAYBACK, sink.c_str(), "tone", &spec, nullptr, nullptr, &error);
    if (!out) {
      state_ = -1;
      state_.notify_all();
      return;
    }
    // Each write is 480 frames at 48000 Hz, or 10 ms. After 20 writes, 200 ms are queued and
    // state_ turns to 1.
    constexpr int kBlock = 480;  // 10 ms
    std::vector<float> block(kBlock * 2);
    // The frame count runs across blocks, so the phase carries on without a jump at block edges.
    std::uint64_t frame = 0;
    int blocks = 0;
    while (!stop_) {
      for (int i = 0; i < kBlock; ++i, ++frame) {
        const double t = static_cast<double>(frame) / 48000.0;
        block[2 * i] = left_amplitude * static_cast<float>(std::sin(2 * M_PI * left_hz * t));
        block[2 * i + 1] = right_amplitude * static_cast<float>(std::sin(2 * M_PI * right_hz * t));
      }
      // pa_simple_write blocks until the server takes the data, which paces the loop at the sink's
      // rate. A failed write ends playback.
      if (pa_simple_write(out, block.data(), block.size() * sizeof(float), &error) < 0) break;
      if (++blocks == 20) {
        state_ = 1;
        state_.notify_all();
      }
    }
    pa_simple_free(out);
    // If playback ended before 20 blocks, state_ is set to failure so that a waiter does not sleep
    // forever.
    if (state_ == 0) {
      state_ = -1;
      state_.notify_all();
    }
  });
}

// stop_ is checked only between blocks, so the join waits for the current write to finish.
TonePlayer::~TonePlayer() {
  stop_ = true;
  thread_.join();
}

// atomic::wait returns once state_ is no longer 0, whether it became 1 or -1.
bool TonePlayer::wait_started() {
  state_.wait(0);
  return state_ == 1;
}

double rms(const std::vector<float>& samples, int channels, int channel) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = static_cast<std::size_t>(channel); i < samples.size(); i += static_cast<std::size_t>(channels)) {
    sum += static_cast<double>(samples[i]) * samples[i];
    ++n;
  }
  // An empty channel yields 0.0. A silent channel yields exactly 0.0, which the tests compare with
  // EXPECT_EQ.
  return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

double frequency_hz(const std::vector<float>& samples, int channels, int channel, std::uint32_t rate) {
  std::size_t crossings = 0, n = 0;
  float previous = 0.0f;
  for (std::size_t i = static_cast<std::size_t>(channel); i < samples.size(); i += static_cast<std::size_t>(channels)) {
    // A sign change between consecutive samples counts as a crossing. Zero counts as non-negative,
    // so an all-zero channel gives 0 Hz.
    if (n > 0 && ((previous < 0.0f) != (samples[i] < 0.0f))) ++crossings;
    previous = samples[i];
    ++n;
  }
  // A cycle has two crossings. A 1000 Hz sine over 24000 frames at 48000 Hz has about 2000
  // crossings: 2000 / 2 × 48000 / 24000 = 1000 Hz.
  return n ? crossings / 2.0 * rate / static_cast<double>(n) : 0.0;
}

std::vector<float> after(const std::vector<float>& samples, int channels, std::uint32_t rate, double seconds) {
  // The skip is in whole frames: 0.1 s at 48000 Hz is 4800 frames, or 9600 samples in stereo. A
  // skip that covers everything returns an empty vector.
  const std::size_t skip = static_cast<std::size_t>(seconds * rate) * static_cast<std::size_t>(channels);
  if (skip >= samples.size()) return {};
  return std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(skip), samples.end());
}

}  // namespace qm::testing
