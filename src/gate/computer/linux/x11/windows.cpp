#include "gate/computer/linux/x11/windows.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/res.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "common/fd.hpp"
#include "common/utf8.hpp"

namespace qm::computer::x11 {
namespace {

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// Run by a stop as it is asked: makes the descriptor readable, which ends a poll that watches it.
struct WakeOnStop {
  int fd;
  void operator()() const noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
  }
};

// Titles are read up to 64 KiB (in 32-bit words), far beyond anything a title bar shows; a longer one is cut
// at the last whole character.
constexpr std::uint32_t title_words = 16384;

struct Property {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::uint8_t format = 0;
  std::string bytes;
  bool cut = false;  // the window holds more than was asked for

  std::size_t count32() const { return format == 32 ? bytes.size() / 4 : 0; }
  std::uint32_t card32(std::size_t index) const {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + index * 4, 4);
    return value;
  }
};

xcb_get_property_cookie_t ask_property(Session& session, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                       std::uint32_t words) {
  return xcb_get_property(session.xcb(), 0, window, property, type, 0, words);
}

// The property, none when the window does not have it (or has it with another type); the X error code when the
// window could not be read.
std::expected<std::optional<Property>, std::uint32_t> take_property(Session& session,
                                                                    xcb_get_property_cookie_t cookie) {
  xcb_generic_error_t* raw_error = nullptr;
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(session.xcb(), cookie, &raw_error));
  Reply<xcb_generic_error_t> error(raw_error);
  if (!reply) return std::unexpected<std::uint32_t>(error ? error->error_code : BadImplementation);
  if (reply->type == XCB_ATOM_NONE) return std::optional<Property>();
  Property property;
  property.type = reply->type;
  property.format = reply->format;
  property.cut = reply->bytes_after > 0;
  const int length = xcb_get_property_value_length(reply.get());
  const auto* value = static_cast<const char*>(xcb_get_property_value(reply.get()));
  if (length > 0 && value) property.bytes.assign(value, static_cast<std::size_t>(length));
  return std::optional<Property>(std::move(property));
}

std::optional<Property> property_or_none(Session& session, xcb_get_property_cookie_t cookie) {
  auto taken = take_property(session, cookie);
  return taken ? std::move(*taken) : std::nullopt;
}

std::optional<std::uint32_t> first_card32(const std::optional<Property>& property) {
  if (!property || property->count32() == 0) return std::nullopt;
  return property->card32(0);
}

// Text properties often carry a terminating NUL; a title ends at the first one.
std::string_view up_to_nul(const std::string& bytes) {
  std::string_view view(bytes);
  return view.substr(0, view.find('\0'));
}

std::optional<std::string> compound_text_to_utf8(Session& session, const Property& property) {
  XTextProperty text;
  text.value = reinterpret_cast<unsigned char*>(const_cast<char*>(property.bytes.data()));
  text.encoding = property.type;
  text.format = 8;
  text.nitems = property.bytes.size();
  char** list = nullptr;
  int count = 0;
  if (Xutf8TextPropertyToTextList(session.display(), &text, &list, &count) >= Success && list) {
    std::string joined;
    for (int i = 0; i < count; ++i) joined += list[i];
    XFreeStringList(list);
    return joined;
  }
  // Compound text without escape sequences is Latin-1.
  return latin1_to_utf8(up_to_nul(property.bytes));
}

// UTF-8 text as read; when the read was cut short, without the character it cut in two.
std::string utf8_text(const Property& property) {
  std::string_view text = up_to_nul(property.bytes);
  if (property.cut && text.size() == property.bytes.size()) text = utf8::without_cut_end(text);
  return std::string(text);
}

std::optional<std::string> decode_title(Session& session, const std::optional<Property>& net_wm_name,
                                        const std::optional<Property>& wm_name) {
  const Atoms& atoms = session.atoms();
  if (net_wm_name && net_wm_name->format == 8 && net_wm_name->type == atoms.utf8_string) {
    return utf8_text(*net_wm_name);
  }
  if (!wm_name || wm_name->format != 8) return std::nullopt;
  if (wm_name->type == XCB_ATOM_STRING) return latin1_to_utf8(up_to_nul(wm_name->bytes));
  if (wm_name->type == atoms.utf8_string) return utf8_text(*wm_name);
  if (wm_name->type == atoms.compound_text) return compound_text_to_utf8(session, *wm_name);
  return std::nullopt;
}

