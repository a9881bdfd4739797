#include "shell/gtk/web_window.hpp"

#include <cmath>
#include <string>

#include "shell/bridge_protocol.hpp"
#include "shell/diagnostics.hpp"
#include "shell/gtk/menu_bar.hpp"
#include "shell/gtk/x11_time.hpp"

namespace qm::shell::gtk {
namespace {

// The page's value measured where it lives, before any conversion: its length in UTF-16 units, or -1 when it
// holds an unpaired surrogate (looked for only in a string short enough to be a message).
std::string posted_value_probe_source() {
  return "(text) => text.length > " + std::to_string(kMaxBridgeMessageBytes) +
         " ? text.length : /[\\uD800-\\uDFFF]/u.test(text) ? -1 : text.length";
}

// The probe compiled once for the engine context WebKit hands the messages in, rather than once per message. WebKit
// lets an idle context go and makes a new one; the probe then follows the new one, and letting the old probe go
// lets the old context go with it, so at most one context is kept beyond WebKit's own. Main thread only.
JSCValue* posted_value_probe(JSCContext* context) {
  static JSCValue* probe = nullptr;
  if (!probe || jsc_value_get_context(probe) != context) {
    if (probe) g_object_unref(probe);
    probe = jsc_context_evaluate(context, posted_value_probe_source().c_str(), -1);
  }
  return probe;
}

Result<BridgeMessage> read_bridge_message(JSCValue* value) {
  PostedValue posted;
  posted.is_string = jsc_value_is_string(value);
  if (posted.is_string) {
    JSCValue* probe = posted_value_probe(jsc_value_get_context(value));
    JSCValue* measured = jsc_value_function_call(probe, JSC_TYPE_VALUE, value, G_TYPE_NONE);
    const double length = jsc_value_to_double(measured);
    g_object_unref(measured);
    posted.unpaired_surrogate = length < 0;
    posted.utf16_length = length < 0 ? 0 : static_cast<std::size_t>(length);
  }
  if (auto checked = check_posted_value(posted); !checked) return fail(checked.error());
  char* raw = jsc_value_to_string(value);
  auto message = parse_bridge_message(raw ? raw : "");
  g_free(raw);
  return message;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  window->shell->bridge_message(*window, read_bridge_message(value), jsc_value_get_context(value), reply);
  return TRUE;
}

// Every move stays inside our own pages; a page asking for a new window is refused here and its address
// offered to the program, which may hand it to the default browser.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* window = static_cast<WebWindow*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    ++window->refused_navigations;
    window->shell->new_window_requested(target);
    return TRUE;
  }
  // WebKitGTK 4.1 does not tell a frame's navigation from the top document's, so both stay on our pages.
  if (is_allowed_navigation(target)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
    ++window->refused_navigations;
  }
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  if (event == WEBKIT_LOAD_STARTED) window->shell->load_started(*window);
  else if (event == WEBKIT_LOAD_COMMITTED) window->shell->load_committed(*window);
  else if (event == WEBKIT_LOAD_FINISHED) window->shell->load_finished(*window);
}

gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  const bool crashed = reason == WEBKIT_WEB_PROCESS_CRASHED;
  write_diagnostic("[shell] the page process of window `" + window->label + "` ended (" +
                   (crashed ? "crashed" : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit"
                                                                                            : "terminated") +
                   ")");
  if (crashed) webkit_web_view_reload(view);
  return FALSE;
}

// window.close() from the page: the same request as the title-bar button.
void on_view_close(WebKitWebView*, gpointer data) { gtk_window_close(static_cast<WebWindow*>(data)->window); }

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  window->shell->window_destroyed(*window);
}

// Everything the window manager must know before the window is first mapped.
void apply_window_options(WebWindow& window, const app::WindowOptions& options) {
  GtkWindow* w = window.window;
  if (!options.decorations) gtk_window_set_decorated(w, FALSE);
  if (!options.resizable) gtk_window_set_resizable(w, FALSE);
  if (options.always_on_top) gtk_window_set_keep_above(w, TRUE);
  window.keep_above = options.always_on_top;
  if (options.skip_taskbar) gtk_window_set_skip_taskbar_hint(w, TRUE);
  if (options.all_workspaces) gtk_window_stick(w);
  // Shown without taking the focus from whoever has it; a click still focuses it later.
  if (!options.focus) gtk_window_set_focus_on_map(w, FALSE);
  if (options.x && options.y)
    gtk_window_move(w, static_cast<int>(std::lround(*options.x)), static_cast<int>(std::lround(*options.y)));
  if (options.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(w));
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(w), visual);
    gtk_widget_set_app_paintable(GTK_WIDGET(w), TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(window.view, &clear);
  }
}

}  // namespace

Status transparency_supported() {
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen || !gdk_screen_get_rgba_visual(screen)) return fail("the screen offers no visual with transparency");
  if (!gdk_screen_is_composited(screen))
    return fail("no compositing manager is running, so the screen cannot blend a transparent window");
  return {};
}

Status begin_pointer_drag(WebWindow& window) {
  GtkWidget* widget = GTK_WIDGET(window.window);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (!gdk_window || !gtk_widget_get_visible(widget)) return fail("the window is not shown");
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("there is no pointer to drag with");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The page's press is not a GTK event, so the drag carries the server's current time instead of the press's.
  gdk_window_begin_move_drag_for_device(gdk_window, pointer, 1, x, y, server_time(gdk_window));
  return {};
}

