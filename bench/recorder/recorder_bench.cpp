// The recording pipeline without speech recognition, over synthetic audio, on one core — the recorder's own tick:
//   microphone blocks (16-bit stereo 44.1 kHz, the slowest path) → float → mono → 48 kHz;
//   loopback packets (float stereo 48 kHz) → queue → mono;
//   the two sides aligned (arrival jitter of ±90 ms carried to the next tick);
//   the stereo frames into a growable WAV file on disk;
//   levels, noise floor, utterances and partial buffers (what would go to the speech engine is dropped).
// The audio alternates 10 s of speech on the microphone, on the far side, and on both, with quiet noise between, so
// utterances open, close and get handed over all along.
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
#include "wav/wav_file.hpp"
#include "meetings/recorder/chunk_aligner.hpp"
#include "meetings/recorder/recording_session.hpp"
#include "meetings/recorder/tick_analysis.hpp"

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

struct Stages {
  double mic = 0, system = 0, align = 0, write = 0, analysis = 0, total = 0;
  std::uint64_t utterances = 0, partials = 0, frames = 0;
};

// A cycle of each input, taken in slices whose length jitters around 500 ms as real packet arrival does.
constexpr double kCycleSeconds = 30.0;

struct Inputs {
  std::vector<std::byte> mic;     // i16 stereo at 44.1 kHz
  std::vector<std::byte> system;  // f32 stereo at 48 kHz
};

// 0–10 s the microphone speaks, 10–20 s the far side, 20–30 s both; within each, 3 s of speech then 2 s of quiet.
float speaking(double t, bool far_side) {
  const int part = static_cast<int>(t / 10.0) % 3;
  const bool turn = far_side ? part >= 1 : part != 1;
  return turn && std::fmod(t, 5.0) < 3.0 ? 1.0f : 0.0f;
}

Inputs make_inputs() {
  Inputs in;
  const auto mic_frames = static_cast<std::size_t>(kCycleSeconds * kMicRate);
  std::vector<std::int16_t> mic(mic_frames * kMicChannels);
  std::uint32_t noise = 1;
  auto next_noise = [&noise] {
    noise = noise * 1664525u + 1013904223u;
    return static_cast<float>(noise >> 8) / static_cast<float>(1u << 24) - 0.5f;
  };
  for (std::size_t f = 0; f < mic_frames; ++f) {
    const double t = static_cast<double>(f) / kMicRate;
    const float v = 0.25f * speaking(t, false) * static_cast<float>(std::sin(2 * M_PI * 300 * t)) + 0.001f * next_noise();
    for (int c = 0; c < kMicChannels; ++c) mic[f * kMicChannels + c] = static_cast<std::int16_t>(v * 32767);
  }
  const auto sys_frames = static_cast<std::size_t>(kCycleSeconds * kRate);
  std::vector<float> sys(sys_frames * 2);
  for (std::size_t f = 0; f < sys_frames; ++f) {
    const double t = static_cast<double>(f) / kRate;
    const float v = 0.3f * speaking(t, true) * static_cast<float>(std::sin(2 * M_PI * 440 * t)) + 0.001f * next_noise();
    sys[2 * f] = v;
    sys[2 * f + 1] = v;
  }
  auto as_bytes = [](const auto& v) {
    std::vector<std::byte> b(v.size() * sizeof(v[0]));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
  };
  in.mic = as_bytes(mic);
  in.system = as_bytes(sys);
  return in;
}

// Hands `bytes` of a cyclic input to `deliver` in packets of `packet` bytes, continuing where the last call ended.
template <class Deliver>
void deliver_cyclic(const std::vector<std::byte>& input, std::size_t& at, std::size_t bytes, std::size_t packet,
                    Deliver&& deliver) {
  while (bytes > 0) {
    const std::size_t n = std::min({packet, bytes, input.size() - at});
    deliver(std::span(input).subspan(at, n));
    at = (at + n) % input.size();
    bytes -= n;
  }
}

