#include "server_tone.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <optional>
#include <vector>

extern char** environ;

namespace qm::testing {
namespace {

// Runs pactl with the arguments; answers its standard output, or nothing when it failed.
std::optional<std::string> pactl(std::vector<std::string> args) {
  args.insert(args.begin(), "pactl");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "pactl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; rc == 0 && (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    else if (errno != EINTR) break;
  }
  ::close(out[0]);
  if (rc != 0) return std::nullopt;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

}  // namespace

ServerTone::ServerTone(const std::string& sink, int hz) {
  auto index = pactl({"load-module", "module-sine", "sink=" + sink, "frequency=" + std::to_string(hz)});
  while (index && !index->empty() && std::isspace(static_cast<unsigned char>(index->back()))) index->pop_back();
  if (!index || index->empty()) {
    error_ = "pactl load-module module-sine sink=" + sink + " failed";
    return;
  }
  module_ = *index;
}

ServerTone::~ServerTone() {
  if (playing()) pactl({"unload-module", module_});
}

}  // namespace qm::testing
