/*
 * Plays a tone generated by the sound server itself by loading module-sine through pactl.
 * Optionally the tone goes through a one-channel module-remap-sink so that only one channel
 * position carries it, and both modules are unloaded on destruction. pactl is spawned with the
 * process environment, so it talks to whichever server PULSE_SERVER names, and its standard output
 * is captured. load_module turns that output into a module index.
 */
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
  // Both pipe ends are close-on-exec; dup2 gives the child a stdout without the flag.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "pactl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The parent's write end was closed just above, so read reaches end of file once pactl exits.
  std::string text;
  char buffer[256];
  // The loop reads to end of file and retries on EINTR; it is skipped entirely when the spawn
  // failed.
  for (ssize_t n; rc == 0 && (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    else if (errno != EINTR) break;
  }
  ::close(out[0]);
  if (rc != 0) return std::nullopt;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Only a normal exit with status 0 counts as success.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

// Loads a module; answers its index, or nothing when the server refused it.
std::optional<std::string> load_module(std::vector<std::string> args) {
  args.insert(args.begin(), "load-module");
  auto index = pactl(std::move(args));
  while (index && !index->empty() && std::isspace(static_cast<unsigned char>(index->back()))) index->pop_back();
  // pactl prints the index followed by a newline, which was trimmed above; empty output counts as
  // a refusal.
  if (!index || index->empty()) return std::nullopt;
  return index;
}

}  // namespace

ServerTone::ServerTone(const std::string& sink, int hz, std::optional<std::string> only_position) {
  std::string target = sink;
  if (only_position) {
    // Without remixing, the one channel reaches only the position it is mapped to; the others get silence.
    target = sink + "_" + *only_position + "_tone";
    // remix=no keeps the mono channel on its mapped position instead of spreading it over all of
    // the master's channels.
    auto remap = load_module({"module-remap-sink", "sink_name=" + target, "master=" + sink, "channels=1",
                              "channel_map=mono", "master_channel_map=" + *only_position, "remix=no"});
    if (!remap) {
      error_ = "pactl load-module module-remap-sink master=" + sink + " failed";
      return;
    }
    remap_module_ = *remap;
  }
  auto sine = load_module({"module-sine", "sink=" + target, "frequency=" + std::to_string(hz)});
  if (!sine) {
    error_ = "pactl load-module module-sine sink=" + target + " failed";
    return;
  }
  module_ = *sine;
}

ServerTone::~ServerTone() {
  // The sine is unloaded before the remap sink it plays into. A loaded remap sink is unloaded even
  // when the sine failed to load.
  if (playing()) pactl({"unload-module", module_});
  if (!remap_module_.empty()) pactl({"unload-module", remap_module_});
}

}  // namespace qm::testing
