// Where the time of one 20 s window goes: the three sessions against our own code (feature hand-off, decode loop,
// text), median of several runs on the tiny model with the real model's widths; the allocations of the decode loop;
// and, given a real model folder, the real-time factor of a 60 s recording.
//
//   asr_bench [--runs N] [--model-dir DIR [--wav FILE]] [--runtime-dir DIR]
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "meetings/mixer/mixer.hpp"
#include "meetings/engines/speech_engine.hpp"
#include "meetings/parakeet/decoding.hpp"
#include "meetings/parakeet/model.hpp"
#include "meetings/parakeet/runtime.hpp"
#include "meetings/parakeet/window.hpp"

namespace {

std::atomic<bool> counting{false};
std::atomic<std::uint64_t> allocations{0};

}  // namespace

// Every allocation of the process passes here; only those made while `counting` is set are counted.
void* operator new(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace qm::meetings;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0.0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double ms(std::chrono::nanoseconds d) { return Ms(d).count(); }

// 20 s of frame levels that keep the tiny decoder busy: tokens, repeats, a skip, blanks.
std::vector<float> busy_window() {
  const float levels[] = {0.2f, 0.6f, 0.0f, 0.1f, 0.3f, 0.3f, 0.4f, 0.0f, 0.5f, 0.1f};
  std::vector<float> samples(kWindowSamples);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = levels[(i / 640) % std::size(levels)];
  return samples;
}

// Opens the tiny model, holds it through lock(), transcribes the same busy window once untimed and
// then `runs` times, and prints the median of each timing. Returns 1 as soon as opening or any
// transcription fails.
int bench_tiny(const std::string& dir, int runs) {
  auto opened = open_parakeet_model(dir);
  if (!opened) {
    std::fprintf(stderr, "tiny model: %s\n", opened.error().c_str());
    return 1;
  }
  // The handle from lock() lives until the function returns; `model` is reached through it for
  // every run.
  auto held = (*opened)->lock();
  ParakeetModel& model = **held;
  const std::vector<float> samples = busy_window();

  std::vector<double> total, pre, enc, joint, own, handoff, loop, text;
  WindowTimings last;
  // With runs = 10 the loop goes from -1 to 9, so it transcribes eleven times and times ten of
  // them.
  for (int run = -1; run < runs; ++run) {  // run -1 warms the sessions up
    WindowTimings t;
    auto result = transcribe_window(model, samples, &t);
    if (!result) {
      std::fprintf(stderr, "tiny model: %s\n", result.error().c_str());
      return 1;
    }
    if (run < 0) continue;
    // Time spent outside the three sessions. Example: total 100 ms, preprocessor 5, encoder 80,
    // decoder/joint 12 leaves 3 ms of our own code.
    const auto ours = t.total - t.preprocessor - t.encoder - t.decoder_joint;
    total.push_back(ms(t.total));
    pre.push_back(ms(t.preprocessor));
    enc.push_back(ms(t.encoder));
    joint.push_back(ms(t.decoder_joint));
    own.push_back(ms(ours));
    handoff.push_back(ms(t.handoff));
    // Only the decode loop's own work: the decoder/joint runs are taken out of the whole decoding
    // time.
    loop.push_back(ms(t.decoding - t.decoder_joint));
    text.push_back(ms(t.text));
    // The frame, step and token counts printed below come from the last timed run.
    last = t;
  }
  // Also the denominator of the percentage printed for our own code.
  const double total_ms = median(total);
  std::printf("tiny model, widths of the real one (encoder 1024, vocabulary 8193 + 5 durations, states 2x640)\n");
  std::printf("one 20 s window: %llu frames, %llu decoder steps, %llu tokens; median of %d runs\n",
              static_cast<unsigned long long>(last.frames), static_cast<unsigned long long>(last.decoder_steps),
              static_cast<unsigned long long>(last.tokens), runs);
  std::printf("  window total        %9.3f ms\n", total_ms);
  std::printf("  preprocessor        %9.3f ms\n", median(pre));
  std::printf("  encoder             %9.3f ms\n", median(enc));
  // max(1, steps) keeps a window with no decoder steps from dividing by zero. The factor 1000
  // turns ms per step into µs, e.g. 12 ms over 3000 steps gives 4 µs.
  std::printf("  decoder/joint runs  %9.3f ms  (%.1f us per step)\n", median(joint),
              1000.0 * median(joint) / static_cast<double>(std::max<std::uint64_t>(1, last.decoder_steps)));
  // Each median is taken on its own, so median(own) need not equal the total median minus the
  // session medians.
  std::printf("  our own code        %9.3f ms  = %.2f%% of the window (goal: under 2%%)\n", median(own),
              100.0 * median(own) / total_ms);
  std::printf("    encoder hand-off  %9.3f ms\n", median(handoff));
  std::printf("    decode loop       %9.3f ms  (%.2f us per step, runs excluded)\n", median(loop),
              1000.0 * median(loop) / static_cast<double>(std::max<std::uint64_t>(1, last.decoder_steps)));
  std::printf("    text assembly     %9.3f ms\n", median(text));
  return 0;
}

// A decoder/joint that answers from memory, so the loop's own allocations can be counted without the runtime.
class ReplayJoint final : public DecoderJointRunner {
 public:
  // The logits hold the vocabulary plus five duration slots, and the two states are 2 x 640 zeros.
  // It declares two state inputs shaped {2, -1, 640}.
  explicit ReplayJoint(std::size_t vocab) : logits_(vocab + 5, 0.0f), state_(2 * 640, 0.0f) {
    inputs_ = {{"input_states_1", true, {2, -1, 640}}, {"input_states_2", true, {2, -1, 640}}};
    // Replaces the initial 8198 with the real logit count, which is the same for vocab 8193.
    logits_shape_[1] = static_cast<std::int64_t>(logits_.size());
  }
  std::span<const DeclaredInput> declared_inputs() const override { return inputs_; }
  qm::Result<JointStep> step(std::span<const float>, std::int32_t, const DecoderState&,
                             const DecoderState&) override {
    // Alternate a token with duration 0 and a blank with duration 1.
    std::fill(logits_.begin(), logits_.end(), 0.0f);
    // Tokens fill slots [0, vocab) and durations fill [vocab, vocab + 5).
    const std::size_t vocab = logits_.size() - 5;
    const bool emit = step_ % 2 == 0;
    // Even steps emit token step % (vocab - 1), which always stays below the blank id vocab - 1.
    // Odd steps emit the blank. With vocab 8193: step 0 gives slot 0, step 1 gives 8192, step 2
    // gives slot 2.
    logits_[emit ? (step_ % (vocab - 1)) : vocab - 1] = 1.0f;
    // Even steps light duration slot vocab + 0 and odd steps light vocab + 1, e.g. 8193 and 8194.
    logits_[vocab + (emit ? 0 : 1)] = 1.0f;
    ++step_;
    // logits_ is refilled in place each step, never resized, so the replay adds no allocations of
    // its own to the count.
    return JointStep{{logits_shape_, logits_}, {state_shape_, state_}, {state_shape_, state_}};
  }

 private:
  std::vector<DeclaredInput> inputs_;
  std::vector<float> logits_;
  std::vector<float> state_;
  std::int64_t logits_shape_[2] = {1, 8198};
  std::int64_t state_shape_[3] = {2, 1, 640};
  // Drives the token/blank alternation and is never reset.
  std::size_t step_ = 0;
};

// Decodes 500 zero frames of width 1024 with blank id 8192. Only allocations between the two
// stores to `counting` are counted, so building the frames and the joint is excluded.
void count_decode_allocations() {
  constexpr std::size_t kFrames = 500, kWidth = 1024, kVocab = 8193;
  std::vector<float> frames(kFrames * kWidth, 0.0f);
  ReplayJoint joint(kVocab);
  DecodeStats stats;
  // Clears any count left from earlier stretches.
  allocations = 0;
  counting = true;
  auto tokens = decode_tdt_greedy(joint, {frames, kFrames, kWidth}, kFrames, kVocab, kVocab - 1, &stats);
  counting = false;
  // If decoding fails, 0 is printed as the token count.
  std::printf("decode loop allocations: %llu over %llu steps (%zu tokens; the state and token buffers, once)\n",
              static_cast<unsigned long long>(allocations.load()), static_cast<unsigned long long>(stats.steps),
              tokens ? tokens->size() : 0);
}

// Mono 16 kHz samples from a PCM16 or float32 WAV file.
std::vector<float> read_wav(const std::string& path) {
  // If the file cannot be opened, `bytes` is empty and the size check below returns no samples.
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  // Both readers are little-endian, e.g. bytes 0x34, 0x12 read as 0x1234.
  auto u16 = [&](std::size_t at) { return std::uint16_t(std::uint8_t(bytes[at]) | std::uint8_t(bytes[at + 1]) << 8); };
  auto u32 = [&](std::size_t at) { return std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16; };
  // The 12-byte RIFF header must carry "RIFF" at offset 0 and "WAVE" at offset 8; anything else
  // yields no samples.
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) || std::memcmp(bytes.data() + 8, "WAVE", 4)) return {};
  std::uint16_t format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  // Each chunk is a 4-byte id, a 4-byte size, then its body.
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::uint32_t size = u32(at + 4);
    const std::size_t body = at + 8;
    // Clamps a body that claims more bytes than the file holds.
    const std::size_t end = std::min<std::size_t>(bytes.size(), body + size);
    // Reads the format tag at offset 0, channels at 2, rate at 4 and bits per sample at 14 of the
    // fmt body.
    if (!std::memcmp(bytes.data() + at, "fmt ", 4) && size >= 16) {
      format = u16(body), channels = u16(body + 2), rate = u32(body + 4), bits = u16(body + 14);
    } else if (!std::memcmp(bytes.data() + at, "data", 4) && channels > 0) {
      // Bytes per multichannel frame, e.g. 4 for 16-bit stereo. If bits is below 8 this is 0, and
      // the loop below reads nothing.
      const std::size_t frame = channels * (bits / 8);
      std::vector<float> mono;
      for (std::size_t f = body; frame > 0 && f + frame <= end; f += frame) {
        float sum = 0.0f;
        for (std::uint16_t c = 0; c < channels; ++c) {
          const std::size_t s = f + c * (bits / 8);
          // Format 3 with 32 bits is read as float. 16-bit PCM is scaled by 1/32768, so -32768
          // maps to -1.0. Any other layout adds 0.
          if (format == 3 && bits == 32) {
            float v;
            std::memcpy(&v, bytes.data() + s, 4);
            sum += v;
          } else if (bits == 16) {
            sum += static_cast<float>(static_cast<std::int16_t>(u16(s))) / 32768.0f;
          }
        }
        // Channels are averaged, e.g. 0.5 and -0.1 give 0.2.
        mono.push_back(sum / channels);
      }
      // Returns at the first data chunk it reads, resampled from the file's rate to the model's.
      return qm::mixer::resample_linear(mono, rate, kModelSampleRate);
    }
    // Chunk bodies are padded to even length, so a size of 7 advances 8 bytes.
    at = body + size + (size & 1);
  }
  return {};
}

