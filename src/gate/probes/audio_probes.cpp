/*
 * Measures and records the audio probes. Each capture function opens its source, collects
 * interleaved float samples for a fixed time and returns them with the device's description;
 * summarize_probe_capture then turns one capture into a single line of evidence and, when samples
 * exist, keeps them as a WAV through the probe folder. The run_ functions chain the two steps for
 * each probe kind. measure_levels and one_decimal supply the numbers in that line.
 */
#include "gate/probes/audio_probes.hpp"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <thread>

#include "gate/microphone/microphone_capture.hpp"
#include "gate/probes/probe_folder.hpp"
#include "gate/system_audio/system_audio_capture.hpp"

namespace qm::probes {
namespace {

// What the system-audio probe says it heard from, in the sound server's own terms.
constexpr std::string_view kLoopbackDevicePrefix = "áudio de sistema via monitor do PulseAudio (";
constexpr std::string_view kUnnamedOutput = "saída padrão";
constexpr std::string_view kLoopbackFormatLabel = "f32 (conversão do PulseAudio)";
constexpr std::string_view kRunFailurePrefix = "a captura falhou em execução: ";
constexpr std::chrono::milliseconds kLoopbackPoll{100};

// Anything at or below 1e-9, including zero and negative input, reads as the floor; otherwise
// 20·log10, so 1.0 gives 0.0 dBFS and 0.5 gives about -6.02.
float level_of(float value) { return value <= 1e-9f ? kFloorLevel : 20.0f * std::log10(value); }

}  // namespace

Levels measure_levels(std::span<const float> samples) {
  if (samples.empty()) return {};
  float peak = 0.0f;
  double squares = 0.0;
  for (float x : samples) {
    // A NaN sample still enters the sum of squares, so the RMS becomes NaN and later prints as
    // "NaN".
    if (!std::isnan(x)) peak = std::max(peak, std::fabs(x));
    squares += static_cast<double>(x) * static_cast<double>(x);
  }
  const double rms = std::sqrt(squares / static_cast<double>(samples.size()));
  Levels levels;
  levels.peak_dbfs = level_of(peak);
  // The threshold is tested on the double before narrowing, so an RMS too small for level_of still
  // lands on the floor.
  levels.rms_dbfs = rms <= static_cast<double>(1e-9f) ? kFloorLevel : level_of(static_cast<float>(rms));
  return levels;
}

std::string one_decimal(float value) {
  if (std::isnan(value)) return "NaN";
  // printf would follow LC_NUMERIC, which the toolkit sets from the user's environment: a Portuguese desktop would
  // print "-6,0". to_chars never looks at the locale.
  // Any float with one decimal fits (at most 39 integer digits), so the conversion never runs out of room.
  char text[64];
  // Example: -6.02f becomes "-6.0" and -180.0f becomes "-180.0"; converted.ptr marks the end of
  // the written text.
  auto converted = std::to_chars(text, text + sizeof text, static_cast<double>(value), std::chars_format::fixed, 1);
  return std::string(text, converted.ptr);
}

std::string level_text(float dbfs) { return one_decimal(dbfs); }

Result<CapturedAudio> capture_microphone_for(std::chrono::milliseconds duration) {
  auto buffer = microphone::make_sample_buffer();
  auto capture = microphone::open_microphone(buffer);
  if (!capture) return fail(capture.error());
  CapturedAudio captured{capture->device_name, capture->sample_format_label, capture->sample_rate,
                         capture->channels, {}};
  // The stream fills the buffer on its own while this thread sleeps for the whole duration.
  std::this_thread::sleep_for(duration);
  // The error is read before closing because close_microphone takes the capture by move, after
  // which it cannot be asked.
  auto error = microphone::take_stream_error(*capture);
  microphone::close_microphone(std::move(*capture));
  if (error) return fail(std::string(kRunFailurePrefix) + *error);
  captured.samples = microphone::take_captured_samples(*buffer);
  return captured;
}

Result<CapturedAudio> capture_system_audio_for(std::chrono::milliseconds duration) {
  auto capture = system_audio::start_system_capture();
  if (!capture) return fail(capture.error());
  // An empty device name is shown as the default output's wording instead of empty parentheses.
  const std::string name = capture->device_name.empty() ? std::string(kUnnamedOutput) : capture->device_name;
  CapturedAudio captured{std::string(kLoopbackDevicePrefix) + name + ")", std::string(kLoopbackFormatLabel),
                         system_audio::kSystemSampleRate, system_audio::kSystemChannels, {}};
  const auto deadline = std::chrono::steady_clock::now() + duration;
  // Reading as we go keeps the queue small; the frames stay stereo, as the device delivered them.
  auto drain = [&] {
    auto frames = system_audio::read_system_frames(*capture);
    captured.samples.insert(captured.samples.end(), frames.begin(), frames.end());
  };
  // With a 3 s duration and 100 ms polls this reads about thirty times; each sleep is cut to the
  // time left, so the loop ends close to the deadline.
  for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
    drain();
    // A stream error ends the probe at once and the frames collected so far are dropped.
    if (auto error = system_audio::system_capture_error(*capture)) return fail(*error);
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kLoopbackPoll, deadline - now));
  }
  (void)system_audio::stop_system_capture(*capture);
  // One more read after stopping collects the frames queued between the last poll and the stop.
  drain();
  return captured;
}

ProbeResult summarize_probe_capture(ProbeKind kind, std::string_view label, const CapturedAudio& captured) {
  const Levels levels = measure_levels(captured.samples);
  // The duration is derived from the sample count: 288000 stereo samples at 48000 Hz give 144000
  // frames, shown as 3000 ms.
  std::string text = std::string(label) + ": " + captured.device + " · " + std::to_string(captured.sample_rate) +
                     " Hz · " + std::to_string(captured.channels) + " canal(is) · formato entregue " +
                     captured.format_label + " · " +
                     std::to_string(capture_duration_ms(captured.samples.size(), captured.sample_rate,
                                                        captured.channels)) +
                     " ms · pico " + level_text(levels.peak_dbfs) + " dBFS · RMS " + level_text(levels.rms_dbfs) +
                     " dBFS";
  // A peak at the floor means every sample was zero, NaN or too small to measure.
  if (levels.peak_dbfs <= kFloorLevel) text += " · sem sinal (silêncio ou permissão negada pelo sistema)";
  // An empty capture fails before the folder is resolved, so no WAV or manifest line is written
  // for it.
  if (captured.samples.empty()) return ProbeResult::failure(text + " · nenhuma amostra foi capturada");
  auto folder = resolve_gate_audio_dir();
  if (!folder) return ProbeResult::failure(text + " · áudio não preservado: " + folder.error().text());
  auto saved = save_probe_audio(*folder, kind, captured.samples, captured.sample_rate, captured.channels);
  if (!saved) return ProbeResult::failure(text + " · áudio não preservado: " + saved.error().text());
  return ProbeResult::success(text + " · áudio local em " + path_text(*saved), *saved);
}

ProbeResult run_microphone_probe() {
  auto captured = capture_microphone_for(kAudioProbeLength);
  if (!captured) return ProbeResult::failure(captured.error());
  return summarize_probe_capture(ProbeKind::microphone, "microfone", *captured);
}

ProbeResult run_system_audio_probe() {
  auto captured = capture_system_audio_for(kAudioProbeLength);
  if (!captured) return ProbeResult::failure(captured.error());
  return summarize_probe_capture(ProbeKind::system_audio, "áudio de sistema", *captured);
}

}  // namespace qm::probes
