#include "shell/bridge_router.hpp"

#include "shell/bridge_protocol.hpp"

namespace qm::shell {

void BridgeRouter::route(AppHandle& app, const BridgeSender& sender, Result<BridgeMessage> message,
                         const std::shared_ptr<app::Reply>& reply) const {
  if (!message) {
    reply->reject(Json(message.error()));
    return;
  }
  const std::string& cmd = message->cmd;

  // A frame we did not inject into, or a document that is not ours, gets the same answer as a refused rule,
  // before anything is done with what it sent.
  if (!secret_matches(message->secret, sender.secret) || !is_app_document(sender.document_uri)) {
    reply->reject(Json(config::not_allowed_text(cmd)));
    return;
  }

  if (config::is_shell_command(cmd)) {
    if (!access_.allows(cmd, sender.label, true)) {
      reply->reject(Json(config::not_allowed_text(cmd)));
      return;
    }
    std::string_view rest = std::string_view(cmd).substr(7);  // after "plugin:"
    const auto bar = rest.find('|');
    if (bar != std::string_view::npos) {
      const app::Payload payload = take_payload(*message);
      ShellCall call{cmd, rest.substr(0, bar), rest.substr(bar + 1), payload, sender.label, sender.view_id, reply};
      for (ShellPlugin* plugin : plugins_)
        if (plugin->area() == call.area && plugin->handle(app, call)) return;
    }
    reply->reject(Json(not_implemented_text(cmd)));
    return;
  }

  app::Invocation invocation{cmd, take_payload(*message), std::string(sender.label), reply};
  if (!invoke_ || !invoke_(app, std::move(invocation))) reply->reject(Json(not_found_text(cmd)));
}

}  // namespace qm::shell
