// The recording pipeline without speech recognition, over synthetic audio, on one core:
//   microphone blocks (16-bit stereo 44.1 kHz, the slowest path) → float → mono → 48 kHz;
//   loopback packets (float stereo 48 kHz) → queue → mono;
//   the level of each side; the stereo frames into a WAV file on disk.
// Prints seconds of audio processed per second (median of several runs), where the time goes, and the linear
// resampler against sox on the same input, file to file, in the same run.
//
// Usage: bench_recorder [minutes of audio, default 60] [runs, default 3]
#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gate/microphone/microphone_capture.hpp"
#include "gate/microphone/sample_format.hpp"
#include "gate/system_audio/loopback_queue.hpp"
#include "meetings/mixer/mixer.hpp"
#include "meetings/mixer/wav_file.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kMicRate = 44100;
constexpr int kMicChannels = 2;
constexpr std::uint32_t kRate = 48000;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A level as the recorder measures it: RMS in double, dBFS in single precision.
float level_dbfs(const std::vector<float>& samples) {
  if (samples.empty()) return -180.0f;
  double sum = 0;
  for (float x : samples) sum += static_cast<double>(x) * x;
  const float rms = static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
  return rms <= 1e-9f ? -180.0f : 20.0f * std::log10(rms);
}

struct Stages {
  double mic = 0, system = 0, levels = 0, write = 0, total = 0;
};

// One tick of each input, varied a little from tick to tick so nothing is a constant.
struct Inputs {
  std::vector<std::vector<std::byte>> mic;     // i16 stereo, 500 ms
  std::vector<std::vector<std::byte>> system;  // f32 stereo, 500 ms
};

Inputs make_inputs() {
  Inputs in;
  for (int variant = 0; variant < 4; ++variant) {
    std::vector<std::int16_t> mic(kMicRate / 2 * kMicChannels);
    for (std::size_t i = 0; i < mic.size(); ++i) {
      const double t = static_cast<double>(i / kMicChannels) / kMicRate;
      mic[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * (300 + 50 * variant) * t) + (i * 7919 % 200));
    }
    std::vector<float> sys(kRate / 2 * 2);
    for (std::size_t i = 0; i < sys.size(); ++i) {
      const double t = static_cast<double>(i / 2) / kRate;
      sys[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * (440 + 30 * variant) * t));
    }
    auto as_bytes = [](const auto& v) {
      std::vector<std::byte> b(v.size() * sizeof(v[0]));
      std::memcpy(b.data(), v.data(), b.size());
      return b;
    };
    in.mic.push_back(as_bytes(mic));
    in.system.push_back(as_bytes(sys));
  }
  return in;
}

Stages run_pipeline(const Inputs& in, int ticks, const fs::path& wav_path) {
  Stages s;
  auto buffer = qm::microphone::make_sample_buffer();
  qm::system_audio::LoopbackQueue queue;
  auto writer = qm::wav::WavWriter::create(wav_path, kRate, 2, qm::wav::WavLayout::growable);
  if (!writer) {
    std::fprintf(stderr, "cannot create %s: %s\n", wav_path.c_str(), writer.error().c_str());
    std::exit(1);
  }
  float sink = 0;
  const auto start = Clock::now();
  for (int tick = 0; tick < ticks; ++tick) {
    const auto& mic_block = in.mic[static_cast<std::size_t>(tick) % in.mic.size()];
    const auto& sys_block = in.system[static_cast<std::size_t>(tick) % in.system.size()];
    // The device side, as the callbacks deliver it (10 ms packets).
    auto t0 = Clock::now();
    const std::size_t mic_packet = kMicRate / 100 * kMicChannels * 2;
    for (std::size_t at = 0; at < mic_block.size(); at += mic_packet) {
      qm::microphone::push_input_samples(*buffer, qm::microphone::SampleFormat::i16,
                                         std::span(mic_block).subspan(at, std::min(mic_packet, mic_block.size() - at)));
    }
    auto mic = qm::mixer::resample_linear(
        qm::mixer::downmix_to_mono(qm::microphone::take_captured_samples(*buffer), kMicChannels), kMicRate, kRate);
    auto t1 = Clock::now();
    const std::size_t sys_packet = kRate / 100 * 8;
    for (std::size_t at = 0; at < sys_block.size(); at += sys_packet) {
      queue.append_packet(std::span(sys_block).subspan(at, std::min(sys_packet, sys_block.size() - at)));
    }
    auto chunk = queue.drain_mono();
    auto sys = chunk ? qm::mixer::resample_linear(chunk->samples, chunk->sample_rate, kRate) : std::vector<float>{};
    auto t2 = Clock::now();
    sink += std::max(level_dbfs(mic), level_dbfs(sys));
    auto t3 = Clock::now();
    if (auto ok = writer->write_stereo(mic, sys); !ok) {
      std::fprintf(stderr, "write failed: %s\n", ok.error().c_str());
      std::exit(1);
    }
    auto t4 = Clock::now();
    s.mic += std::chrono::duration<double>(t1 - t0).count();
    s.system += std::chrono::duration<double>(t2 - t1).count();
    s.levels += std::chrono::duration<double>(t3 - t2).count();
    s.write += std::chrono::duration<double>(t4 - t3).count();
  }
  if (auto ok = writer->finalize(); !ok) {
    std::fprintf(stderr, "finalize failed: %s\n", ok.error().c_str());
    std::exit(1);
  }
  s.total = seconds_since(start);
  if (sink == 12345.0f) std::puts("");  // keeps the levels from being optimised away
  return s;
}

