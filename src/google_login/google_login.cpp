#include "google_login/google_login.hpp"

#include <exception>
#include <memory>

#include "common/json_text.hpp"
#include "app/commands.hpp"

namespace qm::google_login {
namespace {

void wait_and_emit(OutcomeReceiver& receiver, app::EventSink& events) {
  const auto outcome = receiver.wait();
  // Closed without a result: the relay ran out of time, and nobody is told anything.
  if (!outcome) return;
  OrderedJson payload = OrderedJson::object();
  payload[outcome->kind == RelayOutcome::Kind::id_token ? "idToken" : "error"] = outcome->text;
  // Windows that cannot be reached cannot be helped from here; the page's own time-out covers them.
  events.emit(kGoogleLoginEvent, payload);
}

}  // namespace

Result<std::uint16_t> google_login_start(app::EventSink& events, std::string_view config_text, std::string_view state,
                                         const Launcher& launcher, const GoogleLoginOptions& options) {
  auto relay = start_login_relay(config_text, state, options.relay);
  if (!relay) return fail(relay.error());

  const std::string address = "http://localhost:" + std::to_string(relay->port) + "/";
  Status opened = fail("no browser launcher is available");
  if (launcher) {
    try {
      opened = launcher(address);
    } catch (const std::exception& e) {
      opened = fail(e.what());
    }
  }
  if (!opened) {
    // Nobody would ever receive a result; a relay left running would tell the browser the sign-in went well.
    relay->stopper.stop();
    return fail("could not open the system browser: " + opened.error());
  }

  auto receiver = std::make_shared<OutcomeReceiver>(std::move(relay->receiver));
  const ThreadStarter& start = options.start_waiter ? options.start_waiter : ThreadStarter(start_unnamed_detached);
  const Status waiting = start([receiver, &events] { wait_and_emit(*receiver, events); });
  if (!waiting) {
    relay->stopper.stop();
    return fail("could not start the sign-in waiter: " + waiting.error());
  }
  return relay->port;
}

void bind_google_login_command(app::CommandTable& table, Launcher launcher, GoogleLoginOptions options) {
  table.bind("google_login_start", [launcher = std::move(launcher), options = std::move(options)](
                                       app::CallContext& context, const app::Args& args) -> app::Answer {
    const auto& config = std::get<std::string>(args.at(0));
    const auto& state = std::get<std::string>(args.at(1));
    auto port = google_login_start(context.events, config, state, launcher, options);
    if (!port) return fail(port.error());
    return OrderedJson(*port);
  });
}

}  // namespace qm::google_login
