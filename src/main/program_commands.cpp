#include "main/program_commands.hpp"

#include <memory>

#include "gate/computer/channel/channel.hpp"
#include "gate/computer/channel/executor_session.hpp"
#include "gate/probes/probe_commands.hpp"
#include "google_login/google_login.hpp"
#include "main/direct_commands.hpp"
#include "meetings/download/provision_command.hpp"
#include "meetings/download/provisioner_thread.hpp"
#include "meetings/library/command_bindings.hpp"
#include "meetings/recorder/recorder_commands.hpp"
#include "shell/external_links.hpp"
#include "shell/shell_commands.hpp"

namespace qm::app {

CommandTable program_commands(ProgramState& state, const meetings::ProvisionOptions& provision) {
  CommandTable table = direct_commands();
  shell::bind_shell_commands(table, shell::open_url_in_browser);
  google_login::bind_google_login_command(table, [](const std::string& url) { return shell::open_url_in_browser(url); });
  probes::bind_probe_commands(table);
  // Without a desktop (no display could be opened) the channel still connects, and every call it carries is
  // refused as unavailable.
  computer::bind_channel_commands(table, [&state]() -> std::unique_ptr<computer::ToolSession> {
    if (!state.desktop) return nullptr;
    return computer::executor_session_factory(*state.desktop)();
  });
  meetings::bind_library_commands(table, state.meetings);
  meetings::bind_provision_command(table, state.meetings, provision);
  // A start refused for want of the model starts (or restarts) its download. The provisioner belongs to the
  // library, which lives as long as the process, so the download thread may share it without owning it.
  meetings::bind_recorder_commands(
      table, state.meetings, [provision](meetings::ModelProvisioner& provisioner, app::EventSink& events) {
        return meetings::start_model_provisioning(
            std::shared_ptr<meetings::ModelProvisioner>(std::shared_ptr<void>(), &provisioner), events, provision);
      });
  return table;
}

}  // namespace qm::app
