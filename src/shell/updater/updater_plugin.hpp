#pragma once
// "plugin:updater|check", "download", "install" and "download_and_install": the update as pages drive it. An
// offer and a downloaded package are resources of the calling page; download progress streams through the page's
// channel as {"event": "Started", "data": {"contentLength"}}, {"event": "Progress", "data": {"chunkLength"}} and
// {"event": "Finished"}. The network and the disk are used on worker threads, never on the main thread.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/process_plugin.hpp"
#include "shell/shell_plugin.hpp"
#include "shell/updater/updater.hpp"

namespace qm::shell::updater {

// The update settings of the compiled-in configuration: {"endpoints": [one address], "pubkey": "…"}.
Result<UpdaterConfig> config_from_settings(const OrderedJson& settings, std::string_view current_version);

// A diagnostic line for each of the install folder's files that putting the replaced version back left as they
// were (StartCheck::left).
void write_left_as_it_was(const std::vector<std::string>& left);

class UpdaterPlugin final : public ShellPlugin {
 public:
  // Without a configuration the plugin takes the compiled-in one when it starts.
  explicit UpdaterPlugin(std::optional<UpdaterConfig> config = std::nullopt);
  std::string_view area() const override { return "updater"; }
  Status init(AppHandle& app) override;
  bool handle(AppHandle& app, const ShellCall& call) override;
  // The program has come up: an update that put this version in place is complete.
  void app_started(AppHandle& app) override;

  // Before init: this start went on without its check (another program held the install, an update under way).
  // Once the install is free, the plugin looks again, and when the install's entry no longer starts the version
  // this program runs (that update switched), `restart` starts the entry in place of this program, unless this run
  // installed an update itself, whose own restart follows.
  void look_again_once_free(std::function<void(AppHandle&)> restart);

  // Whether this run installed an update.
  bool installed_this_run() const;
  // After this run installed an update and started the program again as `child` (the data folder already let
  // go): waits until the new version has reached its first window, within the configured limit. A new version
  // that dies before (or ends without having recorded its start), or has not got there by then, is stopped, the
  // kept version is put back and started with `relaunch`; one ended before through its own orderly path stays.
  void see_new_version_start(pid_t child, const ProgramLaunch& relaunch);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qm::shell::updater
