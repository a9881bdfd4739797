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

// How this process was started, read from the kernel's record of it. The path is the file's, so a program file
// replaced by an update at the same place is what a restart runs.
Result<ProgramLaunch> current_program_launch();

// Starts the program with these arguments and this process's environment; nothing else is inherited (every
// descriptor the program holds is close-on-exec, signals are back to their defaults). Answers the new pid.
Result<pid_t> spawn_program(const ProgramLaunch& launch);

class ProcessPlugin final : public ShellPlugin {
 public:
  std::string_view area() const override { return "process"; }
  Status init(AppHandle& app) override;
  bool handle(AppHandle& app, const ShellCall& call) override;

 private:
  ProgramLaunch launch_;
  // A restart is never answered: the page goes with the process.
  std::vector<std::shared_ptr<app::Reply>> unanswered_;
};

std::unique_ptr<ShellPlugin> make_process_plugin();

}  // namespace qm::shell
