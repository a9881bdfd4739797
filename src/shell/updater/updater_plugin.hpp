#pragma once
// "plugin:updater|check", "download", "install" and "download_and_install": the update as pages drive it. An
// offer and a downloaded package are resources of the calling page; download progress streams through the page's
// channel as {"event": "Started", "data": {"contentLength"}}, {"event": "Progress", "data": {"chunkLength"}} and
// {"event": "Finished"}. The network and the disk are used on worker threads, never on the main thread.
#include <memory>
#include <optional>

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

  struct State;

 private:
  std::shared_ptr<State> state_;
};

std::unique_ptr<ShellPlugin> make_updater_plugin();

}  // namespace qm::shell::updater