const std::string& host_name() {
  static const std::string name = [] {
    char buffer[256] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0) return std::string();
    return std::string(buffer);
  }();
  return name;
}

}  // namespace

// ---- Pure functions ----

std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char raw : text) {
    const auto c = static_cast<unsigned char>(raw);
    utf8::append(out, c);  // Latin-1 is the first 256 code points
  }
  return out;
}

ScreenRect outer_rect(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                      std::uint32_t border, const std::uint32_t (&extents)[4]) {
  const std::int64_t left = extents[0], right = extents[1], top = extents[2], bottom = extents[3];
  const std::int64_t b = border;
  return ScreenRect{x - b - left, y - b - top, static_cast<std::int64_t>(width) + 2 * b + left + right,
                    static_cast<std::int64_t>(height) + 2 * b + top + bottom};
}

bool is_visible(const WindowFacts& facts) {
  if (facts.wm_state) return *facts.wm_state == wm_state_normal || *facts.wm_state == wm_state_iconic;
  return facts.viewable;
}

bool is_cloaked(const WindowFacts& facts, std::optional<std::uint32_t> current_desktop) {
  return facts.desktop && current_desktop && *facts.desktop != all_desktops && *facts.desktop != *current_desktop;
}

bool is_minimised(const WindowFacts& facts, std::optional<std::uint32_t> current_desktop) {
  return facts.hidden || (facts.wm_state == wm_state_iconic && !is_cloaked(facts, current_desktop));
}

// ---- Reads ----

std::expected<std::vector<xcb_window_t>, std::uint32_t> list_clients(Session& session) {
  if (!session.alive()) return std::unexpected<std::uint32_t>(BadImplementation);
  const Atoms& atoms = session.atoms();
  auto stacking_cookie = ask_property(session, session.root(), atoms.net_client_list_stacking, XCB_ATOM_WINDOW, 65536);
  auto list_cookie = ask_property(session, session.root(), atoms.net_client_list, XCB_ATOM_WINDOW, 65536);
  auto stacking = take_property(session, stacking_cookie);
  auto list = take_property(session, list_cookie);
  if (!stacking) return std::unexpected(stacking.error());
  if (!list) return std::unexpected(list.error());
  std::vector<xcb_window_t> windows;
  if (*stacking) {
    // Stacking order runs bottom to top.
    for (std::size_t i = (*stacking)->count32(); i > 0; --i) windows.push_back((*stacking)->card32(i - 1));
    return windows;
  }
  if (*list) {
    // The plain client list runs in the order the windows were first managed; the stacking order is that of
    // their frames among the root window's children.
    for (std::size_t i = 0; i < (*list)->count32(); ++i) windows.push_back((*list)->card32(i));
    order_by_stacking(session, windows);
    return windows;
  }

  // No window manager: the root window's own children, which are listed bottom to top too.
  xcb_generic_error_t* raw_error = nullptr;
  Reply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(session.xcb(), xcb_query_tree(session.xcb(), session.root()), &raw_error));
  Reply<xcb_generic_error_t> error(raw_error);
  if (!tree) return std::unexpected<std::uint32_t>(error ? error->error_code : BadImplementation);
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  std::vector<xcb_get_window_attributes_cookie_t> cookies;
  cookies.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) cookies.push_back(xcb_get_window_attributes(session.xcb(), children[i]));
  for (int i = count; i > 0; --i) {
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(session.xcb(), cookies[static_cast<std::size_t>(i - 1)], nullptr));
    if (attributes && !attributes->override_redirect && attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT) {
      windows.push_back(children[i - 1]);
    }
  }
  return windows;
}

