// The program's entry: the browser native-host notice, or the desktop program.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "common/fd.hpp"
#include "common/threads.hpp"
#include "config/app_config.hpp"
#include "gate/computer/channel/channel.hpp"
#include "app/dispatch.hpp"
#include "main/menu.hpp"
#include "main/native_host.hpp"
#include "main/program_commands.hpp"
#include "main/program_state.hpp"
#include "main/setup.hpp"
#include "meetings/parakeet/runtime.hpp"
#include "meetings/recorder/recorder.hpp"
#include "shell/diagnostics.hpp"
#include "shell/global_shortcuts.hpp"
#include "shell/process_plugin.hpp"
#include "shell/shell.hpp"
#include "shell/updater/updater_plugin.hpp"

namespace {

[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

// The line goes to the error stream and, for whoever started the program from a menu, into a dialog.
[[noreturn]] void end_start(const std::string& line, const std::string& shown) {
  qm::shell::write_diagnostic(line);
  qm::shell::show_startup_failure(shown);
  end_process(101);
}

[[noreturn]] void end_start(const std::string& line) { end_start(line, line); }

qm::meetings::ProvisionOptions provision_options() {
  qm::meetings::ProvisionOptions options;
#ifdef QM_TEST_HOOKS
  // Test builds download from the tests' own hub on this machine.
  if (const char* hub = std::getenv("QM_TEST_MODEL_HUB_URL"); hub && *hub) options.hub_url = hub;
#endif
  return options;
}

// A recording still running ends as a stop ends it, its last words transcribed, rather than being found
// interrupted at the next start. The wait is the stop command's.
void finish_recording(qm::app::ProgramState& state) {
  if (!state.meetings) return;
  if (auto stopped = qm::meetings::meetings_stop(*state.meetings, qm::meetings::StopWait{}); !stopped)
    qm::shell::write_diagnostic("[meetings] the recording did not end before the program: " + stopped.error());
}

// This start's record in its install folder, held while the process runs: a later start finds this one still
// running. Empty when the program runs no version an update put in place and left unconfirmed.
struct StartRecord {
  qm::shell::updater::InstallPlace place;
  qm::UniqueFd fd;
};

// What settle_install found.
struct Settled {
  std::optional<StartRecord> record = {};
  bool unchecked = false;  // the start went on without its check
};

// Before the program takes anything, when it was started from an install folder: an update cut short there is
// settled, so the version that starts is the one installed, and a new version whose earlier start ended before its
// first window gives way to the version it replaced, which then starts in place of this process.
Settled settle_install(char** argv) {
  namespace updater = qm::shell::updater;
  std::error_code error;
  auto place = updater::find_install_place(std::filesystem::read_symlink("/proc/self/exe", error),
                                           updater::kPackageName);
  if (error || !place) return {};
  auto checked = updater::check_start(*place);
  if (!checked) {
    qm::shell::write_diagnostic("[updater] the install could not be checked at the start, which goes on without the "
                                "check: " + checked.error());
    return {.unchecked = true};
  }
  if (checked->undone)
    qm::shell::write_diagnostic("[updater] an update cut short before its switch was undone; the installed version "
                                "starts");
  if (checked->kept_restored) {
    qm::shell::write_diagnostic("[updater] this version's earlier start ended before its first window; the version "
                                "it replaced was put back and starts instead");
    updater::write_left_as_it_was(checked->left);
    ::execv(place->program.c_str(), argv);
    end_start("the version put back could not be started: " + std::string(std::strerror(errno)));
  }
  if (checked->superseded) {
    qm::shell::write_diagnostic("[updater] the version this start runs is no longer the installed one (another start "
                                "put the replaced version back, or an update switched); the installed version starts "
                                "instead");
    ::execv(place->program.c_str(), argv);
    end_start("the installed version could not be started: " + std::string(std::strerror(errno)));
  }
  if (!checked->record) return {};
  return {.record = StartRecord{std::move(*place), std::move(checked->record)}};
}

// What outlives the windows, however the program ends: the recording, and a channel still open, which says
// goodbye to the service.
void finish_program(qm::app::ProgramState& state) {
  finish_recording(state);
  qm::computer::shutdown_channels(std::chrono::seconds(1));
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else, and before any toolkit call: the native-host mode needs no display and starts nothing.
  std::vector<std::string_view> arguments(argv, argv + argc);
  if (qm::app::selects_native_host(arguments)) end_process(qm::app::run_browser_host());

  std::signal(SIGPIPE, SIG_IGN);
  qm::cloexec_inherited_descriptors();
  Settled settled = settle_install(argv);
  // Never destroyed: the record is held until the process ends.
  auto* start_record = new std::optional<StartRecord>(std::move(settled.record));
  // While this is the only thread: the environment is changed here.
  const bool restarted = qm::shell::take_restart_mark();
  qm::meetings::switch_off_runtime_usage_store();

  // Never destroyed: the process ends with _exit while workers may still hold them.
  auto* state = new qm::app::ProgramState();
  auto* commands = new qm::app::CommandTable(qm::app::program_commands(*state, provision_options()));

  qm::shell::ShellBuilder builder;
  // The previous run of a restart lets go of the folder once it has stopped its recording and closed its channel.
  builder.one_instance_per_data_folder(
      {std::string(qm::app::kMainWindowLabel), restarted, qm::meetings::StopWait{}.timeout + std::chrono::seconds(10)});
  auto process = std::make_unique<qm::shell::ProcessPlugin>(qm::shell::updater::program_to_start);
  auto updater = std::make_unique<qm::shell::updater::UpdaterPlugin>();
  // Owned by the shell, which is never destroyed: still there once the event loop has ended.
  qm::shell::ProcessPlugin* restarts = process.get();
  qm::shell::updater::UpdaterPlugin* updates = updater.get();
  // A start that went on without its check still becomes the installed version once an update that held the
  // install has switched: restarted into the install's entry, as a page's restart does.
  if (settled.unchecked)
    updater->look_again_once_free([restarts](qm::shell::AppHandle& app) {
      if (auto restarted = restarts->restart(app); !restarted)
        qm::shell::write_diagnostic("[updater] the installed version could not be started: " + restarted.error());
    });
  builder.plugin(qm::shell::make_global_shortcut_plugin()).plugin(std::move(process)).plugin(std::move(updater));
  builder
      .invoke_handler([commands](qm::shell::AppHandle& app, qm::app::Invocation invocation) {
        return qm::app::dispatch_command(*commands, {app, app, app.global_shortcuts()}, std::move(invocation));
      })
      .setup_hook([state](qm::shell::AppHandle& app) { return qm::app::setup_app(app, *state); })
      .menu_listener(qm::app::handle_menu_event)
      .display_lost_handler([state] { finish_program(*state); })
      // Handed over to the program already running, without a display, or ended as asked: no sign that this
      // version cannot start. Let go once, whichever end comes first.
      .start_not_counted_handler([start_record, let_go = std::make_shared<std::atomic<bool>>(false)] {
        if (!*start_record || let_go->exchange(true)) return;
        if (auto let = qm::shell::updater::forget_start((*start_record)->place, std::move((*start_record)->fd)); !let)
          qm::shell::write_diagnostic("[updater] this start ends without letting its record go, which the next start "
                                      "then counts as a start that ended before its first window: " + let.error());
      })
      // The gate panel keeps the computer channel; the channel must not outlive the panel.
      .window_closed_listener([](qm::shell::AppHandle&, std::string_view label) {
        if (label == qm::app::kGatePanelLabel) qm::computer::computer_channel_stop();
      });

  std::optional<qm::Result<qm::config::AppContext>> context;
  auto joined = qm::run_on_thread_with_stack("app-context", 8 * 1024 * 1024, [&context] {
    context = qm::config::build_app_context(qm::config::embedded_asset_table());
    if (!*context) qm::shell::write_diagnostic((*context).error());
  });
  if (!joined) end_start("unable to create thread with 8MiB stack: " + joined.error());
  if (!context || !*context) {
    const std::string line = "the generated application context failed during creation";
    end_start(line, context && !*context ? (*context).error() + "\n" + line : line);
  }
#ifdef QM_TEST_RELEASE_VERSION
  // A test build made as a later release, for the tests that update the program to it.
  (**context).config.version = QM_TEST_RELEASE_VERSION;
  (**context).package.version = *qm::config::parse_semver(QM_TEST_RELEASE_VERSION);
#endif
#ifdef QM_TEST_HOOKS
  // Test builds: a start of the version named here stops short of its first window, as a release broken that way
  // would, for the tests of what follows such an update.
  if (const char* stalled = std::getenv("QM_TEST_STALLED_VERSION"); stalled && (**context).config.version == stalled) {
    qm::shell::write_diagnostic("[test] version " + std::string(stalled) + " (pid " + std::to_string(::getpid()) +
                                ") stops before its first window");
    for (;;) ::pause();
  }
#endif

  auto ran = qm::shell::run(std::move(builder), std::move(**context));
  if (!ran) end_start("failed to run the Quillmora shell: " + ran.error());
  finish_program(*state);
  // Restarted into an update this run installed: the new version takes the data folder now, and this process stays
  // until it has come up, to put the replaced version back if it does not.
  if (auto child = restarts->restarted(); child && updates->installed_this_run()) {
    qm::shell::release_data_folder();
    updates->see_new_version_start(*child, restarts->launch());
  }
  end_process(*ran);
}
