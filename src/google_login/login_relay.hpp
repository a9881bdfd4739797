#pragma once
// The one-shot loopback relay that serves the sign-in page to the default browser and takes back the result.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "google_login/outcome_channel.hpp"

namespace qm::google_login {

struct RelayTimings {
  std::chrono::milliseconds lifetime{600'000};          // from the start of the relay thread
  std::chrono::milliseconds read_timeout{5'000};        // each read (and write) on a connection
  std::chrono::milliseconds connection_budget{30'000};  // all the time one connection may hold the relay
};

// Starts `body` on a detached thread; the error is the system's text.
using ThreadStarter = std::function<Status(std::function<void()> body)>;

// The relay's and the waiter's threads carry no name of their own and are never joined.
Status start_unnamed_detached(std::function<void()> body);

struct RelayOptions {
  RelayTimings timings;
  ThreadStarter start_thread = start_unnamed_detached;
};

class RelayListener;

// Lets whoever started a relay end it early, for instance when the browser never opened.
class RelayStopper {
 public:
  explicit RelayStopper(std::weak_ptr<RelayListener> listener) : listener_(std::move(listener)) {}
  // From the return on the port refuses connections; the relay thread ends after the connection in hand, if any.
  void stop();

 private:
  std::weak_ptr<RelayListener> listener_;
};

struct StartedRelay {
  std::uint16_t port;
  OutcomeReceiver receiver;
  RelayStopper stopper;
};

// Validates the config and state, binds 127.0.0.1 on a port the system picks and starts the relay thread.
// Errors: "invalid relay config: " + reader text, "relay config is missing the Firebase fields",
// "relay state is empty", the system's text for the socket, "could not start the sign-in relay: " + system text.
Result<StartedRelay> start_login_relay(std::string_view config_text, std::string_view state,
                                       const RelayOptions& options = {});

// One complete response on a connection, then the end of our sending side. Errors are ignored: the browser
// either gets it or has gone.
void write_http_response(int connection, std::string_view status, std::string_view content_type,
                         std::string_view body);

}  // namespace qm::google_login
