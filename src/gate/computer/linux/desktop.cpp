#include "gate/computer/linux/desktop.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <thread>

#include "common/stoppable_sleep.hpp"
#include "gate/computer/linux/process.hpp"
#include "gate/computer/linux/atspi/accessibility.hpp"
#include "gate/computer/linux/x11/capture.hpp"
#include "gate/computer/linux/x11/connection.hpp"
#include "gate/computer/linux/x11/input.hpp"
#include "gate/computer/linux/x11/windows.hpp"

namespace qm::computer {
namespace {

using Clock = std::chrono::steady_clock;

// X resource ids are 29-bit; anything else names no window.
std::optional<xcb_window_t> as_xid(WindowId id) {
  if (id <= 0 || id > 0x1FFFFFFF) return std::nullopt;
  return static_cast<xcb_window_t>(id);
}

std::int32_t rounded_pixel(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<std::int32_t>(std::clamp(std::round(value), -1e9, 1e9));
}

}  // namespace

class LinuxDesktop final : public DesktopPlatform {
 public:
  explicit LinuxDesktop(std::unique_ptr<x11::Connection> connection);
  ~LinuxDesktop() override;

  std::expected<std::vector<EnumeratedWindow>, std::uint32_t> enumerate_windows() override;
  std::optional<LiveWindow> live_window(WindowId id) override;
  std::optional<WindowId> window_at_point(ScreenPoint point) override;
  std::uint32_t own_uid() override { return uid_; }
  void activate_window(WindowId id, std::stop_token stop) override;
  std::optional<WindowId> active_window() override;
  LaunchOutcome launch(const std::string& executable_path) override;

  ScreenRect virtual_screen() override;
  std::optional<std::vector<std::uint8_t>> capture_window(WindowId id, std::int32_t width,
                                                          std::int32_t height) override;
  std::optional<std::vector<std::uint8_t>> capture_screen(const ScreenRect& area) override;

  AxResult<void> accessibility_ready() override;
  AxResult<ElementHandle> window_element(WindowId id) override;
  AxResult<TreeReading> read_window_tree(WindowId id) override;
  ElementChildren children(const ElementHandle& element) override;
  AxResult<bool> is_password(const ElementHandle& element) override;
  AxResult<std::string> role(const ElementHandle& element) override;
  std::optional<std::string> name(const ElementHandle& element) override;
  std::optional<std::string> description(const ElementHandle& element) override;
  std::optional<std::string> value(const ElementHandle& element) override;
  AxResult<ScreenRect> bounds(const ElementHandle& element) override;
  std::vector<AxResult<ScreenRect>> bounds_of(std::span<const ElementHandle> elements) override;
  AxResult<ElementHandle> element_at_point(std::int32_t x, std::int32_t y) override;
  AxResult<ElementHandle> focused_element() override;
  std::optional<WindowId> element_window(const ElementHandle& element) override;
  bool focus_element(const ElementHandle& element, std::stop_token stop) override;

  std::optional<Untypable> untypable(std::span<const InputEvent> events) override;
  std::size_t ready_input(std::span<const InputEvent> events, std::stop_token stop) override;
  InputDelivery inject(std::span<const InputEvent> events, std::optional<WindowId> keyboard_holder,
                       std::stop_token stop) override;
  bool keyboard_grabbed_elsewhere() override;
  void await_pointer_input_delivered(std::stop_token stop) override;
  void await_input_handled(std::stop_token stop) override;

  // How long activation may take before the window counts as refused, and how long a first capture waits for
  // applications to repaint into the pixmaps that redirection gave them.
  static constexpr std::chrono::milliseconds activation_wait{1000};
  static constexpr std::chrono::milliseconds repaint_wait{100};

 protected:
  // Redirects top-level windows for capture, finds XTest and the spare keycodes, and connects to the
  // accessibility bus; each part that fails leaves its tools failing with their own errors.
  void prepare() override;

 private:
  struct Target {
    atspi::WindowTarget window;
    bool foreign = false;
  };

  // The window as the accessibility side needs it; none when it is gone or has no known process.
  std::optional<Target> target_of(WindowId id);
  std::optional<WindowId> client_at(std::int32_t x, std::int32_t y);
  // The window as the core tells windows apart: its id, the connection's count of it, its process and executable.
  static WindowIdentity identity_of(const x11::WindowFacts& facts);

