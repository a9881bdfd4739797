#include "gate/computer/linux/x11/connection.hpp"

#include <X11/Xlib-xcb.h>
#include <xcb/res.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace qm::computer::x11 {
namespace {

// Xlib has one error handler for the whole process. Ours answers for the displays the desktop layer opened and
// hands every other display to the handler that was installed before it (GDK's, in the program).
constexpr std::size_t handler_slots = 8;
std::array<std::atomic<Display*>, handler_slots> slot_displays{};
std::array<std::atomic<Connection*>, handler_slots> slot_owners{};
XErrorHandler previous_error_handler = nullptr;
XIOErrorHandler previous_io_handler = nullptr;
std::once_flag handlers_installed;

Connection* owner_of(Display* display) {
  for (std::size_t i = 0; i < handler_slots; ++i) {
    if (slot_displays[i].load() == display) return slot_owners[i].load();
  }
  return nullptr;
}

int on_x_error(Display* display, XErrorEvent* event) {
  if (Connection* owner = owner_of(display)) {
    owner->note_error(event->error_code);
    return 0;
  }
  return previous_error_handler ? previous_error_handler(display, event) : 0;
}

int on_io_error(Display* display) {
  if (Connection* owner = owner_of(display)) {
    owner->note_lost();
    return 0;
  }
  return previous_io_handler ? previous_io_handler(display) : 0;
}

// Xlib ends the process after the I/O error handler unless the display has its own exit handler that returns.
void on_io_exit(Display*, void* owner) { static_cast<Connection*>(owner)->note_lost(); }

bool register_display(Display* display, Connection* owner) {
  for (std::size_t i = 0; i < handler_slots; ++i) {
    Display* expected = nullptr;
    if (slot_displays[i].compare_exchange_strong(expected, display)) {
      slot_owners[i].store(owner);
      return true;
    }
  }
  return false;
}

void unregister_display(Display* display) {
  for (std::size_t i = 0; i < handler_slots; ++i) {
    if (slot_displays[i].load() == display) {
      slot_owners[i].store(nullptr);
      slot_displays[i].store(nullptr);
    }
  }
}

}  // namespace

// ---- Session ----

Session::Session(Connection& connection) : connection_(&connection), lock_(connection.mutex_) {
  if (connection.alive()) connection.drain_events();
}

Display* Session::display() const { return connection_->display_; }
xcb_connection_t* Session::xcb() const { return connection_->xcb_; }
xcb_window_t Session::root() const { return connection_->root_; }
int Session::screen_number() const { return connection_->screen_; }
const Atoms& Session::atoms() const { return connection_->atoms_; }
bool Session::client_pids() const { return connection_->client_pids_; }
bool Session::alive() const { return connection_->alive() && !xcb_connection_has_error(connection_->xcb_); }

void Session::watch_windows(std::span<const xcb_window_t> windows) {
  Connection& connection = *connection_;
  for (xcb_window_t window : windows) {
    if (connection.watched_.contains(window)) continue;
    Connection::Watched& watched = connection.watched_[window];
    watched.instance = connection.next_instance_++;
    watched.watched_from = NextRequest(connection.display_);
    // A window that is already gone answers with an error nobody traps; its read then finds nothing.
    XSelectInput(connection.display_, window, StructureNotifyMask);
  }
}

std::uint64_t Session::window_instance(xcb_window_t window, bool exists, std::optional<std::uint32_t> pid) {
  Connection& connection = *connection_;
  if (!exists) {
    connection.watched_.erase(window);
    return 0;
  }
  auto [it, unwatched] = connection.watched_.try_emplace(window);
  Connection::Watched& watched = it->second;
  // Another process owning the window under the id means another window, whose predecessor's end has not been
  // heard of yet (or cannot be, the watch having gone to the window before it): a new count and a new watch.
  if (unwatched || (watched.pid && pid && *watched.pid != *pid)) {
    watched = Connection::Watched{connection.next_instance_++, NextRequest(connection.display_), pid};
    XSelectInput(connection.display_, window, StructureNotifyMask);
    return watched.instance;
  }
  if (pid) watched.pid = pid;
  return watched.instance;
}

void Session::handle_event(XEvent& event) { connection_->handle_event(event); }

// ---- ErrorTrap ----

ErrorTrap::ErrorTrap(Session& session) : session_(session) {
  Connection& connection = *session.connection_;
  // Errors of requests sent before the trap belong to nobody.
  if (session.alive()) XSync(connection.display_, False);
  connection.first_error_.store(0);
  connection.trapping_.store(true);
}

ErrorTrap::~ErrorTrap() { finish(); }

std::uint8_t ErrorTrap::finish() {
  Connection& connection = *session_.connection_;
  if (!finished_) {
    finished_ = true;
    if (session_.alive()) XSync(connection.display_, False);
    connection.trapping_.store(false);
  }
  if (!session_.alive()) return connection.first_error_.load() ? connection.first_error_.load() : BadImplementation;
  return connection.first_error_.load();
}

// ---- Connection ----

