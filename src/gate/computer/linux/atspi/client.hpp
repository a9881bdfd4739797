#pragma once
// The AT-SPI protocol spoken directly over a private D-Bus connection to the accessibility bus.
//
// libatspi cannot serve here: it keeps process-wide caches and binds its connections to the process's default
// GLib main context, which the program's GTK main thread runs, so its state would be touched by two threads at
// once. This client shares nothing with GTK, may be called from any thread (GDBus connections are thread-safe),
// gives every call its own time-out, remembers for a while an application that let a call time out so the rest of
// a walk fails fast instead of waiting on it again, and sends the reads of many objects before awaiting the first
// answer.
#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gate/computer/platform.hpp"

namespace qm::computer::atspi {

// One accessible object: the bus name of its application and its object path.
struct ObjectRef {
  std::string bus;
  std::string path;
  bool operator==(const ObjectRef&) const = default;
};

// One accessible object as an application's bulk read (its cache of accessible objects) gives it. Its texts,
// role, states and counts are the application's answers at the time of the read; the texts point into the reply.
struct CachedObject {
  std::string_view parent_bus;
  std::string_view parent_path;
  std::int32_t index_in_parent = -1;        // -1: not told
  std::int32_t child_count = -1;            // -1: the application does not vouch for its children here
  std::optional<std::vector<ObjectRef>> children;  // listed by older bridges instead of index and count
  std::uint32_t role = 0;
  std::uint64_t states = 0;
  std::string_view name;
  std::string_view description;
};

// The objects of one application's bulk read, by object path.
struct CachedObjects {
  std::string bus;
  std::shared_ptr<void> reply;              // holds the texts
  std::unordered_map<std::string_view, CachedObject> objects;
};

// What a walk reads of every object, asked for all at once.
struct NodeFacts {
  AxResult<std::uint32_t> role = std::unexpected(AxFault{});
  AxResult<std::uint64_t> states = std::unexpected(AxFault{});
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::int32_t> child_count;
  AxResult<ScreenRect> extents = std::unexpected(AxFault{});
};

class Client {
 public:
  // `display_address` gives the bus address the X display publishes, if any.
  using AddressSource = std::function<std::optional<std::string>()>;
  explicit Client(AddressSource display_address);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Connects on first use, and again after the bus went away; the fault carries the error code.
  AxResult<void> ready();

  // The applications registered on the bus (their root objects).
  AxResult<std::vector<ObjectRef>> applications();
  // The process behind each bus name; names are never reused while the bus lives, so answers are kept.
  std::vector<std::optional<std::uint32_t>> processes_of(std::span<const std::string> buses);
  std::vector<AxResult<std::vector<ObjectRef>>> children_of(std::span<const ObjectRef> objects);
  // Role, states, name, description and child count, and the screen extents when asked for.
  std::vector<NodeFacts> facts_of(std::span<const ObjectRef> objects, bool with_extents);
  // Every accessible object the application keeps in its cache, in one call; none when it offers no such read.
  AxResult<std::optional<CachedObjects>> cached_objects(const std::string& bus);

  AxResult<std::uint32_t> role(const ObjectRef& object);
  // Role and states in one round trip.
  std::pair<AxResult<std::uint32_t>, AxResult<std::uint64_t>> role_and_states(const ObjectRef& object);
  AxResult<std::uint64_t> states(const ObjectRef& object);
  AxResult<ScreenRect> extents(const ObjectRef& object);
  std::vector<AxResult<ScreenRect>> extents_of(std::span<const ObjectRef> objects);
  std::optional<std::string> name(const ObjectRef& object);
  std::optional<std::string> description(const ObjectRef& object);
  // The object's text, at most `text_limit` characters of it.
  std::optional<std::string> text(const ObjectRef& object);
  // The child of the object under a screen point; none when no child is there.
  AxResult<std::optional<ObjectRef>> child_at_point(const ObjectRef& object, std::int32_t x, std::int32_t y);
  bool grab_focus(const ObjectRef& object);
  // The first descendant in the focused state, asked of the application in one call.
  AxResult<std::optional<ObjectRef>> focused_descendant(const ObjectRef& object);

  static constexpr int call_timeout_ms = 1000;
  // A bulk read answers for thousands of objects at once, so it may take longer; when it does not come in time
  // the objects are asked one by one, and only their own time-outs count the application as hung.
  static constexpr int bulk_timeout_ms = 3000;
  static constexpr std::chrono::seconds hung_memory{5};
  static constexpr std::int32_t text_limit = 100000;

 private:
  struct Call {
    const std::string* bus;
    const std::string* path;
    const char* interface;
    const char* method;
    GVariant* arguments;   // floating, consumed by the call; null for none
    const char* reply_type;  // null: any reply, checked by the caller
  };
  struct Outcome {
    GVariant* reply = nullptr;  // owned
    AxFault fault;
    bool timed_out = false;
    bool closed = false;
    bool unknown_method = false;  // the object does not implement the call
    ~Outcome();
    Outcome() = default;
    Outcome(Outcome&& other) noexcept;
    Outcome& operator=(Outcome&&) = delete;
  };

  std::vector<Outcome> run(std::vector<Call>& calls);
  GDBusConnection* connection_ref();
  // Tells the registry, once per connection, that this client listens (to an event no toolkit sends): an
  // application's bridge keeps the cache that serves bulk reads only while some client listens.
  void listen_for_caches();
  void ask_for_caches();
  void forget_connection(GDBusConnection* broken);

  AddressSource display_address_;
  std::mutex mutex_;
  GDBusConnection* connection_ = nullptr;
  std::string address_;                       // of connection_
  // A second connection to the same bus, through libdbus, for bulk reads only: GDBus turns every reply into a
  // tree of values before handing it over, which for a bulk read of thousands of objects takes longer than the
  // round trip itself, while libdbus checks the reply in one pass and lets it be read in place. Used by one bulk
  // read at a time.
  std::mutex bulk_mutex_;
  void* bulk_connection_ = nullptr;           // DBusConnection, kept out of this header
  std::string bulk_address_;
  std::optional<AxFault> last_connect_fault_;
  bool listening_ = false;
  std::chrono::steady_clock::time_point next_connect_attempt_{};
  std::map<std::string, std::uint32_t> pids_;
  std::map<std::string, std::chrono::steady_clock::time_point> hung_until_;
};

}  // namespace qm::computer::atspi
