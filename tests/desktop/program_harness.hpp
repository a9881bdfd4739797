#pragma once
// Runs the real program as a child process in a fresh set of XDG folders and talks to it through its test
// control socket (test builds only).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json_text.hpp"

namespace qm::desktop_test {

using namespace std::chrono_literals;

std::filesystem::path program_path();

// A private home for one run: data, cache and config folders, plus the captured output streams.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data() const { return root_ / "data"; }
  std::filesystem::path cache() const { return root_ / "cache"; }
  std::filesystem::path config() const { return root_ / "config"; }
  // Every file or folder below the three XDG folders.
  std::vector<std::filesystem::path> xdg_entries() const;

 private:
  std::filesystem::path root_;
};

struct RunOptions {
  std::vector<std::string> args;         // after argv[0]
  std::optional<std::string> argv0;      // defaults to the program's path
  bool display = true;                   // false: DISPLAY and WAYLAND_DISPLAY removed
  bool control = true;                   // the control socket
  std::optional<std::filesystem::path> executable;  // another copy of the program (defaults to the build's)
  std::vector<std::string> env;          // "NAME=value" entries added to (or replacing) the environment
  // Names this run's control socket and output files, so two runs can share one home.
  std::string instance = {};
  std::vector<std::string> unset = {};  // names left out of the environment
};

class ProgramRun {
 public:
  ProgramRun(TempHome& home, RunOptions options = {});
  ~ProgramRun();  // ends the program if it still runs
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  pid_t pid() const { return pid_; }
  // The exit code once the program ended within the limit (a signal counts as 128 + signal).
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 30s);
  bool running();
  std::string stdout_text() const;
  std::string stderr_text() const;
  // How the program ended, for a failure's message: the signal that ended it, where its core dump was kept (with
  // the crashing thread's stack when gdb is there) and the end of its output; empty while it runs or after a
  // clean exit.
  std::string abort_report();

  // One control request; answers its envelope {"ok":…,"value"|"error":…}. Connects on first use.
  Json request(const Json& request);
  // The value of a request that must succeed (a test failure is recorded otherwise).
  Json value(const Json& request);

  // Conveniences over `request`.
  Json windows();
  std::optional<Json> window(const std::string& label);
  Json wait_loaded(const std::string& label);
  Json eval(const std::string& label, const std::string& script);
  void menu(const std::string& label, const std::string& id);

 private:
  bool connect_control();
  std::filesystem::path own_file(const std::string& name) const;

  TempHome& home_;
  std::string instance_;
  std::filesystem::path executable_;
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  bool core_dumped_ = false;
  std::optional<std::string> abort_report_;
  std::filesystem::file_time_type started_ = std::filesystem::file_time_type::clock::now();
  int control_fd_ = -1;
};

// One request to a program's control socket, connecting afresh (retried until the limit): for a program this
// test did not start itself, such as the fresh start a restart makes.
Json control_request(const std::filesystem::path& socket, const Json& request, std::chrono::milliseconds limit = 30s);

// True once the process has ended (gone, or a zombie nobody has reaped): for a program this test did not start.
bool process_gone(pid_t pid);

// Polls the condition until it holds or the limit passes; answers whether it held.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s);

// A page script that posts one bridge message and answers the parsed reply envelope.
std::string bridge_call(const std::string& cmd, const Json& payload,
                        const std::string& secret_expression = "window.__QUILLMORA__.secret");

// Makes a stand-in browser the default handler of the given URL schemes in this home's XDG folders (which the
// program is run with): a desktop entry whose program writes how many arguments it got, a line feed and the first
// argument to the file named by QM_FAKE_BROWSER_LOG, all at once.
void install_fake_browser(const TempHome& home, const std::vector<std::string>& schemes);

// A page script that records every delivery to `handler` in window.__got, then listens to `event` for `target`
// (every window unless given). With the page module loaded, its receiver owns window.__QUILLMORA_RECEIVE__ and
// routes deliveries by handler id through its shared callback registry; without it the script installs its own.
std::string listen_script(const std::string& event, int handler, const Json& target = Json{{"kind", "Any"}});

}  // namespace qm::desktop_test