// Without a recording: 60 s of a voice-like signal (a gliding harmonic tone in syllable-long bursts).
std::vector<float> voice_like(std::size_t seconds) {
  std::vector<float> samples(seconds * kModelSampleRate);
  double phase = 0.0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / kModelSampleRate;
    const double pitch = 140.0 + 40.0 * std::sin(2.0 * M_PI * 0.7 * t);
    // The phase is accumulated step by step, so it stays continuous while the pitch changes.
    phase += 2.0 * M_PI * pitch / kModelSampleRate;
    // Negative halves of the 3 Hz sine are clipped to zero, so every third of a second is half
    // sound, half silence.
    const double envelope = std::max(0.0, std::sin(2.0 * M_PI * 3.0 * t));
    samples[i] = static_cast<float>(0.2 * envelope * (std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.25 * std::sin(3 * phase)));
  }
  return samples;
}

// Times the model load, pads the audio to at least a minute, runs one untimed and `runs` timed
// recognitions in windows, and prints the real-time factor and the last text.
int bench_real(const std::string& dir, const std::string& wav, int runs) {
  const auto load_started = Clock::now();
  auto opened = open_parakeet_model(dir);
  if (!opened) {
    std::fprintf(stderr, "model at %s: %s\n", dir.c_str(), opened.error().c_str());
    return 1;
  }
  const double load_ms = Ms(Clock::now() - load_started).count();
  // Without --wav the synthetic minute is used. A WAV that cannot be read returns empty and ends
  // the run with 1.
  std::vector<float> audio = wav.empty() ? voice_like(60) : read_wav(wav);
  if (audio.empty()) {
    std::fprintf(stderr, "no audio in %s\n", wav.c_str());
    return 1;
  }
  // A shorter recording is played again until the minute is full.
  const std::size_t minute = 60 * kModelSampleRate;
  // Reserving first means the appends below never reallocate. Recordings longer than a minute are
  // kept whole.
  audio.reserve(std::max(minute, audio.size()));
  // Copying from the growing vector repeats the recording: a 25 s clip yields 0–25 s, then 0–25 s
  // again, then 0–10 s.
  for (std::size_t i = 0; audio.size() < minute; ++i) audio.push_back(audio[i]);
  auto held = (*opened)->lock();
  ParakeetModel& model = **held;
  std::vector<double> elapsed;
  std::string text;
  for (int run = -1; run < runs; ++run) {
    const auto started = Clock::now();
    // transcribe_in_windows splits the audio and calls the lambda for each window.
    auto result = transcribe_in_windows(audio, [&](std::span<const float> w) { return transcribe_window(model, w); });
    if (!result) {
      std::fprintf(stderr, "recognition failed: %s\n", result.error().c_str());
      return 1;
    }
    // The warm-up run (-1) is not timed, but its text is kept until a timed run replaces it.
    if (run >= 0) elapsed.push_back(Ms(Clock::now() - started).count());
    text = *result;
  }
  cpu_set_t cpus;
  // Cores in this process's affinity mask, or 0 if the query fails.
  const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
  const double seconds = static_cast<double>(audio.size()) / kModelSampleRate;
  const double took = median(elapsed);
  std::printf("real model at %s (loaded in %.0f ms), %d cores available\n", dir.c_str(), load_ms, cores);
  // Real-time factor is audio seconds over elapsed seconds, e.g. 60 s in 3000 ms gives 20x.
  std::printf("  %.1f s of audio in %.0f ms (median of %d): %.1fx real time (goal: above 10x on 2 cores)\n", seconds,
              took, runs, 1000.0 * seconds / took);
  // Prints at most 200 characters of the text.
  std::printf("  text: %.200s\n", text.c_str());
  return 0;
}

}  // namespace

