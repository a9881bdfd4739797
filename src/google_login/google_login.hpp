#pragma once
// Google sign-in in the default browser: the command that starts a relay, opens its page and hands the result to
// every window as the event "google-login".
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/event_sink.hpp"
#include "common/result.hpp"
#include "google_login/login_relay.hpp"

namespace qm::app {
class CommandTable;
}

namespace qm::google_login {

inline constexpr std::string_view kGoogleLoginEvent = "google-login";

// Opens an address in the user's default browser; the error is the launcher's own text.
using Launcher = std::function<Status(const std::string& url)>;

struct GoogleLoginOptions {
  RelayOptions relay;
  ThreadStarter start_waiter = start_unnamed_detached;
};

// Starts a relay for this config text and state, opens "http://localhost:<port>/" and starts the waiter that
// emits the outcome to `events`, which must outlive the waiter (the shell's lives as long as the process). Answers
// the port. When the browser cannot be opened or the waiter cannot start, the relay is stopped before the error
// returns ("could not open the system browser: …", "could not start the sign-in waiter: …").
Result<std::uint16_t> google_login_start(app::EventSink& events, std::string_view config_text, std::string_view state,
                                         const Launcher& launcher, const GoogleLoginOptions& options = {});

// Binds the page command "google_login_start" (arguments "config" and "state", both text) to google_login_start;
// it answers the port as a JSON number.
void bind_google_login_command(app::CommandTable& table, Launcher launcher, GoogleLoginOptions options = {});

}  // namespace qm::google_login
