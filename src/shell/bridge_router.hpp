#pragma once
// What happens to one page call: the secret and origin checks, the access rules for shell commands, the shell's
// own commands and plugins, and finally the program's invoke handler. Toolkit-free, so it is tested directly.
#include <memory>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "config/permissions.hpp"
#include "app/invocation.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/builder.hpp"
#include "shell/shell_plugin.hpp"

namespace qm::shell {

struct BridgeSender {
  std::string_view label;         // the window the web view belongs to (never taken from the page)
  std::uint64_t view_id = 0;
  std::string_view document_uri;  // the address the document on screen committed at
  std::string_view secret;        // the secret injected into that document
};

class BridgeRouter {
 public:
  BridgeRouter(const config::AccessAuthority& access, InvokeHandler invoke, std::vector<ShellPlugin*> plugins)
      : access_(access), invoke_(std::move(invoke)), plugins_(std::move(plugins)) {}

  // Settles `reply` exactly once, now or (for asynchronous commands) later. The message is read once by the
  // caller (parse_bridge_message), which names the command to the reply before it is routed.
  void route(AppHandle& app, const BridgeSender& sender, Result<BridgeMessage> message,
             const std::shared_ptr<app::Reply>& reply) const;

 private:
  const config::AccessAuthority& access_;
  InvokeHandler invoke_;
  std::vector<ShellPlugin*> plugins_;
};

}  // namespace qm::shell
