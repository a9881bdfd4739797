#include "shell/gtk/gtk_shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <unistd.h>

#include "shell/app_paths.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/builtin_commands.hpp"
#include "shell/diagnostics.hpp"
#include "shell/external_links.hpp"
#include "shell/gtk/asset_scheme.hpp"
#include "shell/gtk/end_requests.hpp"
#include "shell/gtk/script_reply.hpp"
#include "shell/gtk/web_context.hpp"
#include "shell/gtk/web_window.hpp"
#include "shell/gtk/x11_time.hpp"
#include "shell/instance_lock.hpp"
#include "shell/shell.hpp"
#include "shell/window_commands.hpp"

#ifdef QM_TEST_HOOKS
#include "shell/gtk/test_control.hpp"
#endif

namespace qm::shell::gtk {
namespace {

std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::string display_failure() {
  const char* name = gdk_get_display_arg_name();
  if (!name || !*name) name = std::getenv("DISPLAY");
  if (!name || !*name) name = std::getenv("WAYLAND_DISPLAY");
  if (!name || !*name) return "cannot open display: neither DISPLAY nor WAYLAND_DISPLAY is set";
  return std::string("cannot open display: ") + name;
}

}  // namespace

GtkShell::GtkShell(ShellBuilder builder, config::AppContext context)
    : builder_(std::move(builder)), context_(std::move(context)), main_thread_(std::this_thread::get_id()) {}

Status GtkShell::start() {
  auto data_dir = app_data_dir();
  if (!data_dir) return fail(data_dir.error());
  auto cache_dir = app_cache_dir_for(context_.config.identifier);
  if (!cache_dir) return fail(cache_dir.error());
  auto web = make_web_context(*data_dir, *cache_dir, *context_.assets);
  if (!web) return fail(web.error());
  web_context_ = *web;
  register_asset_scheme(web_context_, context_.config.asset_scope, *data_dir);
  settings_ = make_web_settings();
  install_default_icon(*context_.assets);

  builtins_.push_back(std::make_unique<AppQueries>(context_.config));
  builtins_.push_back(std::make_unique<EventCommands>(
      hub_, [this](std::string event, std::string payload, std::optional<std::string> only) {
        post_event(std::move(event), std::move(payload), std::move(only));
      }));
  builtins_.push_back(std::make_unique<WindowCommands>());
  builtins_.push_back(std::make_unique<ResourceCommands>());
  for (auto& p : builder_.plugins)
    if (auto* service = dynamic_cast<app::GlobalShortcuts*>(p.get()); service && !shortcuts_) shortcuts_ = service;
  std::vector<ShellPlugin*> plugins;
  for (auto& p : builtins_) plugins.push_back(p.get());
  for (auto& p : builder_.plugins) plugins.push_back(p.get());
  for (ShellPlugin* p : plugins)
    if (auto ready = p->init(*this); !ready) return fail("plugin `" + std::string(p->area()) + "`: " + ready.error());
  router_ = std::make_unique<BridgeRouter>(context_.access, builder_.invoke, std::move(plugins));
  return {};
}

int GtkShell::run_loop() {
  g_idle_add_full(G_PRIORITY_HIGH, run_setup, this, nullptr);
  gtk_main();
  // The program may still finish work before the process ends (a recording's last words); its windows go now.
  for (auto& [label, window] : windows_) gtk_widget_hide(GTK_WIDGET(window->window));
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  return 0;
}

gboolean GtkShell::run_setup(gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (shell->builder_.setup) {
    if (auto done = shell->builder_.setup(*shell); !done) {
      const std::string line = "Failed to setup app: error encountered during setup hook: " + done.error();
      write_diagnostic(line);
      show_startup_failure(line);
      std::fflush(stdout);
      _exit(101);
    }
  }
  return G_SOURCE_REMOVE;
}

bool GtkShell::show_for_other_start(const std::string& label) {
  auto shown = std::make_shared<std::promise<bool>>();
  auto answer = shown->get_future();
  run_on_main([this, label, shown] { shown->set_value(present_window(label)); });
  // Once the event loop has ended nothing runs the work, and the other start hears no answer.
  return answer.wait_for(std::chrono::seconds(3)) == std::future_status::ready && answer.get();
}

bool GtkShell::present_window(std::string_view label) {
  WebWindow* window = find_window(label);
  if (!window && !windows_.empty()) window = windows_.begin()->second.get();
  if (!window) return false;
  // Shown again even when hidden or minimised: someone asked for the program by starting it.
  gtk_widget_show(GTK_WIDGET(window->window));
  gtk_window_deiconify(window->window);
  gtk_window_present_with_time(window->window, server_time(gtk_widget_get_window(GTK_WIDGET(window->window))));
  return true;
}

void GtkShell::run_on_main(std::function<void()> work) {
  std::lock_guard hold(queue_mutex_);
  queue_.push_back(std::move(work));
  if (!drain_scheduled_) {
    drain_scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_main_queue, this, nullptr);
  }
}

