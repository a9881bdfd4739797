/*
 * Records how this process was started and starts a copy of it with a changed environment. It
 * turns a page's restart call into a new process followed by the end of this run's event loop.
 * init reads the launch record once and prepares the mark variable that carries this pid. restart
 * then spawns from that record before it quits, so init must have succeeded first.
 */
#include "shell/process_plugin.hpp"

#include <signal.h>
#include <spawn.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include "shell/app_handle.hpp"

extern char** environ;

namespace qm::shell {

Result<ProgramLaunch> current_program_launch() {
  ProgramLaunch launch;
  std::error_code error;
  launch.executable = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error) return fail("cannot read the program's path: " + error.message());
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  if (!cmdline) return fail("cannot read the program's arguments");
  const std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  // NUL-terminated arguments, one after the other.
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\0', start);
    // For the bytes a, NUL, b, NUL, the loop takes "a" (start 0, end 1) and then "b" (start 2, end
    // 3), and it stops when start reaches 4. A last piece with no closing NUL runs to the end of
    // the text.
    launch.args.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // An empty record still gives an argv[0], which is the resolved executable path.
  if (launch.args.empty()) launch.args.push_back(launch.executable);
  return launch;
}

bool take_restart_mark() {
  const char* value = std::getenv(kRestartMarkVariable);
  // An empty value counts as unmarked, and the variable is removed either way.
  const bool marked = value && *value;
  ::unsetenv(kRestartMarkVariable);
  return marked;
}

Result<pid_t> spawn_program(const ProgramLaunch& launch, const std::vector<std::string>& env) {
  std::vector<char*> argv;
  for (const auto& arg : launch.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<char*> envp;
  for (char** entry = environ; *entry; ++entry) {
    bool replaced = false;
    // Names are compared up to the first '='. An extra entry "QUILLMORA_RESTARTED_FROM=42"
    // therefore drops any inherited value of that variable and is appended after the entries that
    // are kept.
    for (const auto& extra : env) replaced = replaced || name_of(extra) == name_of(*entry);
    if (!replaced) envp.push_back(*entry);
  }
  for (const auto& extra : env) envp.push_back(const_cast<char*>(extra.c_str()));
  envp.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, every;
  sigemptyset(&none);
  sigfillset(&every);
  // An ignored signal stays ignored across exec (this program ignores SIGPIPE); the new start sets its own.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &every);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, launch.executable.c_str(), nullptr, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return fail(std::strerror(rc));
  return pid;
}

Status ProcessPlugin::init(AppHandle&) {
  auto launch = current_program_launch();
  if (!launch) return fail(launch.error());
  launch_ = std::move(*launch);
  if (program_to_start_) launch_.executable = program_to_start_(launch_.executable).string();
  restart_env_ = {std::string(kRestartMarkVariable) + "=" + std::to_string(::getpid())};
  return {};
}

Status ProcessPlugin::restart(AppHandle& app) {
  auto started = spawn_program(launch_, restart_env_);
  if (!started) return fail("the program could not be started again: " + started.error());
  // The loop is ended only once the new process exists. A failed spawn leaves this run going, and
  // the error goes back to the caller.
  restarted_ = *started;
  app.quit();
  return {};
}

bool ProcessPlugin::handle(AppHandle& app, const ShellCall& call) {
  if (call.name != "restart") return false;
  if (auto restarted = restart(app); !restarted) {
    call.reply->reject(Json(restarted.error()));
    return true;
  }
  // The reply is kept and not settled, so the page gets no answer while the process winds down.
  unanswered_.push_back(call.reply);
  return true;
}

}  // namespace qm::shell
