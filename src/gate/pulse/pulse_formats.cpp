/*
 * Maps a PulseAudio source's native sample format to the recording format name and to the
 * little-endian format requested from the server.
 */
#include "gate/pulse/pulse_formats.hpp"

namespace qm::pulse {

using microphone::SampleFormat;

RecordFormat record_format_for(pa_sample_format_t native) {
  switch (native) {
    case PA_SAMPLE_U8: return {SampleFormat::u8, PA_SAMPLE_U8};
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
      // Both 16-bit byte orders and the two companded 8-bit codes are all requested as
      // little-endian 16-bit samples.
      return {SampleFormat::i16, PA_SAMPLE_S16LE};
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
      return {SampleFormat::i32, PA_SAMPLE_S32LE};
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE:
      return {SampleFormat::f32, PA_SAMPLE_FLOAT32LE};
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
      return {SampleFormat::i24, PA_SAMPLE_S24LE};
    default:
      // A format this library version does not know: let the server convert to float.
      return {SampleFormat::f32, PA_SAMPLE_FLOAT32LE};
  }
}

}  // namespace qm::pulse
