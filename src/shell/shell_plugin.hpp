#pragma once
// A group of shell commands ("plugin:<area>|<name>"). The bridge consults the access rules first, so a plugin
// only ever sees calls the calling window is allowed to make.
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/result.hpp"
#include "app/invocation.hpp"

namespace qm::shell {

class AppHandle;

struct ShellCall {
  std::string_view command;  // the whole name as the page sent it
  std::string_view area;     // "event" in "plugin:event|listen"
  std::string_view name;     // "listen"
  const app::Payload& payload;
  std::string_view window_label;
  std::uint64_t view_id;     // the calling web view, unique for the life of the process
  std::shared_ptr<app::Reply> reply;
};

class ShellPlugin {
 public:
  virtual ~ShellPlugin() = default;
  virtual std::string_view area() const = 0;
  // Runs once on the main thread before the setup hook; a failure stops the start.
  virtual Status init(AppHandle& app) {
    (void)app;
    return {};
  }
  // Runs once on the main thread when the first page has finished loading in a window: the program has come up.
  virtual void app_started(AppHandle& app) { (void)app; }
  // Settles call.reply now or later and answers true, or answers false for a command it does not offer.
  virtual bool handle(AppHandle& app, const ShellCall& call) = 0;
};

}  // namespace qm::shell
