/*
 * Runs the live transcription probe. It opens the microphone and, for the length of the run, takes
 * whatever samples arrived in each half-second window. Each nonempty window is described by its
 * length and level, emitted to the pages as a partial event and kept for the final capture
 * summary. Latency per window is measured on a steady clock from the start of the description
 * until the event has been handed to the sink. After the loop the rest of the samples is drained,
 * and any stream error is taken before the device closes.
 */
#include "gate/probes/transcription_probe.hpp"

#include <algorithm>
#include <thread>

#include "common/utc_time.hpp"
#include "gate/microphone/microphone_capture.hpp"
#include "gate/probes/audio_probes.hpp"

namespace qm::probes {
namespace {

std::uint64_t whole_ms_since(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

OrderedJson serialize_transcription_partial(const TranscriptionPartial& partial) {
  OrderedJson out;
  out["index"] = partial.index;
  out["latencyMs"] = partial.latency_ms;
  out["windowClosedAtMs"] = partial.window_closed_at_ms;
  out["text"] = partial.text;
  return out;
}

std::string describe_probe_window(std::uint32_t& counter, std::span<const float> samples, std::uint32_t sample_rate,
                                  std::uint16_t channels) {
  // The counter is advanced first, so the first window is number 1 and the caller's counter ends
  // equal to the number of windows described.
  const std::uint32_t number = ++counter;
  float seconds = 0.0f;
  // Seconds are samples over channels times rate, with channels counted as at least 1. For
  // example, 48000 interleaved stereo samples at 48000 Hz give 0.5 s. A zero rate leaves 0 s
  // instead of dividing by zero.
  if (sample_rate != 0)
    seconds = static_cast<float>(samples.size()) /
              static_cast<float>(static_cast<std::uint64_t>(std::max<std::uint16_t>(channels, 1)) * sample_rate);
  const Levels levels = measure_levels(samples);
  // An empty window, or one whose peak is not above kFloorLevel, is called silence.
  const std::string level = !samples.empty() && levels.peak_dbfs > kFloorLevel
                                ? "nível " + level_text(levels.rms_dbfs) + " dBFS (RMS)"
                                : std::string("silêncio");
  return "parcial " + std::to_string(number) + " · " + one_decimal(seconds) + " s de áudio · " + level +
         " (motor substituto; palavras são da entrada 1.4)";
}

LatencySummary summarize_latencies(std::vector<std::uint64_t> latencies_ms) {
  // An empty list yields all zeros instead of reading past the end.
  if (latencies_ms.empty()) return {};
  std::sort(latencies_ms.begin(), latencies_ms.end());
  // Index size/2 picks the upper middle for an even count: sorted {3, 5, 8, 10} gives p50 = 8.
  return {latencies_ms.front(), latencies_ms[latencies_ms.size() / 2], latencies_ms.back()};
}

std::string transcription_evidence_suffix(std::size_t windows, const LatencySummary& latencies) {
  return " · motor local substituto: " + std::string(kSubstituteEngineLabel) + " · " + std::to_string(windows) +
         " janelas de " + std::to_string(kProbeWindow.count()) +
         " ms · latência medida da janela fechada até o evento sair para o webview          (motor + entrega do "
         "evento; o tempo até a tela é medido pelo painel ao receber) — min/p50/máx: " +
         std::to_string(latencies.min) + "/" + std::to_string(latencies.p50) + "/" + std::to_string(latencies.max) +
         " ms";
}

ProbeResult run_transcription_probe(app::EventSink& events, std::chrono::milliseconds run_length) {
  auto buffer = microphone::make_sample_buffer();
  auto capture = microphone::open_microphone(buffer);
  if (!capture) return ProbeResult::failure(capture.error());
  CapturedAudio run{capture->device_name, capture->sample_format_label, capture->sample_rate, capture->channels, {}};
  // Reserves rate × 6 samples (at least one) without counting channels; the vector grows past this
  // when needed.
  run.samples.reserve(std::max<std::size_t>(static_cast<std::size_t>(run.sample_rate) * 6, 1));
  std::uint32_t counter = 0;
  std::vector<std::uint64_t> latencies;

  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < run_length) {
    std::this_thread::sleep_for(kProbeWindow);
    std::vector<float> window = microphone::take_captured_samples(*buffer);
    // An empty take is no window: the pages see consecutive numbers only for audio that arrived.
    if (window.empty()) continue;
    // Wall-clock milliseconds, clamped at zero so the unsigned field never receives a negative
    // value.
    const auto closed_at = std::max<std::int64_t>(unix_millis_now(), 0);
    const auto t0 = std::chrono::steady_clock::now();
    TranscriptionPartial partial;
    partial.text = describe_probe_window(counter, window, run.sample_rate, run.channels);
    partial.latency_ms = whole_ms_since(t0);
    partial.index = counter;
    partial.window_closed_at_ms = static_cast<std::uint64_t>(closed_at);
    run.samples.insert(run.samples.end(), window.begin(), window.end());
    // A page that cannot be reached does not end the run: the window still counts and its latency is recorded.
    events.emit(kTranscriptionPartialEvent, serialize_transcription_partial(partial));
    // The list also counts handing the event to the shell, which is what the evidence says it measures.
    latencies.push_back(whole_ms_since(t0));
  }
  // Samples that arrived after the last window still go into the capture summary, though they are
  // never described or emitted.
  std::vector<float> rest = microphone::take_captured_samples(*buffer);
  run.samples.insert(run.samples.end(), rest.begin(), rest.end());
  // The error is taken before closing, and a run-time stream error outranks every other outcome.
  auto error = microphone::take_stream_error(*capture);
  microphone::close_microphone(std::move(*capture));

  if (error) return ProbeResult::failure("a captura falhou em execução: " + *error);
  if (counter == 0) return ProbeResult::failure("nenhuma janela de áudio chegou ao motor local");
  ProbeResult summary = summarize_probe_capture(ProbeKind::transcription, "microfone em fluxo", run);
  // A failing capture summary is returned unchanged, without latency figures.
  if (!summary.worked) return summary;
  const std::size_t windows = latencies.size();
  summary.evidence += transcription_evidence_suffix(windows, summarize_latencies(std::move(latencies)));
  return summary;
}

}  // namespace qm::probes