void order_by_stacking(Session& session, std::vector<xcb_window_t>& windows) {
  Reply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(session.xcb(), xcb_query_tree(session.xcb(), session.root()), nullptr));
  if (!tree) return;
  std::map<xcb_window_t, std::size_t> height;  // the root's children run bottom to top
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  for (int i = 0; i < count; ++i) height[children[i]] = static_cast<std::size_t>(i) + 1;
  const std::vector<xcb_window_t> frames = root_children_of(session, windows);
  std::vector<std::pair<std::size_t, xcb_window_t>> ranked;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    auto found = height.find(frames[i]);
    ranked.emplace_back(found == height.end() ? 0 : found->second, windows[i]);
  }
  // Topmost first; a window whose frame is not found (it closed meanwhile) goes last.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = 0; i < ranked.size(); ++i) windows[i] = ranked[i].second;
}

std::optional<std::uint32_t> current_desktop(Session& session) {
  return first_card32(property_or_none(
      session, ask_property(session, session.root(), session.atoms().net_current_desktop, XCB_ATOM_CARDINAL, 1)));
}

namespace {

// The owning process of each window in one request: X-Resource answers per client, naming each client by the
// base of its resource ids, which is a window id with the resource bits cleared.
std::vector<std::optional<std::uint32_t>> client_pids(Session& session, std::span<const xcb_window_t> windows) {
  std::vector<std::optional<std::uint32_t>> pids(windows.size());
  if (windows.empty()) return pids;
  xcb_connection_t* c = session.xcb();
  std::vector<xcb_res_client_id_spec_t> specs;
  specs.reserve(windows.size());
  for (xcb_window_t w : windows) specs.push_back(xcb_res_client_id_spec_t{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID});
  Reply<xcb_res_query_client_ids_reply_t> ids(xcb_res_query_client_ids_reply(
      c, xcb_res_query_client_ids(c, static_cast<std::uint32_t>(specs.size()), specs.data()), nullptr));
  if (!ids) return pids;
  const std::uint32_t resource_bits = xcb_get_setup(c)->resource_id_mask;
  std::map<std::uint32_t, std::uint32_t> by_client;
  for (auto it = xcb_res_query_client_ids_ids_iterator(ids.get()); it.rem > 0; xcb_res_client_id_value_next(&it)) {
    if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
        xcb_res_client_id_value_value_length(it.data) >= 1) {
      by_client[it.data->spec.client & ~resource_bits] = *xcb_res_client_id_value_value(it.data);
    }
  }
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (auto found = by_client.find(windows[i] & ~resource_bits); found != by_client.end()) pids[i] = found->second;
  }
  return pids;
}

}  // namespace

