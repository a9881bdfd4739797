#include "meetings/parakeet/diagnostic_line.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace qm::meetings {

void write_speech_diagnostic(std::string_view text) noexcept {
  try {
    std::string line;
    line.reserve(text.size() + 12);
    line.append("[meetings] ").append(text).push_back('\n');
    // Whatever the C stream still buffers must come first, or the line would overtake it.
    std::fflush(stderr);
    const char* at = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      ssize_t written = ::write(STDERR_FILENO, at, left);
      if (written < 0) {
        if (errno == EINTR) continue;
        return;
      }
      at += written;
      left -= static_cast<std::size_t>(written);
    }
  } catch (...) {
    // A diagnostic that cannot be built is dropped; it must never take its caller down.
  }
}

}  // namespace qm::meetings