// Runs a program to completion on the same core; its wall time, or a negative value when it failed.
double timed_run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double elapsed = seconds_since(start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

// Our resampler file to file (read raw floats, resample in recorder-sized chunks, write raw floats), so its time
// covers the same I/O as sox's.
double our_resample_file(const fs::path& in_path, const fs::path& out_path, std::uint32_t from, std::uint32_t to) {
  const auto start = Clock::now();
  std::FILE* in = std::fopen(in_path.c_str(), "rb");
  std::FILE* out = std::fopen(out_path.c_str(), "wb");
  if (!in || !out) return -1;
  std::vector<float> chunk(from / 2);
  for (;;) {
    std::size_t n = std::fread(chunk.data(), sizeof(float), chunk.size(), in);
    if (n == 0) break;
    auto resampled = qm::mixer::resample_linear(std::span(chunk).first(n), from, to);
    std::fwrite(resampled.data(), sizeof(float), resampled.size(), out);
  }
  std::fclose(in);
  std::fclose(out);
  return seconds_since(start);
}

void write_mono_input(const fs::path& path, std::uint32_t rate, double seconds) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  std::vector<float> block(rate);
  const auto total = static_cast<std::uint64_t>(seconds * rate);
  for (std::uint64_t done = 0; done < total; done += block.size()) {
    for (std::size_t i = 0; i < block.size(); ++i) {
      const double t = static_cast<double>(done + i) / rate;
      block[i] = 0.4f * static_cast<float>(std::sin(2 * M_PI * 440 * t)) + 0.1f * static_cast<float>(std::sin(2 * M_PI * 3000 * t));
    }
    std::fwrite(block.data(), sizeof(float), std::min<std::uint64_t>(block.size(), total - done), out);
  }
  std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const int ticks = static_cast<int>(minutes * 60 * 2);
  const double audio_seconds = ticks * 0.5;

  // One core for us and for sox, so the figures compare single-threaded work.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(static_cast<int>(::sched_getcpu() < 0 ? 0 : ::sched_getcpu()), &one);
  ::sched_setaffinity(0, sizeof one, &one);

  char pattern[] = "/tmp/qm-bench-recorder-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;
  std::printf("recorder pipeline: %.0f min of audio per run, %d runs, one core\n", minutes, runs);

  const Inputs inputs = make_inputs();
  std::vector<double> totals;
  Stages last;
  for (int run = 0; run < runs; ++run) {
    last = run_pipeline(inputs, ticks, dir / "meeting.wav");
    totals.push_back(last.total);
    std::printf("  run %d: %.2f s (%.0fx real time), WAV %.2f GB\n", run + 1, last.total, audio_seconds / last.total,
                static_cast<double>(fs::file_size(dir / "meeting.wav")) / 1e9);
    fs::remove(dir / "meeting.wav");
  }
  const double t = median(totals);
  std::printf("pipeline: median %.2f s for %.0f s of audio = %.0f s of audio per second (%.0fx real time)\n", t,
              audio_seconds, audio_seconds / t, audio_seconds / t);
  std::printf("  last run by stage: microphone convert+downmix+resample %.2f s, loopback queue+mono %.2f s, "
              "levels %.2f s, WAV write %.2f s\n",
              last.mic, last.system, last.levels, last.write);

  // The resampler against sox, file to file on the same input.
  struct Direction {
    std::uint32_t from, to;
  };
  for (auto d : {Direction{44100, 48000}, Direction{48000, 16000}}) {
    const fs::path in = dir / "in.f32";
    const fs::path ours = dir / "ours.f32";
    const fs::path theirs = dir / "sox.f32";
    write_mono_input(in, d.from, minutes * 60);
    std::vector<double> our_times, sox_times, sox_quick_times;
    const std::string from = std::to_string(d.from), to = std::to_string(d.to);
    for (int run = 0; run < runs; ++run) {
      our_times.push_back(our_resample_file(in, ours, d.from, d.to));
      sox_times.push_back(timed_run({"sox", "--single-threaded", "-t", "f32", "-r", from, "-c", "1", in.string(), "-t",
                                     "f32", theirs.string(), "rate", to}));
      sox_quick_times.push_back(timed_run({"sox", "--single-threaded", "-t", "f32", "-r", from, "-c", "1", in.string(),
                                           "-t", "f32", theirs.string(), "rate", "-q", to}));
    }
    const double o = median(our_times), s = median(sox_times), q = median(sox_quick_times);
    std::printf("resampler %u -> %u Hz, %.0f min mono, file to file (median of %d):\n", d.from, d.to, minutes, runs);
    std::printf("  linear (ours) %.2f s | sox rate (default, high quality) %.2f s | sox rate -q (quick) %.2f s\n", o,
                s, q);
    if (s > 0 && q > 0) {
      std::printf("  ours / sox: %.2f (default), %.2f (quick)  [below 1 = faster than sox]\n", o / s, o / q);
    } else {
      std::printf("  sox did not run (is it installed?)\n");
    }
    fs::remove(in);
    fs::remove(ours);
    fs::remove(theirs);
  }
  fs::remove_all(dir);
  return 0;
}
