/*
 * Listens on a Unix stream socket and serves line-delimited JSON requests from the GLib main loop.
 * start_test_control binds the socket, registers a window observer and watches for clients.
 * on_accept gives each client a Connection with its own read watch, and on_readable buffers bytes
 * and passes each complete line to handle_request, which dispatches on "op". Some answers come
 * later: wait-loaded parks the connection in Control::load_waiters until the observer sees a load
 * finish or the window go. eval answers from WebKit's async callback, and worker ops answer
 * through run_on_main. Connections are shared so that deferred answers can outlive the read watch.
 */
#include "shell/gtk/test_control.hpp"

#include <glib-unix.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "common/threads.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/external_links.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/menu_bar.hpp"
#include "shell/gtk/x11_window_id.hpp"
#include "shell/process_plugin.hpp"

// Requests are one JSON object per line; each gets one line back, {"ok":true,"value":…} or {"ok":false,"error":…}.
//   {"op":"windows"}                              → [{label, visible, active, iconified, title, width, height, uri,
//                                                     loaded, loaded_at_ns, menu, default_icon,
//                                                     refused_navigations}]
//   {"op":"wait-loaded","label":L}                → {uri, loaded_at_ns} once L's current page has loaded
//   {"op":"eval","label":L,"script":S}            → S run as the body of an async function; its JSON result
//   {"op":"menu","label":L,"id":I}                → the item I of L's menu bar is activated
//   {"op":"focus"|"close","label":L}
//   {"op":"resize","label":L,"width":W,"height":H} → asks for that outer size (the window may refuse)
//   {"op":"emit","event":E,"payload":P}           → emitted to every window from a worker thread
//   {"op":"emit","event":E,"payloads":[P…]}       → each emitted in order from one worker thread
//   {"op":"create-window","options":O,"replace":B,"worker":B} → O as app::WindowOptions (see window_options), built
//                                                     (or replacing one with the label) from the main thread or,
//                                                     with "worker", from a worker thread
//   {"op":"destroy","label":L}                    → destroyed at once
//   {"op":"facts","label":L}                      → AppHandle::window_facts, plus the X window id
//   {"op":"primary-monitor"}                      → AppHandle::primary_monitor
//   {"op":"open-external","url":U}                → open_external through AppHandle::open_url
//   {"op":"shortcut-register","accelerator":A}    → registered from a worker thread; its events are recorded
//   {"op":"shortcut-unregister","accelerator":A}  → unregistered from a worker thread
//   {"op":"shortcut-events"}                      → {accelerator: ["pressed"|"released", …]}
//   {"op":"process"}                              → {pid, args}: this process and its arguments
namespace qm::shell::gtk {
namespace {

// fd is non-blocking because accept4 is called with SOCK_NONBLOCK. buffer holds bytes read but not
// yet ended by a newline. closed is set once recv reports end of stream or an error.
struct Connection {
  int fd = -1;
  std::string buffer;
  bool closed = false;

  // Loops because a non-blocking send may take only part of the line. On EAGAIN or EINTR it waits
  // up to a second for room and tries again. Any other failure drops the rest of the line, and
  // MSG_NOSIGNAL keeps a departed peer from raising SIGPIPE.
  void answer(bool ok, const std::string& value_text) {
    // Once closed is set, on_readable has closed the descriptor, so a deferred answer must not
    // write to that number.
    if (closed) return;
    std::string line = reply_envelope(ok, value_text) + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
      ssize_t n = ::send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 1000);
      } else {
        return;
      }
    }
  }
  void ok(const Json& value) { answer(true, json_text(value)); }
  // The error text is encoded as a JSON string, so quotes and newlines in it stay inside the reply
  // line.
  void error(const std::string& text) { answer(false, json_text(Json(text))); }
};

using ConnectionPtr = std::shared_ptr<Connection>;

// One instance is shared by every connection. load_waiters maps a window label to the connections
// waiting for its page to load.
struct Control {
  GtkShell* shell = nullptr;
  int listen_fd = -1;
  std::map<std::string, std::vector<ConnectionPtr>> load_waiters;
  std::map<std::string, std::vector<std::string>> shortcut_events;  // main thread
};

