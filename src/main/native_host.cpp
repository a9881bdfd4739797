/*
 * Decides from the arguments whether the native-host mode was asked for; in that mode it writes a
 * notice and reports failure.
 */
#include "main/native_host.hpp"

#include <unistd.h>

#include <string_view>

namespace qm::app {

bool selects_native_host(std::span<const std::string_view> arguments) {
  for (std::string_view arg : arguments) {
    if (arg == "--browser-native-host") return true;
    if (arg.starts_with("--parent-window")) return true;
  }
  return false;
}

int run_browser_host() {
  static constexpr std::string_view notice =
      "Quillmora browser host: a ponte do modo Browser não está disponível nesta plataforma neste build "
      "(lane Windows: declarada, não construída).\n";
  std::size_t done = 0;
  // A write may take only part of the notice, so the rest is written until all of it is out; an
  // error or a zero-byte write ends the loop early.
  while (done < notice.size()) {
    ssize_t n = ::write(STDERR_FILENO, notice.data() + done, notice.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return 1;
}

}  // namespace qm::app
