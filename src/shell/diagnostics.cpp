/*
 * Writes one line to standard error, retrying interrupted writes and resuming after partial ones.
 * Any other error, or a write of zero bytes, silently drops the rest.
 */
#include "shell/diagnostics.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace qm::shell {

void write_diagnostic(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace qm::shell
