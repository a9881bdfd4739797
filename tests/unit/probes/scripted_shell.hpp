/*
 * Test doubles for the probe tests. ScriptedShortcuts stands in for the global shortcut service:
 * it logs each register and unregister request and keeps the accepted handlers so that another
 * thread can deliver key states. ScriptedShell extends the fake window host with refusals chosen
 * per call kind, window and monitor facts, and logs of created, destroyed and closed windows. A
 * test sets a refuse_* string before the run, and each matching call then fails with that text.
 * Only the shortcut side is guarded by a mutex, because deliveries come from a separate thread.
 */
#pragma once
// The test shell of the probe tests: windows, monitor, global shortcuts and events that a test scripts and inspects.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/shortcut_service.hpp"
#include "support/fake_event_sink.hpp"
#include "support/fake_window_host.hpp"

namespace qm::probes::testing {

class ScriptedShortcuts final : public app::GlobalShortcuts {
 public:
  Status register_shortcut(std::string_view accelerator, app::ShortcutHandler handler) override {
    std::lock_guard hold(mutex_);
    // The request is logged before the refusal check, so refused attempts also appear in
    // registrations().
    registered.emplace_back(accelerator);
    if (refuse_register) return fail(*refuse_register);
    // Registering the same accelerator again replaces the earlier handler.
    handlers_[std::string(accelerator)] = std::move(handler);
    return {};
  }
  Status unregister_shortcut(std::string_view accelerator) override {
    std::lock_guard hold(mutex_);
    unregistered.emplace_back(accelerator);
    if (refuse_unregister) return fail(*refuse_unregister);
    // The handler is erased only when unregistering is accepted, so a refused unregister leaves it
    // deliverable.
    handlers_.erase(std::string(accelerator));
    return {};
  }
  // What the system would deliver for the combination; false when nothing is registered for it.
  bool deliver(const std::string& accelerator, app::ShortcutState state) {
    // The handler is copied under the lock and called outside it. With a non-recursive mutex, this
    // lets a handler, or the probe at the same moment, call register or unregister without
    // deadlock.
    app::ShortcutHandler handler;
    {
      std::lock_guard hold(mutex_);
      auto it = handlers_.find(accelerator);
      if (it == handlers_.end()) return false;
      handler = it->second;
    }
    handler(state);
    return true;
  }
  std::vector<std::string> registrations() {
    std::lock_guard hold(mutex_);
    // Returns a copy, so the caller reads a snapshot while deliveries go on.
    return registered;
  }
  std::vector<std::string> unregistrations() {
    std::lock_guard hold(mutex_);
    return unregistered;
  }

  // These are read under the mutex but written without it, so tests set them before any delivery
  // thread starts.
  std::optional<std::string> refuse_register;
  std::optional<std::string> refuse_unregister;

 private:
  std::mutex mutex_;
  std::map<std::string, app::ShortcutHandler> handlers_;
  std::vector<std::string> registered;
  std::vector<std::string> unregistered;
};

class ScriptedShell : public test::FakeWindowHost {
 public:
  Status create_window(const app::WindowOptions& options) override {
    // Every request is logged, and on_create runs, even when the creation is then refused.
    created.push_back(options);
    if (on_create) on_create(options);
    // The refusal is chosen by the window's transparency, so opaque and transparent attempts can
    // fail independently.
    if (options.transparent && refuse_transparent) return fail(*refuse_transparent);
    if (!options.transparent && refuse_opaque) return fail(*refuse_opaque);
    return test::FakeWindowHost::create_window(options);
  }
  Status destroy_window(std::string_view label) override {
    destroyed.emplace_back(label);
    // Destroying always succeeds, whether or not the label existed.
    windows.erase(std::string(label));
    return {};
  }
  Status close_window(std::string_view label) override {
    closed.emplace_back(label);
    // The close is logged even when refused, and a refused close leaves the window in place.
    if (refuse_close) return fail(*refuse_close);
    windows.erase(std::string(label));
    return {};
  }
  Result<app::WindowFacts> window_facts(std::string_view label) const override {
    // Facts are reported only for windows still present. Setting facts to nullopt makes every
    // query fail.
    if (!facts || !windows.contains(std::string(label))) return fail("window `" + std::string(label) + "` not found");
    // The same facts are returned whatever the label.
    return *facts;
  }
  Result<app::MonitorFacts> primary_monitor() const override {
    if (!monitor) return fail("no monitor is known");
    return *monitor;
  }

  std::optional<std::string> refuse_transparent;
  std::optional<std::string> refuse_opaque;
  std::optional<std::string> refuse_close;
  std::optional<app::WindowFacts> facts = app::WindowFacts{
      "gate-overlay", "Quillmora — overlay do gate", true, false, false, false, true, false, false, false, 1.0,
      0, 0, 380, 200, 0, 0, 380, 200};
  std::optional<app::MonitorFacts> monitor = app::MonitorFacts{"screen", 0, 0, 1920, 1080, 1.0};
  std::function<void(const app::WindowOptions&)> on_create;
  std::vector<app::WindowOptions> created;
  std::vector<std::string> destroyed;
  std::vector<std::string> closed;
  ScriptedShortcuts shortcuts;
  test::FakeEventSink events;
};

}  // namespace qm::probes::testing
