#pragma once
#include <string_view>

namespace qm::meetings {

// One diagnostic line of the meetings subsystem on the standard error stream: "[meetings] " + text. The line goes
// out in a single write so lines of concurrent threads never interleave.
void write_speech_diagnostic(std::string_view text) noexcept;

}  // namespace qm::meetings
