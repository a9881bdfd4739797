#pragma once
// The live transcription probe: how fast live microphone audio turns into partial results on the pages. The
// microphone is read in half-second windows; each window that brought samples is described at once by a local
// energy measurement standing in for a speech engine and sent to the pages as "gate://transcription/partial".
// The meeting speech engines are not involved: what is measured is capture, description and delivery.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/event_sink.hpp"
#include "common/json_text.hpp"
#include "gate/probes/probe_report.hpp"

namespace qm::probes {

inline constexpr std::string_view kTranscriptionPartialEvent = "gate://transcription/partial";
inline constexpr std::chrono::milliseconds kProbeWindow{500};
inline constexpr std::chrono::seconds kTranscriptionRunLength{6};
inline constexpr std::string_view kSubstituteEngineLabel = "segmentador de energia (substituto local, descartável)";

struct TranscriptionPartial {
  std::uint32_t index = 0;
  std::uint64_t latency_ms = 0;
  std::uint64_t window_closed_at_ms = 0;
  std::string text;
};

// {index, latencyMs, windowClosedAtMs, text}, in that order.
OrderedJson serialize_transcription_partial(const TranscriptionPartial& partial);

// Advances the window counter and describes the window: its number, seconds of audio, RMS level or silence.
std::string describe_probe_window(std::uint32_t& counter, std::span<const float> samples, std::uint32_t sample_rate,
                                  std::uint16_t channels);

// Smallest, middle (the upper middle for an even count) and largest of the latencies; the list must not be empty.
struct LatencySummary {
  std::uint64_t min = 0, p50 = 0, max = 0;
};
LatencySummary summarize_latencies(std::vector<std::uint64_t> latencies_ms);

// The run's closing words after the capture's evidence: engine, window count and latency figures.
std::string transcription_evidence_suffix(std::size_t windows, const LatencySummary& latencies);

ProbeResult run_transcription_probe(app::EventSink& events,
                                    std::chrono::milliseconds run_length = kTranscriptionRunLength);

}  // namespace qm::probes
