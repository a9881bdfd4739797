#pragma once
// How a PulseAudio source's native sample format becomes the format we record in and the label we report.
#include <pulse/sample.h>

#include "gate/microphone/sample_format.hpp"

namespace qm::pulse {

struct RecordFormat {
  microphone::SampleFormat format;  // what the device is, as our vocabulary names it
  pa_sample_format_t request;       // what we ask the server to deliver (little-endian, our conversion reads it)
};

// Native integer and float formats are recorded as they are (byte order aside: big-endian devices are delivered
// little-endian, which changes no value). 24-bit devices are reported as "i24", which the capture refuses. A-law
// and µ-law are companded 8-bit codes whose values are 16-bit samples: the server expands them to 16 bits.
RecordFormat record_format_for(pa_sample_format_t native);

}  // namespace qm::pulse
