#pragma once
// "plugin:updater|check", "download", "install" and "download_and_install": the update as pages drive it. An
// offer and a downloaded package are resources of the calling page; download progress streams through the page's
// channel as {"event": "Started", "data": {"contentLength"}}, {"event": "Progress", "data": {"chunkLength"}} and
// {"event": "Finished"}. The network and the disk are used on worker threads, never on the main thread.
#include <sys/types.h>

#include <memory>
#include <optional>

#include "shell/process_plugin.hpp"
#include "shell/shell_plugin.hpp"
#include "shell/updater/updater.hpp"

namespace qm::shell::updater {

// The update settings of the compiled-in configuration: {"endpoints": [one address], "pubkey": "…"}.
Result<UpdaterConfig> config_from_settings(const OrderedJson& settings, std::string_view current_version);

class UpdaterPlugin final : public ShellPlugin {
 public:
  // Without a configuration the plugin takes the compiled-in one when it starts.
  explicit UpdaterPlugin(std::optional<UpdaterConfig> config = std::nullopt);
  std::string_view area() const override { return "updater"; }
  Status init(AppHandle& app) override;
  bool handle(AppHandle& app, const ShellCall& call) override;
  // The program has come up: an update that put this version in place is complete.
  void app_started(AppHandle& app) override;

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
