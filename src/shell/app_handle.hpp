#pragma once
// What the program's composition root and the shell's own plugins may ask of the desktop shell. The GTK shell
// implements it; tests use a fake. Nothing here names a toolkit type, so the portable core stays free of GTK and
// WebKit.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/json_text.hpp"
#include "common/result.hpp"
#include "app/event_sink.hpp"
#include "app/window_host.hpp"
#include "shell/global_shortcuts.hpp"
#include "shell/menu_model.hpp"
#include "shell/resources.hpp"

namespace qm::config {
struct AppConfig;
}

namespace qm::shell {

// The program's subsystems are handed only the faces of it they use: the event sink and the windows.
class AppHandle : public app::EventSink, public app::WindowHost {
 public:
  // An event the shell could not hand on (memory ran out, say) is dropped here, so no sender ever sees it fail.
  void emit(std::string_view event, const OrderedJson& payload) noexcept final {
    try {
      send_event(event, payload);
    } catch (...) {
    }
  }

  // Hands one delivery (docs/bridge.md) to the page of that web view, if it is still there. Safe from any thread;
  // deliveries handed over from one thread arrive in that order.
  virtual void deliver_to_view(std::uint64_t view_id, std::string delivery_text) {
    (void)view_id;
    (void)delivery_text;
  }

  // Native objects held for pages ("plugin:resources|close").
  ResourceTable& page_resources() { return resources_; }

  // The compiled-in configuration the shell runs with; nothing before the shell has it.
  virtual const config::AppConfig* app_config() const { return nullptr; }

  // Runs work on the main thread (fire and forget). Safe from any thread.
  virtual void run_on_main(std::function<void()> work) = 0;
  virtual bool on_main_thread() const { return false; }

  // Installs the application menu: every window built afterwards with `menu` set carries it. Main thread only.
  virtual Status set_app_menu(const MenuDescription& menu) {
    (void)menu;
    return fail("this shell has no application menu");
  }

  // Opens the address with the system's handler for its scheme (the default browser for https), as one argument
  // and unaltered; returns once the system accepted. The error is the system's own text. Any thread.
  virtual Status open_url(std::string_view url) {
    (void)url;
    return fail("this shell cannot open addresses in the browser");
  }

  // The global-shortcut service of the installed plugin (one that refuses everything when none is installed).
  virtual app::GlobalShortcuts& global_shortcuts() { return app::unavailable_global_shortcuts(); }

  // Ends the event loop; the program then ends with exit code 0. Any thread.
  virtual void quit() {}

  // The application-data folder (XDG data home joined with the identifier) and the program's own folder.
  virtual Result<std::filesystem::path> app_data_dir() const = 0;
  virtual Result<std::filesystem::path> resource_dir() const = 0;

 protected:
  // Hands the event to every window, in the order of the calls from each thread. Any thread.
  virtual void send_event(std::string_view event, const OrderedJson& payload) = 0;

 private:
  ResourceTable resources_;
};

// Runs work on the main thread and waits for its result; at once when called there.
template <class Work>
auto run_on_main_and_wait(AppHandle& app, Work work) -> std::invoke_result_t<Work&> {
  using Value = std::invoke_result_t<Work&>;
  if (app.on_main_thread()) return work();
  auto done = std::make_shared<std::promise<Value>>();
  auto result = done->get_future();
  app.run_on_main([done, work = std::move(work)]() mutable {
    if constexpr (std::is_void_v<Value>) {
      work();
      done->set_value();
    } else {
      done->set_value(work());
    }
  });
  return result.get();
}

}  // namespace qm::shell
