#pragma once
// The shell commands the shell answers itself: the application queries and the page event commands.
#include <functional>
#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "shell/event_hub.hpp"
#include "shell/shell_plugin.hpp"

namespace qm::shell {

// "plugin:app|name", "version", "identifier", "shell_version": constants of the compiled-in configuration.
class AppQueries final : public ShellPlugin {
 public:
  explicit AppQueries(const config::AppConfig& config) : config_(config) {}
  std::string_view area() const override { return "app"; }
  bool handle(AppHandle& app, const ShellCall& call) override;

 private:
  const config::AppConfig& config_;
};

// "plugin:resources|close": releases a native object the page holds (an update offer, a downloaded package).
class ResourceCommands final : public ShellPlugin {
 public:
  std::string_view area() const override { return "resources"; }
  bool handle(AppHandle& app, const ShellCall& call) override;
};

// Sends an event to the pages: posts it to the main thread, where every matching listener receives it.
using EventPoster =
    std::function<void(std::string event, std::string payload_text, std::optional<std::string> only_label)>;

// "plugin:event|listen", "unlisten", "emit", "emit_to" (docs/bridge.md).
class EventCommands final : public ShellPlugin {
 public:
  EventCommands(EventHub& hub, EventPoster post) : hub_(hub), post_(std::move(post)) {}
  std::string_view area() const override { return "event"; }
  bool handle(AppHandle& app, const ShellCall& call) override;

 private:
  EventHub& hub_;
  EventPoster post_;
};

}  // namespace qm::shell
