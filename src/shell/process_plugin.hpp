#pragma once
// "plugin:process|restart": the program replaces itself with a fresh start of the same executable and arguments.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "shell/shell_plugin.hpp"

namespace qm::shell {

struct ProgramLaunch {
  std::string executable;         // the program file's path
  std::vector<std::string> args;  // argv[0] included
};

// Set in the environment of the fresh start a restart makes (to the previous run's pid): that start waits for the
// previous run to let go of the data folder instead of taking it for another running copy.
inline constexpr const char* kRestartMarkVariable = "QUILLMORA_RESTARTED_FROM";

// Whether this process is such a fresh start. Removes the mark, so nothing this process launches inherits it;
// call it before any other thread exists.
bool take_restart_mark();

// How this process was started, read from the kernel's record of it: the program file it was loaded from (links
// resolved) and its arguments.
Result<ProgramLaunch> current_program_launch();

// Starts the program with these arguments and this process's environment, with the "NAME=value" entries of `env`
// added to (or replacing) it; nothing else is inherited (every
// descriptor the program holds is close-on-exec, signals are back to their defaults). Answers the new pid.
Result<pid_t> spawn_program(const ProgramLaunch& launch, const std::vector<std::string>& env = {});

class ProcessPlugin final : public ShellPlugin {
 public:
  // `program_to_start` names the file a restart runs for the file this process was loaded from: an install's entry
  // rather than the version behind it, so a restart after an update starts the new version.
  using ProgramToStart = std::function<std::filesystem::path(const std::filesystem::path&)>;
  explicit ProcessPlugin(ProgramToStart program_to_start = nullptr)
      : program_to_start_(std::move(program_to_start)) {}
  std::string_view area() const override { return "process"; }
  Status init(AppHandle& app) override;
  bool handle(AppHandle& app, const ShellCall& call) override;

  // Starts the program afresh, as a page's restart does (the fresh start waits for this run to let go of the data
  // folder), and ends this run's event loop. Main thread.
  Status restart(AppHandle& app);
  // How a restart starts the program.
  const ProgramLaunch& launch() const { return launch_; }
  // The fresh start a restart of this run made, if one did.
  std::optional<pid_t> restarted() const { return restarted_; }

 private:
  ProgramToStart program_to_start_;
  ProgramLaunch launch_;
  std::optional<pid_t> restarted_;
  std::vector<std::string> restart_env_;
  // A restart is never answered: the page goes with the process.
  std::vector<std::shared_ptr<app::Reply>> unanswered_;
};

}  // namespace qm::shell
