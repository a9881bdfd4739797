#pragma once
// The desktop layer's own connection to the X server. One Display serves every caller behind one lock; requests
// that can travel together go through XCB on the same connection, so a listing of fifty windows costs a few round
// trips instead of hundreds. X errors on this connection are values, never the end of the process: a window that
// closes between two requests gives BadWindow to the request that named it, and a server that goes away leaves
// the connection marked dead.
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

namespace qm::computer::x11 {

struct Atoms {
  xcb_atom_t utf8_string = 0;
  xcb_atom_t compound_text = 0;
  xcb_atom_t wm_state = 0;
  xcb_atom_t wm_client_machine = 0;
  xcb_atom_t wm_protocols = 0;
  xcb_atom_t net_wm_ping = 0;
  xcb_atom_t net_client_list_stacking = 0;
  xcb_atom_t net_client_list = 0;
  xcb_atom_t net_wm_name = 0;
  xcb_atom_t net_wm_pid = 0;
  xcb_atom_t net_wm_state = 0;
  xcb_atom_t net_wm_state_hidden = 0;
  xcb_atom_t net_wm_desktop = 0;
  xcb_atom_t net_current_desktop = 0;
  xcb_atom_t net_frame_extents = 0;
  xcb_atom_t net_active_window = 0;
  xcb_atom_t net_supporting_wm_check = 0;
  xcb_atom_t at_spi_bus = 0;
  xcb_atom_t spare_keycodes = 0;  // the keycodes this program has bound for typing, kept on the root window
};

class Connection;

// The connection's lock, held for one group of requests. Everything the desktop layer sends to the server goes
// through a Session; none is held while waiting on anything but the server.
class Session {
 public:
  Session(Session&&) = default;
  Session& operator=(Session&&) = delete;

  Display* display() const;
  xcb_connection_t* xcb() const;
  xcb_window_t root() const;
  int screen_number() const;
  const Atoms& atoms() const;
  // Whether the server tells which process a client is (X-Resource 1.2 or later).
  bool client_pids() const;
  // False once the connection to the server is lost; every request then fails.
  bool alive() const;

  // The server hands the id of a destroyed window to later ones (a client's ids are reused once the client has
  // gone), so the connection counts the windows it sees under each id. watch_windows asks to hear of the end of
  // those not watched yet; it goes before the windows are read, so an end after a read is always heard of.
  void watch_windows(std::span<const xcb_window_t> windows);
  // The count of the window a read found under the id: the same while that window lives, a new one once it has
  // ended or when the read finds another process owning the id; 0 when the read found no window.
  std::uint64_t window_instance(xcb_window_t window, bool exists, std::optional<std::uint32_t> pid);
  // What an event read from the connection means to it: the end of a watched window, a new keyboard map.
  // Sessions read pending events when they start; a caller that reads events itself passes each one here.
  void handle_event(XEvent& event);

 private:
  friend class Connection;
  friend class ErrorTrap;
  Session(Connection& connection);

  Connection* connection_;
  std::unique_lock<std::mutex> lock_;
};

// Collects the errors of the Xlib requests made while it lives. finish() makes a round trip, so every request
// sent before it has been answered, and gives the code of the first error (0: none).
class ErrorTrap {
 public:
  explicit ErrorTrap(Session& session);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  std::uint8_t finish();

 private:
  Session& session_;
  bool finished_ = false;
};

class Connection {
 public:
  // Connects to the display named by `name` (the DISPLAY variable when null); the error is a readable text.
  static std::expected<std::unique_ptr<Connection>, std::string> open(const char* name = nullptr);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Session session();
  bool alive() const { return !dead_.load(); }

  // Called by the process-wide error handlers for this connection's display.
  void note_error(std::uint8_t code);
  void note_lost() { dead_.store(true); }

 private:
  friend class Session;
  friend class ErrorTrap;
  Connection() = default;
  void handle_event(XEvent& event);
  void drain_events();

  Display* display_ = nullptr;
  xcb_connection_t* xcb_ = nullptr;
  xcb_window_t root_ = 0;
  int screen_ = 0;
  Atoms atoms_;
  bool client_pids_ = false;
  std::mutex mutex_;
  std::atomic<bool> dead_{false};
  std::atomic<bool> trapping_{false};
  std::atomic<std::uint8_t> first_error_{0};

  struct Watched {
    std::uint64_t instance = 0;
    unsigned long watched_from = 0;          // the request that asked for its end; an end before it was another's
    std::optional<std::uint32_t> pid;        // the owner a read found, once one has
  };
  std::unordered_map<xcb_window_t, Watched> watched_;
  std::uint64_t next_instance_ = 1;
};

}  // namespace qm::computer::x11