  std::unique_ptr<x11::Connection> connection_;
  x11::Capturer capturer_;
  x11::Injector injector_;
  atspi::Accessibility accessibility_;
  std::uint32_t uid_;
};


std::expected<std::unique_ptr<DesktopPlatform>, std::string> open_linux_desktop(const char* display_name) {
  auto connection = x11::Connection::open(display_name);
  if (!connection) return std::unexpected(std::move(connection.error()));
  return std::unique_ptr<DesktopPlatform>(std::make_unique<LinuxDesktop>(std::move(*connection)));
}

LinuxDesktop::LinuxDesktop(std::unique_ptr<x11::Connection> connection)
    : connection_(std::move(connection)),
      injector_(*connection_),
      accessibility_([connection = connection_.get()] {
        x11::Session session = connection->session();
        return x11::accessibility_bus_address(session);
      }),
      uid_(static_cast<std::uint32_t>(geteuid())) {}

LinuxDesktop::~LinuxDesktop() = default;

void LinuxDesktop::prepare() {
  bool redirected = false;
  {
    x11::Session session = connection_->session();
    redirected = capturer_.redirect(session);
  }
  // Each missing part is said once; its tools then fail with their own errors.
  if (!redirected) {
    std::fprintf(stderr, "computer desktop: no Composite redirection; windows are captured as the screen shows them\n");
  }
  if (!injector_.prepare()) std::fprintf(stderr, "computer desktop: no XTest on this display; no input can be sent\n");
  if (auto ready = accessibility_.ready(); !ready) {
    std::fprintf(stderr, "computer desktop: the accessibility bus is not reachable (error %u)\n", ready.error().code);
  }
  // Windows that were already on the screen repaint into their new pixmaps when the server exposes them.
  if (redirected) std::this_thread::sleep_for(repaint_wait);
}

// ---- Windows ----

std::expected<std::vector<EnumeratedWindow>, std::uint32_t> LinuxDesktop::enumerate_windows() {
  std::vector<x11::WindowFacts> facts;
  std::optional<std::uint32_t> desktop;
  {
    x11::Session session = connection_->session();
    auto clients = x11::list_clients(session);
    if (!clients) return std::unexpected(clients.error());
    desktop = x11::current_desktop(session);
    facts = x11::read_window_facts(session, *clients);
  }
  struct Owner {
    std::optional<std::string> image_path;
    std::optional<std::uint32_t> uid;
    bool uid_read = false;
  };
  std::map<std::uint32_t, Owner> owners;
  std::vector<EnumeratedWindow> windows;
  windows.reserve(facts.size());
  for (const x11::WindowFacts& f : facts) {
    if (!f.exists) continue;  // closed since the list was read
    EnumeratedWindow window;
    window.identity = WindowIdentity{f.id, f.instance, f.pid, std::nullopt};
    window.visible = x11::is_visible(f);
    window.cloaked = x11::is_cloaked(f, desktop);
    window.minimised = x11::is_minimised(f, desktop);
    window.title = f.title;
    window.rect = f.rect;
    // Each process is read once; its executable is part of every window's identity, its user only matters for
    // windows that can be listed.
    if (f.pid) {
      auto [it, fresh] = owners.try_emplace(*f.pid);
      if (fresh) it->second.image_path = linux_process::image_path(*f.pid);
      window.identity.image_path = it->second.image_path;
      const bool listable = window.visible && !window.cloaked && f.title && !f.title->empty() && f.rect &&
                            f.rect->width > 0 && f.rect->height > 0;
      if (listable) {
        if (!it->second.uid_read) it->second.uid = linux_process::owner_uid(*f.pid);
        it->second.uid_read = true;
        window.owner_uid = it->second.uid;
      }
    }
    windows.push_back(std::move(window));
  }
  return windows;
}

std::optional<LiveWindow> LinuxDesktop::live_window(WindowId id) {
  const auto xid = as_xid(id);
  if (!xid) return std::nullopt;
  x11::WindowFacts facts;
  std::optional<std::uint32_t> desktop;
  {
    x11::Session session = connection_->session();
    facts = x11::read_window_facts(session, std::span<const xcb_window_t>(&*xid, 1))[0];
    desktop = x11::current_desktop(session);
  }
  if (!facts.exists) return std::nullopt;
  LiveWindow live;
  live.identity = identity_of(facts);
  live.rect = facts.rect;
  live.minimised = x11::is_minimised(facts, desktop);
  if (facts.pid) live.owner_uid = linux_process::owner_uid(*facts.pid);
  return live;
}

WindowIdentity LinuxDesktop::identity_of(const x11::WindowFacts& facts) {
  WindowIdentity identity{facts.id, facts.instance, facts.pid, std::nullopt};
  if (facts.pid) identity.image_path = linux_process::image_path(*facts.pid);
  return identity;
}

std::optional<WindowId> LinuxDesktop::client_at(std::int32_t x, std::int32_t y) {
  x11::Session session = connection_->session();
  const auto child = x11::root_child_at(session, x, y);
  if (!child) return std::nullopt;
  auto clients = x11::list_clients(session);
  if (clients) {
    const auto frames = x11::root_children_of(session, *clients);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (frames[i] == *child) return static_cast<WindowId>((*clients)[i]);
    }
  }
  // Not a managed window (a menu or tooltip above the windows, a desktop background): never a granted one.
  return static_cast<WindowId>(*child);
}