gboolean GtkShell::drain_main_queue(gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard hold(shell->queue_mutex_);
    batch.swap(shell->queue_);
    shell->drain_scheduled_ = false;
  }
  for (auto& work : batch) work();
  return G_SOURCE_REMOVE;
}

void GtkShell::send_event(std::string_view event, const OrderedJson& payload) {
  post_event(std::string(event), json_text(payload), std::nullopt);
}

void GtkShell::deliver_to_view(std::uint64_t view_id, std::string delivery_text) {
  run_on_main([this, view_id, text = std::move(delivery_text)] { deliver_to_page(view_id, text); });
}

void GtkShell::post_event(std::string event, std::string payload_text, std::optional<std::string> only_label) {
  run_on_main([this, event = std::move(event), payload_text = std::move(payload_text),
               only_label = std::move(only_label)] { deliver_event(event, payload_text, only_label); });
}

void GtkShell::deliver_event(const std::string& event, const std::string& payload_text,
                             const std::optional<std::string>& only_label) {
  for (const auto& delivery : hub_.deliveries(event, payload_text, only_label))
    deliver_to_page(delivery.view_id, delivery.message);
}

void GtkShell::deliver_to_page(std::uint64_t view_id, const std::string& message) {
  WebWindow* target = nullptr;
  for (auto& [label, window] : windows_)
    if (window->view_id == view_id) target = window.get();
  if (!target || !g_utf8_validate(message.data(), static_cast<gssize>(message.size()), nullptr)) return;
  // The text travels as an argument of the call, never as part of the script's source.
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "message", g_variant_new_string(message.c_str()));
  // WebKit only reads the arguments and never takes the floating reference: without our own reference, every
  // event's text stayed in memory for good.
  GVariant* call_arguments = g_variant_ref_sink(g_variant_builder_end(&arguments));
  webkit_web_view_call_async_javascript_function(target->view, kReceiveFunctionBody.data(),
                                                 static_cast<gssize>(kReceiveFunctionBody.size()), call_arguments,
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
  g_variant_unref(call_arguments);
}

Status GtkShell::create_window(const app::WindowOptions& options) {
  if (!on_main_thread()) return run_on_main_and_wait(*this, [this, options] { return create_window(options); });
  if (options.label.empty()) return fail("a window needs a label");
  if (windows_.contains(options.label)) return fail("a window with label `" + options.label + "` already exists");
  if (!web_context_) return fail("the shell has not started");
  if (options.transparent) {
    if (auto possible = transparency_supported(); !possible) return fail(possible.error());
  }
  WindowParts parts{web_context_, settings_, app_menu_ ? &*app_menu_ : nullptr, next_view_id_++};
  auto window = build_web_window(*this, options, parts);
  windows_.emplace(options.label, std::move(window));
  return {};
}

bool GtkShell::has_window(std::string_view label) const {
  if (!on_main_thread()) {
    auto* self = const_cast<GtkShell*>(this);
    return run_on_main_and_wait(*self, [self, name = std::string(label)] { return self->has_window(name); });
  }
  return windows_.find(label) != windows_.end();
}

