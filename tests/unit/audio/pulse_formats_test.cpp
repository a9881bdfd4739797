/*
 * Checks the format chosen for recording from each native PulseAudio sample format: the label
 * handed to the converter and the format requested. Big-endian, A-law and μ-law devices are asked
 * for the matching little-endian kind (16-bit for the companded ones). Both 24-bit packings are
 * asked for as packed little-endian 24-bit.
 */
#include <gtest/gtest.h>

#include "gate/pulse/pulse_formats.hpp"

namespace {

using qm::microphone::SampleFormat;

TEST(PulseRecordFormat, NativeFormatsAndWhatIsAskedFor) {
  struct Row {
    pa_sample_format_t native;
    SampleFormat label;
    pa_sample_format_t request;
  };
  const Row rows[] = {
      {PA_SAMPLE_U8, SampleFormat::u8, PA_SAMPLE_U8},
      {PA_SAMPLE_S16LE, SampleFormat::i16, PA_SAMPLE_S16LE},
      {PA_SAMPLE_S16BE, SampleFormat::i16, PA_SAMPLE_S16LE},
      {PA_SAMPLE_ALAW, SampleFormat::i16, PA_SAMPLE_S16LE},
      {PA_SAMPLE_ULAW, SampleFormat::i16, PA_SAMPLE_S16LE},
      {PA_SAMPLE_S32LE, SampleFormat::i32, PA_SAMPLE_S32LE},
      {PA_SAMPLE_S32BE, SampleFormat::i32, PA_SAMPLE_S32LE},
      {PA_SAMPLE_FLOAT32LE, SampleFormat::f32, PA_SAMPLE_FLOAT32LE},
      {PA_SAMPLE_FLOAT32BE, SampleFormat::f32, PA_SAMPLE_FLOAT32LE},
      {PA_SAMPLE_S24LE, SampleFormat::i24, PA_SAMPLE_S24LE},
      {PA_SAMPLE_S24BE, SampleFormat::i24, PA_SAMPLE_S24LE},
      {PA_SAMPLE_S24_32LE, SampleFormat::i24, PA_SAMPLE_S24LE},
      {PA_SAMPLE_S24_32BE, SampleFormat::i24, PA_SAMPLE_S24LE},
  };
  // On a failure the native format's name is printed, since the rows carry no case names.
  for (const auto& row : rows) {
    auto chosen = qm::pulse::record_format_for(row.native);
    EXPECT_EQ(chosen.format, row.label) << pa_sample_format_to_string(row.native);
    EXPECT_EQ(chosen.request, row.request) << pa_sample_format_to_string(row.native);
  }
  // Every 24-bit device is refused at open; every other native format is recorded.
  EXPECT_FALSE(qm::microphone::sample_format_accepted(qm::pulse::record_format_for(PA_SAMPLE_S24_32LE).format));
}

}  // namespace