Stages run_pipeline(const Inputs& in, int ticks, const fs::path& wav_path) {
  using namespace qm::meetings;
  Stages s;
  auto buffer = qm::microphone::make_sample_buffer();
  qm::system_audio::LoopbackQueue queue;
  auto writer = qm::wav::WavWriter::create(wav_path, kRate, 2, qm::wav::WavLayout::growable);
  if (!writer) {
    std::fprintf(stderr, "cannot create %s: %s\n", wav_path.c_str(), writer.error().c_str());
    std::exit(1);
  }
  ChunkAligner aligner;
  UtteranceTracker tracker;
  std::size_t mic_at = 0, sys_at = 0;
  long mic_due = 0, sys_due = 0;  // frames delivered so far on each side
  std::uint32_t seed = 7;
  auto jitter = [&seed](long range) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<long>(seed >> 8) % (2 * range + 1) - range;
  };
  const auto start = Clock::now();
  for (int tick = 1; tick <= ticks; ++tick) {
    // The device side as the callbacks deliver it (10 ms packets), each side up to its own jittered arrival.
    auto t0 = Clock::now();
    const long mic_now = tick * static_cast<long>(kMicRate / 2) + jitter(kMicRate * 90 / 1000);
    const std::size_t mic_frames = static_cast<std::size_t>(std::max(0L, mic_now - mic_due));
    mic_due += static_cast<long>(mic_frames);
    deliver_cyclic(in.mic, mic_at, mic_frames * kMicChannels * 2, kMicRate / 100 * kMicChannels * 2,
                   [&](std::span<const std::byte> packet) {
                     qm::microphone::push_input_samples(*buffer, qm::microphone::SampleFormat::i16, packet);
                   });
    auto mic = qm::mixer::resample_linear(
        qm::mixer::downmix_to_mono(qm::microphone::take_captured_samples(*buffer), kMicChannels), kMicRate, kRate);
    auto t1 = Clock::now();
    const long sys_now = tick * static_cast<long>(kRate / 2) + jitter(kRate * 90 / 1000);
    const std::size_t sys_frames = static_cast<std::size_t>(std::max(0L, sys_now - sys_due));
    sys_due += static_cast<long>(sys_frames);
    deliver_cyclic(in.system, sys_at, sys_frames * 8, kRate / 100 * 8,
                   [&](std::span<const std::byte> packet) { queue.append_packet(packet); });
    auto chunk = queue.drain_mono();
    auto sys = chunk ? qm::mixer::resample_linear(chunk->samples, chunk->sample_rate, kRate) : std::vector<float>{};
    auto t2 = Clock::now();
    const std::uint64_t t_ms = frames_to_ms(s.frames);
    const AlignedChunks aligned = aligner.next(mic, sys, true);
    auto t3 = Clock::now();
    if (auto ok = write_wav_samples(*writer, aligned); !ok) {
      std::fprintf(stderr, "write failed: %s\n", ok.error().c_str());
      std::exit(1);
    }
    s.frames += aligned.frames;
    auto t4 = Clock::now();
    TickOutcome outcome = tracker.on_tick(t_ms, s.frames, aligned.mic, aligned.system);
    s.partials += outcome.partial ? 1 : 0;
    s.utterances += outcome.closed ? 1 : 0;
    auto t5 = Clock::now();
    s.mic += std::chrono::duration<double>(t1 - t0).count();
    s.system += std::chrono::duration<double>(t2 - t1).count();
    s.align += std::chrono::duration<double>(t3 - t2).count();
    s.write += std::chrono::duration<double>(t4 - t3).count();
    s.analysis += std::chrono::duration<double>(t5 - t4).count();
  }
  if (auto ok = writer->finalize(); !ok) {
    std::fprintf(stderr, "finalize failed: %s\n", ok.error().c_str());
    std::exit(1);
  }
  s.total = seconds_since(start);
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
    std::printf("  run %d: %.2f s (%.0fx real time), WAV %.2f GB, %llu utterances, %llu partials\n", run + 1,
                last.total, audio_seconds / last.total, static_cast<double>(fs::file_size(dir / "meeting.wav")) / 1e9,
                static_cast<unsigned long long>(last.utterances), static_cast<unsigned long long>(last.partials));
    fs::remove(dir / "meeting.wav");
  }
  const double t = median(totals);
  std::printf("pipeline: median %.2f s for %.0f s of audio = %.0f s of audio per second (%.0fx real time)\n", t,
              audio_seconds, audio_seconds / t, audio_seconds / t);
  std::printf("  last run by stage: microphone convert+downmix+resample %.2f s, loopback queue+mono %.2f s, "
              "alignment %.2f s, WAV write %.2f s, levels+floor+utterances %.2f s\n",
              last.mic, last.system, last.align, last.write, last.analysis);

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