std::optional<WindowId> LinuxDesktop::window_at_point(ScreenPoint point) {
  return client_at(rounded_pixel(point.x), rounded_pixel(point.y));
}

void LinuxDesktop::activate_window(WindowId id, std::stop_token stop) {
  const auto xid = as_xid(id);
  if (!xid) return;
  auto holds = [&] {
    x11::Session session = connection_->session();
    return x11::active_client(session) == xid && x11::holds_input_focus(session, *xid) &&
           x11::frame_in_place(session, *xid);
  };
  if (holds()) return;
  {
    x11::Session session = connection_->session();
    x11::request_activation(session, *xid);
  }
  // The window manager acts on the request in its own time; keys typed before the focus arrives would go to
  // the window that had it.
  const auto deadline = Clock::now() + activation_wait;
  while (!holds() && Clock::now() < deadline) {
    if (sleep_unless_stopped(stop, Clock::now() + std::chrono::milliseconds(5))) return;
  }
}

std::optional<WindowId> LinuxDesktop::active_window() {
  x11::Session session = connection_->session();
  auto active = x11::active_client(session);
  if (!active) return std::nullopt;
  return static_cast<WindowId>(*active);
}

LaunchOutcome LinuxDesktop::launch(const std::string& executable_path) {
  return linux_process::launch(executable_path);
}

// ---- Pixels ----

ScreenRect LinuxDesktop::virtual_screen() {
  x11::Session session = connection_->session();
  return x11::screen_rect(session).value_or(ScreenRect{});
}

std::optional<std::vector<std::uint8_t>> LinuxDesktop::capture_window(WindowId id, std::int32_t width,
                                                                      std::int32_t height) {
  const auto xid = as_xid(id);
  if (!xid || width <= 0 || height <= 0) return std::nullopt;
  x11::Session session = connection_->session();
  const x11::WindowFacts facts = x11::read_window_facts(session, std::span<const xcb_window_t>(&*xid, 1))[0];
  if (!facts.exists || !facts.rect) return std::nullopt;
  return capturer_.window(session, *xid, ScreenRect{facts.rect->x, facts.rect->y, width, height});
}

std::optional<std::vector<std::uint8_t>> LinuxDesktop::capture_screen(const ScreenRect& area) {
  x11::Session session = connection_->session();
  return capturer_.screen(session, area);
}

// ---- Accessibility ----

std::optional<LinuxDesktop::Target> LinuxDesktop::target_of(WindowId id) {
  const auto xid = as_xid(id);
  if (!xid) return std::nullopt;
  x11::WindowFacts facts;
  {
    x11::Session session = connection_->session();
    facts = x11::read_window_facts(session, std::span<const xcb_window_t>(&*xid, 1))[0];
  }
  if (!facts.exists || !facts.pid || !facts.rect) return std::nullopt;
  Target target;
  target.window = atspi::WindowTarget{id, *facts.pid, *facts.rect, facts.title};
  target.foreign = linux_process::owner_uid(*facts.pid) != uid_;
  return target;
}