void Connection::note_error(std::uint8_t code) {
  if (!trapping_.load()) return;
  std::uint8_t none = 0;
  first_error_.compare_exchange_strong(none, code);
}

std::expected<std::unique_ptr<Connection>, std::string> Connection::open(const char* name) {
  // libX11 1.8 makes itself thread-safe when it loads; on an older one this must come before any other Xlib call.
  XInitThreads();
  std::unique_ptr<Connection> connection(new Connection());
  Display* display = XOpenDisplay(name);
  if (!display) {
    const char* shown = name ? name : std::getenv("DISPLAY");
    return std::unexpected(std::string("cannot open the X display ") + (shown ? shown : "(DISPLAY not set)"));
  }
  std::call_once(handlers_installed, [] {
    previous_error_handler = XSetErrorHandler(on_x_error);
    previous_io_handler = XSetIOErrorHandler(on_io_error);
  });
  if (!register_display(display, connection.get())) {
    XCloseDisplay(display);
    return std::unexpected(std::string("too many desktop connections in this process"));
  }
  XSetIOErrorExitHandler(display, on_io_exit, connection.get());
  connection->display_ = display;
  connection->xcb_ = XGetXCBConnection(display);
  connection->screen_ = DefaultScreen(display);
  connection->root_ = static_cast<xcb_window_t>(RootWindow(display, connection->screen_));

  struct Name {
    const char* text;
    xcb_atom_t Atoms::*field;
  };
  static constexpr Name names[] = {
      {"UTF8_STRING", &Atoms::utf8_string},
      {"COMPOUND_TEXT", &Atoms::compound_text},
      {"WM_STATE", &Atoms::wm_state},
      {"WM_CLIENT_MACHINE", &Atoms::wm_client_machine},
      {"WM_PROTOCOLS", &Atoms::wm_protocols},
      {"_NET_WM_PING", &Atoms::net_wm_ping},
      {"_NET_CLIENT_LIST_STACKING", &Atoms::net_client_list_stacking},
      {"_NET_CLIENT_LIST", &Atoms::net_client_list},
      {"_NET_WM_NAME", &Atoms::net_wm_name},
      {"_NET_WM_PID", &Atoms::net_wm_pid},
      {"_NET_WM_STATE", &Atoms::net_wm_state},
      {"_NET_WM_STATE_HIDDEN", &Atoms::net_wm_state_hidden},
      {"_NET_WM_DESKTOP", &Atoms::net_wm_desktop},
      {"_NET_CURRENT_DESKTOP", &Atoms::net_current_desktop},
      {"_NET_FRAME_EXTENTS", &Atoms::net_frame_extents},
      {"_NET_ACTIVE_WINDOW", &Atoms::net_active_window},
      {"_NET_SUPPORTING_WM_CHECK", &Atoms::net_supporting_wm_check},
      {"AT_SPI_BUS", &Atoms::at_spi_bus},
      {"_QUILLMORA_SPARE_KEYCODES", &Atoms::spare_keycodes},
  };
  std::array<xcb_intern_atom_cookie_t, std::size(names)> cookies{};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    cookies[i] = xcb_intern_atom(connection->xcb_, 0, static_cast<std::uint16_t>(std::strlen(names[i].text)),
                                 names[i].text);
  }
  for (std::size_t i = 0; i < std::size(names); ++i) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection->xcb_, cookies[i], nullptr);
    if (!reply) return std::unexpected(std::string("the X server did not answer while starting"));
    connection->atoms_.*(names[i].field) = reply->atom;
    std::free(reply);
  }
  // Client ids (and with them the pid of a window's owner) arrived with X-Resource 1.2.
  const xcb_query_extension_reply_t* resource = xcb_get_extension_data(connection->xcb_, &xcb_res_id);
  if (resource && resource->present) {
    xcb_res_query_version_reply_t* version =
        xcb_res_query_version_reply(connection->xcb_, xcb_res_query_version(connection->xcb_, 1, 2), nullptr);
    if (version) {
      connection->client_pids_ =
          version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2);
      std::free(version);
    }
  }
  return connection;
}

Connection::~Connection() {
  if (!display_) return;
  unregister_display(display_);
  // A connection whose server is gone is not closed: Xlib would only fail again while doing so.
  if (alive()) XCloseDisplay(display_);
}

Session Connection::session() { return Session(*this); }

void Connection::handle_event(XEvent& event) {
  if (event.type == MappingNotify) {
    XRefreshKeyboardMapping(&event.xmapping);
  } else if (event.type == DestroyNotify) {
    auto watched = watched_.find(static_cast<xcb_window_t>(event.xdestroywindow.window));
    // The server numbers an event after the last request it had handled: an end numbered before the watch was
    // asked for is that of an earlier window under the id.
    if (watched != watched_.end() && event.xany.serial >= watched->second.watched_from) watched_.erase(watched);
  }
}

void Connection::drain_events() {
  // Besides the ends of watched windows (and the rest of what watching them brings: moves, maps), the server
  // sends some events to every client (keyboard mapping changes among them); reading them keeps Xlib's queue
  // from growing and its keyboard cache current.
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    handle_event(event);
  }
}

}  // namespace qm::computer::x11
