#pragma once
// The microphone and system-audio probes: a few seconds of capture, one line of evidence (device, rate, channels,
// delivered format, duration, peak and RMS level, a silence note) and the capture kept as a WAV file.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "gate/probes/catalog.hpp"
#include "gate/probes/probe_report.hpp"

namespace qm::probes {

struct CapturedAudio {
  std::string device;
  std::string format_label;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::vector<float> samples;  // interleaved frames in the source's channel order
};

inline constexpr std::chrono::seconds kAudioProbeLength{3};
inline constexpr float kFloorLevel = -180.0f;

// Peak and RMS level in dBFS over all channels; the floor for nothing measurable. A NaN sample is left out of the
// peak.
struct Levels {
  float peak_dbfs = kFloorLevel;
  float rms_dbfs = kFloorLevel;
};
Levels measure_levels(std::span<const float> samples);

// A number with exactly one decimal, rounded to nearest, always with a point ("-180.0", "0.5"), whatever locale
// the toolkit installed for the process; NaN reads "NaN".
std::string one_decimal(float value);

// A level with one decimal ("-180.0", "-12.3").
std::string level_text(float dbfs);

// Records the default input for the duration on the calling thread. A stream error during it discards the samples.
Result<CapturedAudio> capture_microphone_for(std::chrono::milliseconds duration);

// Records the loopback of the default output (stereo float at 48 kHz, as the sound server converts it) with a
// stream of its own.
Result<CapturedAudio> capture_system_audio_for(std::chrono::milliseconds duration);

// The evidence of one capture and, when it holds samples, the capture kept in the probe audio folder.
ProbeResult summarize_probe_capture(ProbeKind kind, std::string_view label, const CapturedAudio& captured);

ProbeResult run_microphone_probe();
ProbeResult run_system_audio_probe();

}  // namespace qm::probes