// Missing keys take the defaults written here. x and y are set only when present, so leaving them
// out leaves the position unset.
app::WindowOptions window_options(const Json& o) {
  app::WindowOptions options;
  options.label = o.value("label", "");
  options.page = o.value("page", "index.html");
  options.title = o.value("title", "");
  options.width = o.value("width", 800);
  options.height = o.value("height", 600);
  options.menu = o.value("menu", false);
  if (o.contains("x")) options.x = o["x"].get<double>();
  if (o.contains("y")) options.y = o["y"].get<double>();
  options.decorations = o.value("decorations", true);
  options.resizable = o.value("resizable", true);
  options.always_on_top = o.value("always_on_top", false);
  options.skip_taskbar = o.value("skip_taskbar", false);
  options.all_workspaces = o.value("all_workspaces", false);
  options.focus = o.value("focus", true);
  options.transparent = o.value("transparent", false);
  return options;
}

// inner and outer are each sent as a four-number array: x, y, width, height.
Json facts_json(const app::WindowFacts& f) {
  return Json{{"label", f.label},         {"title", f.title},
              {"visible", f.visible},     {"focused", f.focused},
              {"decorated", f.decorated}, {"resizable", f.resizable},
              {"always_on_top", f.always_on_top}, {"scale_factor", f.scale_factor},
              {"inner", {f.inner_x, f.inner_y, f.inner_width, f.inner_height}},
              {"outer", {f.outer_x, f.outer_y, f.outer_width, f.outer_height}}};
}

// Runs `work` on a worker thread, as the program's own code does, and answers its status on the main thread.
void answer_from_worker(GtkShell& shell, const ConnectionPtr& connection, std::string name,
                        std::function<Status()> work) {
  // The lambda holds its own reference to the connection, so it survives until the answer. The
  // answer is posted back to the main thread, where connections are otherwise used.
  auto started = spawn_detached(std::move(name), [&shell, connection, work = std::move(work)] {
    Status done = work();
    shell.run_on_main([connection, done] {
      if (done) connection->ok(nullptr);
      else connection->error(done.error());
    });
  });
  // If no thread could be started, the error is answered at once.
  if (!started) connection->error(started.error());
}

// width and height are the web view's allocated size, which leaves out any menu bar. default_icon
// reflects the process-wide default icon list, so it is the same for every window.
Json window_json(WebWindow& w) {
  GtkWidget* widget = GTK_WIDGET(w.window);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  const char* uri = webkit_web_view_get_uri(w.view);
  const char* title = gtk_window_get_title(w.window);
  GList* icons = gtk_window_get_default_icon_list();
  const bool default_icon = icons != nullptr;
  g_list_free(icons);
  return Json{{"label", w.label},
              {"visible", static_cast<bool>(gtk_widget_get_visible(widget))},
              {"active", static_cast<bool>(gtk_window_is_active(w.window))},
              {"iconified", gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0},
              {"title", title ? title : ""},
              {"width", gtk_widget_get_allocated_width(GTK_WIDGET(w.view))},
              {"height", gtk_widget_get_allocated_height(GTK_WIDGET(w.view))},
              {"uri", uri ? uri : ""},
              {"loaded", w.loaded},
              {"loaded_at_ns", w.loaded_at_ns},
              {"menu", w.menu_bar != nullptr},
              {"default_icon", default_icon},
              {"refused_navigations", w.refused_navigations}};
}

Json loaded_json(WebWindow& w) {
  const char* uri = webkit_web_view_get_uri(w.view);
  return Json{{"uri", uri ? uri : ""}, {"loaded_at_ns", w.loaded_at_ns}};
}

// Carries the connection through WebKit's C callback. on_eval_done takes ownership and deletes it.
struct EvalCall {
  ConnectionPtr connection;
};

void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<EvalCall> call(static_cast<EvalCall*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    call->connection->error(error ? error->message : "the script failed");
    if (error) g_error_free(error);
    return;
  }
  // An undefined result (a body without return) and a value with no JSON form both answer null.
  std::string text = "null";
  if (!jsc_value_is_undefined(value)) {
    if (char* json = jsc_value_to_json(value, 0)) {
      text = json;
      g_free(json);
    }
  }
  g_object_unref(value);
  // answer rather than ok, because text is already JSON and must not be encoded a second time.
  call->connection->answer(true, text);
}

