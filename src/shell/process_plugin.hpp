#pragma once
// "plugin:process|restart": the program replaces itself with a fresh start of the same executable and arguments.
#include <sys/types.h>

#include <memory>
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

// How this process was started, read from the kernel's record of it. The path is the file's, so a program file
// replaced by an update at the same place is what a restart runs.
Result<ProgramLaunch> current_program_launch();

// Starts the program with these arguments and this process's environment, with the "NAME=value" entries of `env`
// added to (or replacing) it; nothing else is inherited (every
// descriptor the program holds is close-on-exec, signals are back to their defaults). Answers the new pid.
Result<pid_t> spawn_program(const ProgramLaunch& launch, const std::vector<std::string>& env = {});

class ProcessPlugin final : public ShellPlugin {
 public:
  std::string_view area() const override { return "process"; }
  Status init(AppHandle& app) override;
  bool handle(AppHandle& app, const ShellCall& call) override;

 private:
  ProgramLaunch launch_;
  std::vector<std::string> restart_env_;
  // A restart is never answered: the page goes with the process.
  std::vector<std::shared_ptr<app::Reply>> unanswered_;
};

std::unique_ptr<ShellPlugin> make_process_plugin();

}  // namespace qm::shell