std::vector<WindowFacts> read_window_facts(Session& session, std::span<const xcb_window_t> windows) {
  std::vector<WindowFacts> all(windows.size());
  if (!session.alive()) return all;
  const Atoms& atoms = session.atoms();
  xcb_connection_t* c = session.xcb();
  const bool by_client_id = session.client_pids();
  session.watch_windows(windows);

  // First round: what every window needs. Second round: the legacy title of windows without an EWMH one, the
  // EWMH state of iconic windows (hidden or only on another desktop), and the map state of windows no window
  // manager tracks.
  struct Pending {
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
    xcb_get_property_cookie_t net_wm_name, wm_state, desktop, extents;
    xcb_get_property_cookie_t net_wm_pid, client_machine;
  };
  std::vector<Pending> pending(windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const xcb_window_t w = windows[i];
    Pending& p = pending[i];
    p.geometry = xcb_get_geometry(c, w);
    p.origin = xcb_translate_coordinates(c, w, session.root(), 0, 0);
    p.net_wm_name = ask_property(session, w, atoms.net_wm_name, atoms.utf8_string, title_words);
    p.wm_state = ask_property(session, w, atoms.wm_state, atoms.wm_state, 2);
    p.desktop = ask_property(session, w, atoms.net_wm_desktop, XCB_ATOM_CARDINAL, 1);
    p.extents = ask_property(session, w, atoms.net_frame_extents, XCB_ATOM_CARDINAL, 4);
    if (!by_client_id) {
      // The pid a client announces itself is trusted only when it runs on this machine.
      p.net_wm_pid = ask_property(session, w, atoms.net_wm_pid, XCB_ATOM_CARDINAL, 1);
      p.client_machine = ask_property(session, w, atoms.wm_client_machine, XCB_ATOM_STRING, 64);
    }
  }
  std::vector<std::optional<std::uint32_t>> pids =
      by_client_id ? client_pids(session, windows) : std::vector<std::optional<std::uint32_t>>(windows.size());

  std::vector<std::optional<Property>> net_wm_names(windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    Pending& p = pending[i];
    WindowFacts& facts = all[i];
    facts.id = windows[i];
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, p.geometry, nullptr));
    Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(c, p.origin, nullptr));
    net_wm_names[i] = property_or_none(session, p.net_wm_name);
    auto wm_state = property_or_none(session, p.wm_state);
    auto desktop = property_or_none(session, p.desktop);
    auto extents = property_or_none(session, p.extents);
    if (!by_client_id) {
      auto announced = first_card32(property_or_none(session, p.net_wm_pid));
      auto machine = property_or_none(session, p.client_machine);
      if (announced && machine && up_to_nul(machine->bytes) == host_name()) pids[i] = announced;
    }
    if (!geometry) continue;  // gone since it was listed
    facts.exists = true;
    facts.wm_state = first_card32(wm_state);
    facts.desktop = first_card32(desktop);
    if (origin) {
      std::uint32_t frame[4] = {0, 0, 0, 0};
      if (extents && extents->count32() >= 4) {
        for (std::size_t k = 0; k < 4; ++k) frame[k] = extents->card32(k);
      }
      facts.rect = outer_rect(origin->dst_x, origin->dst_y, geometry->width, geometry->height,
                              geometry->border_width, frame);
    }
    if (pids[i] && *pids[i] != 0) facts.pid = pids[i];
  }

  struct Later {
    std::size_t index;
    std::optional<xcb_get_property_cookie_t> wm_name;
    std::optional<xcb_get_property_cookie_t> net_wm_state;
    std::optional<xcb_get_window_attributes_cookie_t> attributes;
  };
  std::vector<Later> later;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const WindowFacts& facts = all[i];
    if (!facts.exists) continue;
    const bool titled = net_wm_names[i] && net_wm_names[i]->format == 8 && net_wm_names[i]->type == atoms.utf8_string;
    const bool iconic = facts.wm_state == wm_state_iconic;
    if (titled && facts.wm_state && !iconic) continue;
    Later entry{i, std::nullopt, std::nullopt, std::nullopt};
    if (!titled) entry.wm_name = ask_property(session, windows[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, title_words);
    if (iconic) entry.net_wm_state = ask_property(session, windows[i], atoms.net_wm_state, XCB_ATOM_ATOM, 64);
    if (!facts.wm_state) entry.attributes = xcb_get_window_attributes(c, windows[i]);
    later.push_back(entry);
  }
  for (const Later& entry : later) {
    WindowFacts& facts = all[entry.index];
    std::optional<Property> wm_name;
    if (entry.wm_name) wm_name = property_or_none(session, *entry.wm_name);
    facts.title = decode_title(session, net_wm_names[entry.index], wm_name);
    if (entry.net_wm_state) {
      if (auto state = property_or_none(session, *entry.net_wm_state)) {
        for (std::size_t k = 0; k < state->count32(); ++k) {
          if (state->card32(k) == atoms.net_wm_state_hidden) facts.hidden = true;
        }
      }
    }
    if (entry.attributes) {
      Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, *entry.attributes, nullptr));
      facts.viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }
  }
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (all[i].exists && !all[i].title) all[i].title = decode_title(session, net_wm_names[i], std::nullopt);
    all[i].instance = session.window_instance(windows[i], all[i].exists, all[i].pid);
  }
  return all;
}

std::vector<xcb_window_t> root_children_of(Session& session, std::span<const xcb_window_t> windows) {
  std::vector<xcb_window_t> current(windows.begin(), windows.end());
  std::vector<bool> done(windows.size(), false);
  if (!session.alive()) return std::vector<xcb_window_t>(windows.size(), 0);
  // Reparenting window managers nest a client one or two levels below its frame; a deeper nesting than this is
  // not a window manager's doing.
  for (int level = 0; level < 16; ++level) {
    std::vector<std::pair<std::size_t, xcb_query_tree_cookie_t>> asked;
    for (std::size_t i = 0; i < current.size(); ++i) {
      if (!done[i]) asked.emplace_back(i, xcb_query_tree(session.xcb(), current[i]));
    }
    if (asked.empty()) break;
    for (auto& [i, cookie] : asked) {
      Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(session.xcb(), cookie, nullptr));
      if (!tree || tree->parent == XCB_WINDOW_NONE) {
        current[i] = 0;
        done[i] = true;
      } else if (tree->parent == session.root()) {
        done[i] = true;
      } else {
        current[i] = tree->parent;
      }
    }
  }
  for (std::size_t i = 0; i < current.size(); ++i) {
    if (!done[i]) current[i] = 0;
  }
  return current;
}