std::vector<std::string> GtkShell::window_labels() const {
  if (!on_main_thread()) {
    auto* self = const_cast<GtkShell*>(this);
    return run_on_main_and_wait(*self, [self] { return self->window_labels(); });
  }
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

WebWindow* GtkShell::find_window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<WebWindow*> GtkShell::windows() {
  std::vector<WebWindow*> out;
  for (auto& [label, window] : windows_) out.push_back(window.get());
  return out;
}

Status GtkShell::focus_window(std::string_view label) {
  if (!on_main_thread())
    return run_on_main_and_wait(*this, [this, name = std::string(label)] { return focus_window(name); });
  WebWindow* window = find_window(label);
  if (!window) return fail("window `" + std::string(label) + "` not found");
  // A hidden window stays hidden: focusing never shows it again.
  if (!gtk_widget_get_visible(GTK_WIDGET(window->window))) return {};
  // The window manager gives the focus only to a request as recent as the user's last action.
  gtk_window_present_with_time(window->window, server_time(gtk_widget_get_window(GTK_WIDGET(window->window))));
  return {};
}

Status GtkShell::close_window(std::string_view label) {
  if (!on_main_thread())
    return run_on_main_and_wait(*this, [this, name = std::string(label)] { return close_window(name); });
  WebWindow* window = find_window(label);
  if (!window) return fail("window `" + std::string(label) + "` not found");
  gtk_window_close(window->window);
  return {};
}

Status GtkShell::destroy_window(std::string_view label) {
  if (!on_main_thread())
    return run_on_main_and_wait(*this, [this, name = std::string(label)] { return destroy_window(name); });
  WebWindow* window = find_window(label);
  if (!window) return fail("window `" + std::string(label) + "` not found");
  // "destroy" runs its handlers before this returns, and they take the window out of the registry.
  gtk_widget_destroy(GTK_WIDGET(window->window));
  return {};
}

Status GtkShell::replace_window(const app::WindowOptions& options) {
  if (!on_main_thread()) return run_on_main_and_wait(*this, [this, options] { return replace_window(options); });
  if (windows_.contains(options.label)) {
    replacing_ = true;
    auto gone = destroy_window(options.label);
    replacing_ = false;
    if (!gone) return gone;
  }
  auto built = create_window(options);
  // Had the old window been the last, the program would have ended with it.
  if (!built && windows_.empty()) quit();
  return built;
}

Status GtkShell::start_dragging(std::string_view label) {
  if (!on_main_thread())
    return run_on_main_and_wait(*this, [this, name = std::string(label)] { return start_dragging(name); });
  WebWindow* window = find_window(label);
  if (!window) return fail("window `" + std::string(label) + "` not found");
  return begin_pointer_drag(*window);
}

Result<app::WindowFacts> GtkShell::window_facts(std::string_view label) const {
  if (!on_main_thread()) {
    auto* self = const_cast<GtkShell*>(this);
    return run_on_main_and_wait(*self, [self, name = std::string(label)] { return self->window_facts(name); });
  }
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("window `" + std::string(label) + "` not found");
  return describe_window(*it->second);
}

Result<app::MonitorFacts> GtkShell::primary_monitor() const {
  if (!on_main_thread()) {
    auto* self = const_cast<GtkShell*>(this);
    return run_on_main_and_wait(*self, [self] { return self->primary_monitor(); });
  }
  return describe_primary_monitor();
}

Status GtkShell::open_url(std::string_view url) { return open_url_in_browser(url); }

app::GlobalShortcuts& GtkShell::global_shortcuts() {
  return shortcuts_ ? *shortcuts_ : app::unavailable_global_shortcuts();
}

Status GtkShell::set_app_menu(const MenuDescription& menu) {
  if (!on_main_thread()) return fail("the menu is installed on the main thread");
  if (auto valid = validate_menu(menu); !valid) return valid;
  app_menu_ = menu;
  for (auto& [label, window] : windows_)
    if (window->wants_menu) replace_menu_bar(*window, *app_menu_);
  return {};
}

Result<std::filesystem::path> GtkShell::app_data_dir() const {
  return app_data_dir_for(context_.config.identifier);
}

Result<std::filesystem::path> GtkShell::resource_dir() const {
#ifdef QM_TEST_HOOKS
  if (const char* dir = std::getenv("QM_RESOURCE_DIR"); dir && *dir == '/') return std::filesystem::path(dir);
#endif
  return executable_dir();
}

void GtkShell::quit() {
  if (!on_main_thread()) {
    run_on_main([this] { quit(); });
    return;
  }
  gtk_main_quit();
}

void GtkShell::menu_chosen(const std::string& window_label, const MenuItem& item) {
  if (item.kind == MenuItem::Kind::custom) {
    for (auto& listener : builder_.menu_listeners) listener(*this, item.id);
    return;
  }
  if (item.kind != MenuItem::Kind::standard) return;
  if (item.standard == StandardItem::quit) {
    quit();
    return;
  }
  WebWindow* window = find_window(window_label);
  if (!window) return;
  auto edit = [&](const char* command) { webkit_web_view_execute_editing_command(window->view, command); };
  switch (item.standard) {
    case StandardItem::about: break;
    case StandardItem::hide: gtk_widget_hide(GTK_WIDGET(window->window)); break;
    case StandardItem::quit: break;
    case StandardItem::undo: edit(WEBKIT_EDITING_COMMAND_UNDO); break;
    case StandardItem::redo: edit(WEBKIT_EDITING_COMMAND_REDO); break;
    case StandardItem::cut: edit(WEBKIT_EDITING_COMMAND_CUT); break;
    case StandardItem::copy: edit(WEBKIT_EDITING_COMMAND_COPY); break;
    case StandardItem::paste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
    case StandardItem::select_all: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    case StandardItem::minimize: gtk_window_iconify(window->window); break;
    case StandardItem::close_window: gtk_window_close(window->window); break;
  }
}

void GtkShell::bridge_message(WebWindow& window, Result<BridgeMessage> message, JSCContext* context,
                              WebKitScriptMessageReply* reply) {
  auto settle = std::make_shared<ScriptReply>(*this, reply, context, window.view, message ? message->cmd : "");
  // Copies: a command may replace or close the window, and the record with it, before the call returns.
  const std::string uri = window.page.uri();
  const std::string secret = window.page.secret();
  const std::string label = window.label;
  BridgeSender sender{label, window.view_id, uri, secret};
  router_->route(*this, sender, std::move(message), settle);
}

void GtkShell::load_started(WebWindow& window) {
  // The next document's secret goes in now; the page on screen keeps working until that document commits.
  install_bridge_script(window);
  window.loaded = false;
}

void GtkShell::load_committed(WebWindow& window) {
  // A new document: its secret takes over, and the old page's listeners and held objects go with it.
  const char* uri = webkit_web_view_get_uri(window.view);
  window.page.load_committed(uri ? uri : "");
  hub_.drop_view(window.view_id);
  page_resources().drop_view(window.view_id);
}

void GtkShell::load_finished(WebWindow& window) {
  window.loaded = true;
  window.loaded_at_ns = monotonic_ns();
  const std::string label = window.label;
  if (!started_) {
    started_ = true;
    for (auto& p : builtins_) p->app_started(*this);
    for (auto& p : builder_.plugins) p->app_started(*this);
  }
  for (auto& observer : observers_) {
    if (!observer.loaded) continue;
    WebWindow* still = find_window(label);
    if (!still) break;
    observer.loaded(*still);
  }
}

void GtkShell::window_destroyed(WebWindow& window) {
  detach_web_window(window);
  hub_.drop_view(window.view_id);
  page_resources().drop_view(window.view_id);
  for (auto& observer : observers_)
    if (observer.destroyed) observer.destroyed(window);
  const std::string label = window.label;  // the key must outlive the record it names
  windows_.erase(label);                    // frees the record
  // A destroyed web view runs no unload handlers, so what a page kept running is stopped from here.
  for (auto& listener : builder_.window_closed_listeners) listener(*this, label);
  // Hidden windows still count: the program ends only when none is left.
  if (windows_.empty() && !replacing_) quit();
}

void GtkShell::new_window_requested(std::string_view uri) {
  if (builder_.external_link) {
    builder_.external_link(*this, uri);
    return;
  }
  // An https link a page wanted in a new window opens in the browser, as open_external would open it.
  if (!uri.starts_with("https://")) return;
  if (auto opened = open_external(uri, [this](std::string_view url) { return open_url(url); }); !opened)
    write_diagnostic("[shell] a link could not be opened in the browser: " + opened.error());
}

namespace {

UniqueFd& held_folder_lock() {
  static UniqueFd* lock = new UniqueFd();  // never destroyed: the process ends with _exit
  return *lock;
}

// Before anything touches the data folder (the web context's storage included). Nothing when there is no folder
// to claim (the shell's start reports an unknown one).
Result<std::optional<FolderClaim>> claim_folder(const SingleInstance& policy, std::string_view identifier) {
  auto folder = app_data_dir_for(identifier);
  if (!folder) return std::optional<FolderClaim>();
  ClaimOptions options;
  if (policy.restarted) options.wait_for_lock = policy.restart_wait;
  options.waiting = [] { write_diagnostic("[shell] waiting for the previous run to let go of the data folder"); };
  auto claim = claim_data_folder(*folder, options);
  if (!claim) return fail(claim.error());
  return std::optional<FolderClaim>(std::move(*claim));
}

}  // namespace

Result<int> run(ShellBuilder builder, config::AppContext context) {
  // The desktop services beside the shell (input, capture, shortcuts) speak X11, so prefer it.
  gdk_set_allowed_backends("x11,*");
  if (!gtk_init_check(nullptr, nullptr)) {
    if (builder.start_not_counted) builder.start_not_counted();
    return fail(display_failure());
  }
  std::optional<FolderClaim> claim;
  std::string show_label;
  if (builder.single_instance) {
    show_label = builder.single_instance->show_label;
    auto claimed = claim_folder(*builder.single_instance, context.config.identifier);
    if (!claimed) return fail(claimed.error());
    claim = std::move(*claimed);
    if (claim && claim->handed_over) {
      if (builder.start_not_counted) builder.start_not_counted();
      write_diagnostic("O Quillmora já está aberto com esta pasta de dados; a janela aberta foi trazida para a frente.");
      return 0;
    }
  }
  DisplayLostHandler display_lost = std::move(builder.display_lost);
  const std::function<void()> not_counted = builder.start_not_counted;
#ifdef QM_TEST_HOOKS
  const std::string version = context.config.version;
#endif
  // Lives until the process ends with _exit; never destroyed under running workers.
  auto* shell = new GtkShell(std::move(builder), std::move(context));
  if (auto started = shell->start(); !started) return fail(started.error());
  if (claim) {
    // Held until the process ends, or until it lets go for a fresh start while it still finishes.
    held_folder_lock() = std::move(claim->lock);
    if (claim->listener) {
      auto serving = serve_other_starts(std::move(claim->listener),
                                        [shell, show_label] { return shell->show_for_other_start(show_label); });
      if (!serving) write_diagnostic("[shell] other starts cannot reach this program: " + serving.error());
    }
  }
#ifdef QM_TEST_HOOKS
  if (const char* path = std::getenv("QM_TEST_CONTROL"); path && *path) {
    if (auto control = start_test_control(*shell, path); !control) return fail("test control: " + control.error());
  }
#endif
  // A logout or a shutdown ends the program as Quit does.
  quit_on_end_signals(*shell);
  // An end asked of the program, through its own orderly path, is nothing its version did wrong: before the
  // program finishes, its start no longer counts against the version.
  finish_on_lost_display([not_counted, display_lost = std::move(display_lost)] {
    if (not_counted) not_counted();
    if (display_lost) display_lost();
  });
#ifdef QM_TEST_HOOKS
  // Test builds: a start of the version named here opens its window, but its pages never finish loading, as a
  // release whose pages hang would not; with the end signals already handled, as in any start.
  if (const char* held = std::getenv("QM_TEST_STALLED_PAGES_VERSION"); held && version == held) {
    hold_page_loads();
    write_diagnostic("[test] version " + version + " (pid " + std::to_string(::getpid()) +
                     ") never finishes loading its pages");
  }
#endif
  const int code = shell->run_loop();
  if (not_counted) not_counted();
  return code;
}

}  // namespace qm::shell::gtk

namespace qm::shell {

Result<int> run(ShellBuilder builder, config::AppContext context) {
  return gtk::run(std::move(builder), std::move(context));
}

void release_data_folder() { gtk::held_folder_lock().reset(); }

void show_startup_failure(std::string_view text) {
  // Nothing to show it on without a display; the error stream already has it.
  if (!gtk_init_check(nullptr, nullptr)) return;
  const std::string line(text);
  gchar* valid = g_utf8_make_valid(line.c_str(), static_cast<gssize>(line.size()));
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                             "O Quillmora não pôde iniciar.");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", valid);
  g_free(valid);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_Fechar", GTK_RESPONSE_CLOSE);
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(kStartupFailureTitle).c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

}  // namespace qm::shell
