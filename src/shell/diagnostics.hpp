#pragma once
#include <string_view>

namespace qm::shell {

// One diagnostic line on the standard error stream, written whole with write(2) so it never waits on stdio
// buffers (the process may end with _exit right after).
void write_diagnostic(std::string_view line);

}  // namespace qm::shell