std::optional<xcb_window_t> root_child_at(Session& session, std::int32_t x, std::int32_t y) {
  if (!session.alive()) return std::nullopt;
  // The protocol carries 16-bit coordinates; a point beyond them would wrap onto some unrelated window.
  if (x < INT16_MIN || x > INT16_MAX || y < INT16_MIN || y > INT16_MAX) return std::nullopt;
  Reply<xcb_translate_coordinates_reply_t> reply(xcb_translate_coordinates_reply(
      session.xcb(),
      xcb_translate_coordinates(session.xcb(), session.root(), session.root(), static_cast<std::int16_t>(x),
                                static_cast<std::int16_t>(y)),
      nullptr));
  if (!reply || reply->child == XCB_WINDOW_NONE) return std::nullopt;
  return reply->child;
}

bool window_manager_running(Session& session) {
  if (!session.alive()) return false;
  const xcb_atom_t check = session.atoms().net_supporting_wm_check;
  auto on_root = first_card32(property_or_none(session, ask_property(session, session.root(), check, XCB_ATOM_WINDOW, 1)));
  if (!on_root || *on_root == 0) return false;
  // The check window names itself while the window manager that made it lives.
  auto on_child = first_card32(property_or_none(session, ask_property(session, *on_root, check, XCB_ATOM_WINDOW, 1)));
  return on_child == on_root;
}

std::optional<xcb_window_t> active_client(Session& session) {
  if (!session.alive()) return std::nullopt;
  if (window_manager_running(session)) {
    auto active = first_card32(property_or_none(
        session, ask_property(session, session.root(), session.atoms().net_active_window, XCB_ATOM_WINDOW, 1)));
    if (!active || *active == 0) return std::nullopt;
    // The window manager may still name a window that has just been destroyed.
    Reply<xcb_get_window_attributes_reply_t> exists(
        xcb_get_window_attributes_reply(session.xcb(), xcb_get_window_attributes(session.xcb(), *active), nullptr));
    if (!exists) return std::nullopt;
    return *active;
  }
  Reply<xcb_get_input_focus_reply_t> focus(
      xcb_get_input_focus_reply(session.xcb(), xcb_get_input_focus(session.xcb()), nullptr));
  if (!focus || focus->focus == XCB_WINDOW_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
      focus->focus == session.root()) {
    return std::nullopt;
  }
  const xcb_window_t focused = focus->focus;
  xcb_window_t top = root_children_of(session, std::span<const xcb_window_t>(&focused, 1))[0];
  if (top == 0) return std::nullopt;
  return top;
}

void request_activation(Session& session, xcb_window_t window) {
  if (!session.alive()) return;
  xcb_connection_t* c = session.xcb();
  if (window_manager_running(session)) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = session.atoms().net_active_window;
    event.data.data32[0] = 2;  // the request comes from a pager or similar tool, not from an application
    event.data.data32[1] = XCB_CURRENT_TIME;
    event.data.data32[2] = 0;
    xcb_send_event(c, 0, session.root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
  } else {
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_map_window(c, window);
    xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
  }
  xcb_flush(c);
}