// Returns an empty string when the key is missing or not a string. For example, {"label":"main"}
// with no op reaches the end of handle_request and answers "unknown op ``".
std::string text_member(const Json& request, const char* key) {
  auto it = request.find(key);
  return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Every branch ends by returning a void answer, or by returning with no answer when one is
// deferred. Ops needing no window come first. All later ops look up "label" first, so an unknown
// op on a missing window reports the missing window.
void handle_request(Control& control, const ConnectionPtr& connection, std::string_view line) {
  auto parsed = parse_json(line);
  if (!parsed || !parsed->is_object()) return connection->error("a request is one JSON object per line");
  const Json& request = *parsed;
  const std::string op = text_member(request, "op");
  GtkShell& shell = *control.shell;

  if (op == "windows") {
    Json list = Json::array();
    for (WebWindow* w : shell.windows()) list.push_back(window_json(*w));
    return connection->ok(list);
  }
  // A "payloads" array takes precedence over "payload". With neither, a single default-constructed
  // payload is emitted.
  if (op == "emit") {
    const std::string event = text_member(request, "event");
    std::vector<OrderedJson> payloads;
    if (auto list = request.find("payloads"); list != request.end() && list->is_array())
      for (const auto& p : *list) payloads.emplace_back(p);
    else
      payloads.emplace_back(request.contains("payload") ? OrderedJson(request["payload"]) : OrderedJson());
    // All payloads go out in list order from one detached thread. The ok below means only that the
    // thread started, not that anything was delivered.
    auto started = spawn_detached("test-emit", [&shell, event, payloads = std::move(payloads)] {
      for (const auto& payload : payloads) shell.emit(event, payload);
    });
    if (!started) return connection->error(started.error());
    return connection->ok(nullptr);
  }
  // "replace" chooses replace_window over create_window. With "worker" the answer comes once the
  // build returns on that thread.
  if (op == "create-window") {
    const app::WindowOptions options = window_options(request.value("options", Json::object()));
    const bool replace = request.value("replace", false);
    auto build = [&shell, options, replace]() -> Status {
      return replace ? shell.replace_window(options) : shell.create_window(options);
    };
    if (request.value("worker", false)) return answer_from_worker(shell, connection, "test-window", build);
    auto built = build();
    return built ? connection->ok(nullptr) : connection->error(built.error());
  }
  if (op == "primary-monitor") {
    auto monitor = shell.primary_monitor();
    if (!monitor) return connection->error(monitor.error());
    return connection->ok(Json{{"name", monitor->name},
                               {"geometry", {monitor->x, monitor->y, monitor->width, monitor->height}},
                               {"scale_factor", monitor->scale_factor}});
  }
  if (op == "open-external") {
    auto opened = open_external(text_member(request, "url"), [&shell](std::string_view url) { return shell.open_url(url); });
    return opened ? connection->ok(nullptr) : connection->error(opened.error());
  }
  if (op == "shortcut-register") {
    const std::string accelerator = text_member(request, "accelerator");
    // The shortcut callback records each state under its accelerator, and shortcut-events reads
    // those records. control is captured by reference because it is never deleted.
    return answer_from_worker(shell, connection, "test-shortcut", [&shell, &control, accelerator] {
      return shell.global_shortcuts().register_shortcut(accelerator, [&control, accelerator](app::ShortcutState state) {
        control.shortcut_events[accelerator].push_back(state == app::ShortcutState::pressed ? "pressed" : "released");
      });
    });
  }
  if (op == "shortcut-unregister") {
    const std::string accelerator = text_member(request, "accelerator");
    return answer_from_worker(shell, connection, "test-shortcut", [&shell, accelerator] {
      return shell.global_shortcuts().unregister_shortcut(accelerator);
    });
  }
  // Returns every state recorded so far, in order. Nothing here clears the records.
  if (op == "shortcut-events") {
    Json events = Json::object();
    for (const auto& [accelerator, list] : control.shortcut_events) events[accelerator] = list;
    return connection->ok(events);
  }
  if (op == "process") {
    auto launch = current_program_launch();
    if (!launch) return connection->error(launch.error());
    return connection->ok(Json{{"pid", ::getpid()}, {"args", launch->args}, {"executable", launch->executable}});
  }
  // Every op below needs an existing window. A missing or non-string label answers "no window ``".
  const std::string label = text_member(request, "label");
  WebWindow* window = shell.find_window(label);
  if (!window) return connection->error("no window `" + label + "`");

  if (op == "destroy") {
    auto done = shell.destroy_window(label);
    return done ? connection->ok(nullptr) : connection->error(done.error());
  }
  if (op == "facts") {
    auto facts = shell.window_facts(label);
    if (!facts) return connection->error(facts.error());
    Json out = facts_json(*facts);
    // The X window id is read from the window's GdkWindow.
    out["xid"] = x11_window_id(gtk_widget_get_window(GTK_WIDGET(window->window)));
    return connection->ok(out);
  }

  // Answers at once if the current page has loaded. Otherwise the connection is parked with no
  // answer now, and the observer registered in start_test_control answers each parked connection
  // for the label.
  if (op == "wait-loaded") {
    if (window->loaded) return connection->ok(loaded_json(*window));
    control.load_waiters[label].push_back(connection);
    return;
  }
  if (op == "eval") {
    const std::string script = text_member(request, "script");
    // Length -1 means the script is NUL-terminated. No arguments, world or source URI are passed,
    // and the callback owns the EvalCall.
    webkit_web_view_call_async_javascript_function(window->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_eval_done, new EvalCall{connection});
    return;
  }
  if (op == "menu") {
    GtkMenuItem* item = find_menu_item(window->menu_bar, text_member(request, "id"));
    if (!item) return connection->error("window `" + label + "` has no menu item `" + text_member(request, "id") + "`");
    // Answer first: the item may end the program.
    connection->ok(nullptr);
    // Emits activate, which calls on_activate and then GtkShell::menu_chosen for this window.
    gtk_menu_item_activate(item);
    return;
  }
  if (op == "resize") {
    // A missing or non-integer value becomes 0, which the check below rejects. For example,
    // "width":800.5 gives 0 and answers an error.
    auto number = [&](const char* key) { return request.contains(key) && request[key].is_number_integer() ? request[key].get<int>() : 0; };
    if (number("width") <= 0 || number("height") <= 0) return connection->error("`width` and `height` must be positive");
    // Only a request: an ok answer does not mean the window took that size.
    gtk_window_resize(window->window, number("width"), number("height"));
    return connection->ok(nullptr);
  }
  if (op == "focus" || op == "close") {
    auto done = op == "focus" ? shell.focus_window(label) : shell.close_window(label);
    if (!done) return connection->error(done.error());
    return connection->ok(nullptr);
  }
  connection->error("unknown op `" + op + "`");
}

// The slot owns a shared reference to the connection for as long as the watch exists. Reading
// continues until EAGAIN, because the socket is non-blocking and one wakeup may bring several
// lines.
gboolean on_readable(gint fd, GIOCondition, gpointer data) {
  auto* slot = static_cast<std::pair<Control*, ConnectionPtr>*>(data);
  auto& [control, connection] = *slot;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      connection->buffer.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    // A recv of 0 means the peer closed its end.
    connection->closed = true;  // end of stream or error
    break;
  }
  std::size_t newline;
  // Complete lines are handled in order, and an unfinished tail waits for the next wakeup. For
  // example, "a\nb" handles "a" and keeps "b". Lines still buffered when the peer closes are not
  // handled.
  while (!connection->closed && (newline = connection->buffer.find('\n')) != std::string::npos) {
    std::string line = connection->buffer.substr(0, newline);
    connection->buffer.erase(0, newline + 1);
    handle_request(*control, connection, line);
  }
  // Deleting the slot drops the watch's reference. Any deferred answer still holding the
  // connection sees closed and writes nothing.
  if (connection->closed) {
    ::close(fd);
    delete slot;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

// Accepts until the non-blocking listener has nothing pending, so one wakeup takes every queued
// client. Any accept failure ends the loop until the next wakeup.
gboolean on_accept(gint listen_fd, GIOCondition, gpointer data) {
  auto* control = static_cast<Control*>(data);
  for (;;) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) break;
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    // Watching for HUP and ERR as well wakes on_readable when a peer drops, and its recv then
    // reports the end.
    g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable,
                  new std::pair<Control*, ConnectionPtr>(control, connection));
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

Status start_test_control(GtkShell& shell, const std::string& socket_path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path plus its NUL terminator. With Linux's 108-byte sun_path, the path
  // may have at most 107 characters.
  if (socket_path.size() >= sizeof address.sun_path) return fail("the socket path is too long");
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(std::strerror(errno));
  ::unlink(socket_path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
    // errno is read before close, which may change it.
    std::string reason = std::strerror(errno);
    ::close(fd);
    return fail(reason);
  }
  auto* control = new Control{&shell, fd, {}, {}};  // lives with the process
  shell.add_window_observer(WindowObserver{
      [control](WebWindow& w) {
        // extract removes the label's waiters while answering them, so a later wait-loaded parks
        // afresh instead of joining a list already answered.
        auto waiting = control->load_waiters.extract(w.label);
        if (waiting.empty()) return;
        for (auto& connection : waiting.mapped()) connection->ok(loaded_json(w));
      },
      [control](WebWindow& w) {
        // Waiters of a window that goes away get an error instead of waiting forever.
        auto waiting = control->load_waiters.extract(w.label);
        if (waiting.empty()) return;
        for (auto& connection : waiting.mapped()) connection->error("window `" + w.label + "` was closed");
      }});
  // The listening watch is never removed, so new clients are accepted for as long as the loop
  // runs.
  g_unix_fd_add(fd, G_IO_IN, on_accept, control);
  return {};
}

}  // namespace qm::shell::gtk