app::WindowFacts describe_window(const WebWindow& window) {
  app::WindowFacts facts;
  GtkWidget* widget = GTK_WIDGET(window.window);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  facts.label = window.label;
  const char* title = gtk_window_get_title(window.window);
  facts.title = title ? title : "";
  facts.visible = gtk_widget_get_visible(widget);
  facts.focused = gtk_window_is_active(window.window);
  facts.decorated = gtk_window_get_decorated(window.window);
  facts.resizable = gtk_window_get_resizable(window.window);
  facts.always_on_top = window.keep_above;
  const int scale = gtk_widget_get_scale_factor(widget);
  facts.scale_factor = scale;
  facts.inner_width = gtk_widget_get_allocated_width(GTK_WIDGET(window.view)) * scale;
  facts.inner_height = gtk_widget_get_allocated_height(GTK_WIDGET(window.view)) * scale;
  if (gdk_window) {
    const GdkWindowState state = gdk_window_get_state(gdk_window);
    facts.maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
    facts.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
    facts.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
    if (state & GDK_WINDOW_STATE_ABOVE) facts.always_on_top = true;
    int x = 0, y = 0;
    gdk_window_get_origin(gdk_window, &x, &y);
    // The page area sits where the web view sits inside the window (below a menu bar, if any).
    int view_x = 0, view_y = 0;
    gtk_widget_translate_coordinates(GTK_WIDGET(window.view), widget, 0, 0, &view_x, &view_y);
    facts.inner_x = (x + view_x) * scale;
    facts.inner_y = (y + view_y) * scale;
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk_window, &frame);
    facts.outer_x = frame.x * scale;
    facts.outer_y = frame.y * scale;
    facts.outer_width = frame.width * scale;
    facts.outer_height = frame.height * scale;
  }
  return facts;
}

Result<app::MonitorFacts> describe_primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  // X servers without a chosen primary output still have a first one.
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return fail("no monitor is known");
  app::MonitorFacts facts;
  const char* model = gdk_monitor_get_model(monitor);
  facts.name = model ? model : "";
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  facts.scale_factor = scale;
  facts.x = area.x * scale;
  facts.y = area.y * scale;
  facts.width = area.width * scale;
  facts.height = area.height * scale;
  return facts;
}

void install_bridge_script(WebWindow& window) {
  const std::string source = bridge_script(window.label, window.page.load_started());
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_remove_all_scripts(window.content);
  webkit_user_content_manager_add_script(window.content, script);
  webkit_user_script_unref(script);
}

void replace_menu_bar(WebWindow& window, const MenuDescription& menu) {
  if (window.menu_bar) gtk_widget_destroy(window.menu_bar);
  window.menu_bar = build_menu_bar(*window.shell, window.label, menu);
  gtk_box_pack_start(window.box, window.menu_bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(window.box, window.menu_bar, 0);
  gtk_widget_show_all(window.menu_bar);
}

std::unique_ptr<WebWindow> build_web_window(GtkShell& shell, const app::WindowOptions& options,
                                            const WindowParts& parts) {
  auto window = std::make_unique<WebWindow>();
  window->shell = &shell;
  window->label = options.label;
  window->view_id = parts.view_id;
  window->wants_menu = options.menu;

  // One content manager per web view, so a message names its sender without trusting the page.
  window->content = webkit_user_content_manager_new();
  window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", parts.context, "settings",
                                              parts.settings, "user-content-manager", window->content, nullptr));
  g_object_unref(window->content);  // the view holds it

  const std::string handler(kBridgeHandlerName);
  g_signal_connect(window->content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(on_script_message), window.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(window->content, handler.c_str(), nullptr);

  g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), window.get());
  g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), window.get());
  g_signal_connect(window->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), window.get());
  g_signal_connect(window->view, "close", G_CALLBACK(on_view_close), window.get());

  window->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window->window, options.title.c_str());
  apply_window_options(*window, options);
  window->box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->box));
  if (options.menu && parts.menu) {
    window->menu_bar = build_menu_bar(shell, window->label, *parts.menu);
    gtk_box_pack_start(window->box, window->menu_bar, FALSE, FALSE, 0);
  }
  gtk_box_pack_start(window->box, GTK_WIDGET(window->view), TRUE, TRUE, 0);

  // The sizes the program asks for are the page's; the menu bar's height comes on top of them.
  gtk_widget_set_size_request(GTK_WIDGET(window->view), options.min_width.value_or(-1),
                              options.min_height.value_or(-1));
  int menu_height = 0;
  if (window->menu_bar) {
    gtk_widget_show_all(window->menu_bar);  // hidden widgets measure as nothing
    gtk_widget_get_preferred_height(window->menu_bar, nullptr, &menu_height);
  }
  gtk_window_set_default_size(window->window, options.width, options.height + menu_height);
  // A window the user cannot resize takes its size from what its content asks for.
  if (!options.resizable) gtk_widget_set_size_request(GTK_WIDGET(window->view), options.width, options.height);

  g_signal_connect(window->window, "destroy", G_CALLBACK(on_window_destroy), window.get());

  install_bridge_script(*window);
  gtk_widget_show_all(GTK_WIDGET(window->window));
  webkit_web_view_load_uri(window->view, app_page_uri(options.page).c_str());
  return window;
}

void detach_web_window(WebWindow& window) {
  g_signal_handlers_disconnect_by_data(window.content, &window);
  g_signal_handlers_disconnect_by_data(window.view, &window);
  g_signal_handlers_disconnect_by_data(window.window, &window);
}

}  // namespace qm::shell::gtk