bool ping_client(Session& session, xcb_window_t window, std::uint32_t token, std::chrono::milliseconds limit,
                 std::stop_token stop) {
  if (!session.alive()) return false;
  const Atoms& atoms = session.atoms();
  auto protocols = property_or_none(session, ask_property(session, window, atoms.wm_protocols, XCB_ATOM_ATOM, 64));
  bool pingable = false;
  for (std::size_t k = 0; protocols && k < protocols->count32(); ++k) {
    if (protocols->card32(k) == atoms.net_wm_ping) pingable = true;
  }
  if (!pingable) return false;

  Display* display = session.display();
  // The answer goes to the root window; this connection listens there only while it waits.
  XSelectInput(display, session.root(), SubstructureNotifyMask);
  XEvent ping{};
  ping.xclient.type = ClientMessage;
  ping.xclient.window = window;
  ping.xclient.message_type = atoms.wm_protocols;
  ping.xclient.format = 32;
  ping.xclient.data.l[0] = static_cast<long>(atoms.net_wm_ping);
  ping.xclient.data.l[1] = static_cast<long>(token);
  ping.xclient.data.l[2] = static_cast<long>(window);
  XSendEvent(display, window, False, NoEventMask, &ping);
  XFlush(display);

  // The stop wakes the wait through a descriptor of its own, watched beside the display's.
  UniqueFd woken;
  std::optional<std::stop_callback<WakeOnStop>> wake;
  if (stop.stop_possible()) {
    woken.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (woken) wake.emplace(stop, WakeOnStop{woken.get()});
  }

  bool answered = false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!answered && session.alive() && !stop.stop_requested()) {
    while (!answered && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      session.handle_event(event);
      answered = event.type == ClientMessage && event.xclient.message_type == atoms.wm_protocols &&
                 static_cast<xcb_atom_t>(event.xclient.data.l[0]) == atoms.net_wm_ping &&
                 static_cast<std::uint32_t>(event.xclient.data.l[1]) == token;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (answered || left <= 0) break;
    // Without a descriptor of the stop's, the second entry is one poll passes over.
    pollfd readable[] = {{ConnectionNumber(display), POLLIN, 0}, {woken.get(), POLLIN, 0}};
    poll(readable, 2, static_cast<int>(left));
  }
  XSelectInput(display, session.root(), NoEventMask);
  XFlush(display);
  return answered;
}

bool holds_input_focus(Session& session, xcb_window_t window) {
  if (!session.alive()) return false;
  auto attributes_cookie = xcb_get_window_attributes(session.xcb(), window);
  auto focus_cookie = xcb_get_input_focus(session.xcb());
  Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(session.xcb(), attributes_cookie, nullptr));
  Reply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(session.xcb(), focus_cookie, nullptr));
  // Window managers may move the focus to a window they are still restoring; input waits until it shows.
  if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE || !focus) return false;
  xcb_window_t current = focus->focus;
  for (int level = 0; level < 32; ++level) {
    if (current == window) return true;
    if (current == XCB_WINDOW_NONE || current == XCB_INPUT_FOCUS_POINTER_ROOT || current == session.root()) {
      return false;
    }
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(session.xcb(), xcb_query_tree(session.xcb(), current), nullptr));
    if (!tree) return false;
    current = tree->parent;
  }
  return false;
}

bool frame_in_place(Session& session, xcb_window_t window) {
  if (!session.alive()) return false;
  const xcb_window_t frame = root_children_of(session, std::span<const xcb_window_t>(&window, 1))[0];
  if (frame == 0) return false;
  const WindowFacts facts = read_window_facts(session, std::span<const xcb_window_t>(&window, 1))[0];
  Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(session.xcb(), xcb_get_geometry(session.xcb(), frame), nullptr));
  if (!facts.rect || !geometry) return false;
  const std::int64_t border = geometry->border_width;
  return ScreenRect{geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border} ==
         *facts.rect;
}

std::optional<std::string> accessibility_bus_address(Session& session) {
  if (!session.alive()) return std::nullopt;
  auto property = property_or_none(
      session, ask_property(session, session.root(), session.atoms().at_spi_bus, XCB_ATOM_STRING, 1024));
  if (!property || property->format != 8) return std::nullopt;
  std::string address(up_to_nul(property->bytes));
  if (address.empty()) return std::nullopt;
  return address;
}

std::optional<ScreenRect> screen_rect(Session& session) {
  if (!session.alive()) return std::nullopt;
  Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(session.xcb(), xcb_get_geometry(session.xcb(), session.root()), nullptr));
  if (!geometry) return std::nullopt;
  return ScreenRect{0, 0, geometry->width, geometry->height};
}

}  // namespace qm::computer::x11