AxResult<void> LinuxDesktop::accessibility_ready() { return accessibility_.ready(); }

AxResult<ElementHandle> LinuxDesktop::window_element(WindowId id) {
  auto target = target_of(id);
  if (!target) return ElementHandle{};
  if (target->foreign) return std::unexpected(AxFault{AxFault::Kind::access_denied, 0});
  return accessibility_.window_element(target->window);
}

AxResult<DesktopPlatform::TreeReading> LinuxDesktop::read_window_tree(WindowId id) {
  auto target = target_of(id);
  if (!target) return TreeReading{};
  if (target->foreign) return std::unexpected(AxFault{AxFault::Kind::access_denied, 0});
  auto read = accessibility_.read_tree(target->window);
  if (!read) return std::unexpected(read.error());
  return TreeReading{std::move(read->root), std::move(read->snapshot)};
}

ElementChildren LinuxDesktop::children(const ElementHandle& element) { return accessibility_.children(element); }

AxResult<bool> LinuxDesktop::is_password(const ElementHandle& element) { return accessibility_.is_password(element); }

AxResult<std::string> LinuxDesktop::role(const ElementHandle& element) { return accessibility_.role(element); }

std::optional<std::string> LinuxDesktop::name(const ElementHandle& element) { return accessibility_.name(element); }

std::optional<std::string> LinuxDesktop::description(const ElementHandle& element) {
  return accessibility_.description(element);
}

std::optional<std::string> LinuxDesktop::value(const ElementHandle& element) { return accessibility_.value(element); }

AxResult<ScreenRect> LinuxDesktop::bounds(const ElementHandle& element) { return accessibility_.bounds(element); }

std::vector<AxResult<ScreenRect>> LinuxDesktop::bounds_of(std::span<const ElementHandle> elements) {
  return accessibility_.bounds_of(elements);
}

AxResult<ElementHandle> LinuxDesktop::element_at_point(std::int32_t x, std::int32_t y) {
  const auto window = client_at(x, y);
  if (!window) return ElementHandle{};
  auto target = target_of(*window);
  if (!target) return ElementHandle{};
  if (target->foreign) return std::unexpected(AxFault{AxFault::Kind::access_denied, 0});
  return accessibility_.element_at(target->window, x, y);
}

AxResult<ElementHandle> LinuxDesktop::focused_element() {
  const auto active = active_window();
  if (!active) return ElementHandle{};
  auto target = target_of(*active);
  // Another user's window is not asked what it holds.
  if (!target || target->foreign) return ElementHandle{};
  return accessibility_.focused_in(target->window);
}

std::optional<WindowId> LinuxDesktop::element_window(const ElementHandle& element) {
  return accessibility_.element_window(element);
}

bool LinuxDesktop::focus_element(const ElementHandle& element, std::stop_token stop) {
  return accessibility_.focus(element, stop);
}

// ---- Input ----

std::optional<Untypable> LinuxDesktop::untypable(std::span<const InputEvent> events) {
  return injector_.untypable(events);
}

std::size_t LinuxDesktop::ready_input(std::span<const InputEvent> events, std::stop_token stop) {
  return injector_.ready(events, stop);
}

InputDelivery LinuxDesktop::inject(std::span<const InputEvent> events, std::optional<WindowId> keyboard_holder,
                                   std::stop_token stop) {
  std::optional<xcb_window_t> holder;
  if (keyboard_holder) {
    holder = as_xid(*keyboard_holder);
    // No window holds the focus under an id that names none.
    if (!holder) return InputDelivery{0, HeldBack::focus_elsewhere};
  }
  return injector_.inject(events, holder, stop);
}

bool LinuxDesktop::keyboard_grabbed_elsewhere() { return injector_.keyboard_grabbed(); }

void LinuxDesktop::await_pointer_input_delivered(std::stop_token stop) { injector_.await_pointer_delivered(stop); }

void LinuxDesktop::await_input_handled(std::stop_token stop) { injector_.await_handled(stop); }

}  // namespace qm::computer