// Parses the flags, starts the runtime, runs the tiny bench and the allocation count, then the
// real-model bench if a folder was given. Exits 2 on bad usage.
int main(int argc, char** argv) {
  int runs = 10;
  std::string model_dir, wav, runtime_dir = QM_RUNTIME_LIBRARY_DIR;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", arg.c_str());
        std::exit(2);
      }
      // Consumes the next argument; a flag given last with no value exits with 2.
      return argv[++i];
    };
    // A non-numeric or zero count reads as 0 through atoi and is raised to 1.
    if (arg == "--runs") runs = std::max(1, std::atoi(value().c_str()));
    else if (arg == "--model-dir") model_dir = value();
    else if (arg == "--wav") wav = value();
    else if (arg == "--runtime-dir") runtime_dir = value();
    else {
      std::fprintf(stderr, "usage: asr_bench [--runs N] [--model-dir DIR [--wav FILE]] [--runtime-dir DIR]\n");
      return 2;
    }
  }
  init_onnx_runtime(std::filesystem::path(runtime_dir));
  if (runtime_start_failure()) return 1;  // the start already said why

  int status = bench_tiny(QM_ASR_BENCH_MODEL, runs);
  count_decode_allocations();
  // The real bench gets a third of the runs, at least one: 10 gives 3. OR-ing keeps any failure as
  // exit 1.
  if (!model_dir.empty()) status |= bench_real(model_dir, wav, std::max(1, runs / 3));
  std::fflush(stdout);
  // _Exit runs no static destructors or atexit handlers, which is why stdout is flushed first.
  std::_Exit(status);  // the runtime's sessions are left to the process end
}
