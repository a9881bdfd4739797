/*
 * Talks AT-SPI over D-Bus through two connections. A GDBus connection to the accessibility bus
 * carries the single calls, and a private libdbus connection carries the Cache.GetItems bulk read.
 * Every GDBus call goes through Client::run, which sends a batch asynchronously on a per-thread
 * GLib context and waits for all its replies. run also remembers buses that timed out and skips
 * them for a while, and closes the connection when a reply reports it closed, so the next ready()
 * connects again. The reads build batches of Calls and decode the outcomes by position. The pid
 * cache, the hung list, the address and the GDBus connection are shared under mutex_, and the bulk
 * connection under bulk_mutex_.
 */
#include "gate/computer/linux/atspi/client.hpp"

#include <atspi/atspi-constants.h>
#include <dbus/dbus.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace qm::computer::atspi {
namespace {

using Clock = std::chrono::steady_clock;

// Well-known AT-SPI and bus-daemon names and paths. null_path is how a bridge writes "no object"
// in a reference; refs_from_array and ref_from_struct drop it.
const std::string registry_bus = "org.a11y.atspi.Registry";
const std::string root_path = "/org/a11y/atspi/accessible/root";
const std::string null_path = "/org/a11y/atspi/null";
const std::string daemon_bus = "org.freedesktop.DBus";
const std::string daemon_path = "/org/freedesktop/DBus";
constexpr const char* accessible_interface = "org.a11y.atspi.Accessible";
constexpr const char* component_interface = "org.a11y.atspi.Component";
constexpr const char* text_interface = "org.a11y.atspi.Text";
constexpr const char* collection_interface = "org.a11y.atspi.Collection";
constexpr const char* cache_interface = "org.a11y.atspi.Cache";
constexpr const char* registry_interface = "org.a11y.atspi.Registry";
const std::string registry_path = "/org/a11y/atspi/registry";
const std::string cache_path = "/org/a11y/atspi/cache";
// An event no toolkit sends: listening to it costs the applications nothing.
constexpr const char* wake_event = "window:restyle";
constexpr const char* properties_interface = "org.freedesktop.DBus.Properties";
constexpr const char* daemon_interface = "org.freedesktop.DBus";
// In milliseconds, for the connection attempt, GetAddress and the bulk connection's Hello.
constexpr int connect_timeout_ms = 3000;
// After a failed connection the next attempt waits this long, so a desktop without the service is not asked
// again at every element read.
constexpr auto reconnect_pause = std::chrono::seconds(2);

// Each calling thread gets a GLib context of its own in which its asynchronous calls complete; it is pushed as
// the thread's default only while a batch runs and iterated by nobody else.
struct ThreadContext {
  // Created on the thread's first call and released when the thread exits.
  GMainContext* context = g_main_context_new();
  ~ThreadContext() { g_main_context_unref(context); }
};

GMainContext* thread_context() {
  thread_local ThreadContext holder;
  return holder.context;
}

class ContextScope {
 public:
  // While pushed, asynchronous calls started on this thread deliver their callbacks into this
  // context and nowhere else.
  ContextScope() : context_(thread_context()) { g_main_context_push_thread_default(context_); }
  ~ContextScope() { g_main_context_pop_thread_default(context_); }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;
  GMainContext* context() const { return context_; }
  // Blocks in iterations of this context only; `done` must be made true by a callback dispatched
  // here, or the loop never returns.
  template <class Done>
  void iterate_until(Done done) {
    while (!done()) g_main_context_iteration(context_, TRUE);
  }

 private:
  GMainContext* context_;
};

// Filled in by the completion callback; `done` is what iterate_until waits on.
struct Connecting {
  GDBusConnection* connection = nullptr;
  GError* error = nullptr;
  bool done = false;
};

// Opens a private message-bus connection, giving up after the time-out.
GDBusConnection* connect_to(const std::string& address, AxFault& fault) {
  // The scope is pushed before the call starts, so its completion is dispatched into this thread's
  // context.
  ContextScope scope;
  GCancellable* cancellable = g_cancellable_new();
  Connecting state;
  g_dbus_connection_new_for_address(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<Connecting*>(data);
        s->connection = g_dbus_connection_new_for_address_finish(result, &s->error);
        s->done = true;
      },
      &state);
  // After connect_timeout_ms the timer cancels the attempt; the cancelled attempt still completes
  // with an error, which sets done.
  GSource* timer = g_timeout_source_new(connect_timeout_ms);
  g_source_set_callback(
      timer, [](gpointer c) { g_cancellable_cancel(static_cast<GCancellable*>(c)); return G_SOURCE_REMOVE; },
      cancellable, nullptr);
  // Attached to the same context, so it can fire only while iterate_until runs.
  g_source_attach(timer, scope.context());
  scope.iterate_until([&] { return state.done; });
  // Destroyed whether or not it fired, so it cannot cancel anything after this function returns.
  g_source_destroy(timer);
  g_source_unref(timer);
  g_object_unref(cancellable);
  if (!state.connection) {
    // The fault carries the GError's code, or 0 when there is no error.
    fault = AxFault{AxFault::Kind::failed, state.error ? static_cast<std::uint32_t>(state.error->code) : 0u};
    if (state.error) g_error_free(state.error);
    return nullptr;
  }
  // A bus that goes away must end the connection, never the program.
  g_dbus_connection_set_exit_on_close(state.connection, FALSE);
  return state.connection;
}

struct Answer {
  GVariant* reply = nullptr;
  GError* error = nullptr;
  bool done = false;
};

// The accessibility bus's address as the session bus's launcher gives it (and starts the bus if needed).
std::optional<std::string> address_from_session_bus(AxFault& fault) {
  GError* error = nullptr;
  // The session bus address, looked up synchronously.
  gchar* session_address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!session_address) {
    fault = AxFault{AxFault::Kind::failed, error ? static_cast<std::uint32_t>(error->code) : 0u};
    if (error) g_error_free(error);
    return std::nullopt;
  }
  // A connection made only for the GetAddress call; it is released right after the reply.
  GDBusConnection* session = connect_to(session_address, fault);
  g_free(session_address);
  if (!session) return std::nullopt;
  ContextScope scope;
  Answer answer;
  g_dbus_connection_call(
      session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
      G_DBUS_CALL_FLAGS_NONE, connect_timeout_ms, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* a = static_cast<Answer*>(data);
        a->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &a->error);
        a->done = true;
      },
      &answer);
  scope.iterate_until([&] { return answer.done; });
  g_object_unref(session);
  if (!answer.reply) {
    fault = AxFault{AxFault::Kind::failed, answer.error ? static_cast<std::uint32_t>(answer.error->code) : 0u};
    if (answer.error) g_error_free(answer.error);
    return std::nullopt;
  }
  const gchar* address = nullptr;
  g_variant_get(answer.reply, "(&s)", &address);
  // A null address becomes empty, and an empty address counts as none, leaving the caller's fault
  // as it was.
  std::string copy = address ? address : "";
  g_variant_unref(answer.reply);
  if (copy.empty()) return std::nullopt;
  return copy;
}

// References to the null path are dropped; the rest keep their order.
std::vector<ObjectRef> refs_from_array(GVariant* reply) {
  std::vector<ObjectRef> refs;
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(a(so))", &iter);
  const gchar* bus = nullptr;
  const gchar* path = nullptr;
  while (g_variant_iter_next(iter, "(&s&o)", &bus, &path)) {
    if (std::string_view(path) == null_path) continue;
    refs.push_back(ObjectRef{bus, path});
  }
  g_variant_iter_free(iter);
  return refs;
}

std::optional<ObjectRef> ref_from_struct(GVariant* reply) {
  const gchar* bus = nullptr;
  const gchar* path = nullptr;
  g_variant_get(reply, "((&s&o))", &bus, &path);
  // An empty bus name or the null path means no object.
  if (!bus || !path || std::string_view(path) == null_path || !*bus) return std::nullopt;
  return ObjectRef{bus, path};
}

// The state set is an array of 32-bit words: word 0 fills bits 0–31 and word 1 fills bits 32–63,
// and further words are ignored. For example, words {1, 4} give bits 0 and 34.
std::uint64_t states_from(GVariant* reply) {
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(au)", &iter);
  std::uint64_t states = 0;
  guint32 word = 0;
  int index = 0;
  while (g_variant_iter_next(iter, "u", &word)) {
    if (index < 2) states |= static_cast<std::uint64_t>(word) << (32 * index);
    ++index;
  }
  g_variant_iter_free(iter);
  return states;
}

// x, y, width and height, in the coordinate type the call asked for.
ScreenRect rect_from(GVariant* reply) {
  gint32 x = 0, y = 0, width = 0, height = 0;
  g_variant_get(reply, "((iiii))", &x, &y, &width, &height);
  return ScreenRect{x, y, width, height};
}

}  // namespace

// ---- Outcome ----

Client::Outcome::~Outcome() {
  // Each Outcome owns its reply and releases it once.
  if (reply) g_variant_unref(reply);
}

// The source loses its reply, so only one of the two outcomes releases it.
Client::Outcome::Outcome(Outcome&& other) noexcept
    : reply(std::exchange(other.reply, nullptr)), fault(other.fault), timed_out(other.timed_out),
      closed(other.closed), unknown_method(other.unknown_method) {}

// ---- Connection ----

Client::Client(AddressSource display_address) : display_address_(std::move(display_address)) {}

Client::~Client() {
  if (connection_) g_object_unref(connection_);
  if (bulk_connection_) {
    auto* bulk = static_cast<DBusConnection*>(bulk_connection_);
    dbus_connection_close(bulk);
    dbus_connection_unref(bulk);
  }
}

AxResult<void> Client::ready() {
  // The whole connection attempt runs under mutex_, so threads calling at the same time wait for a
  // single attempt.
  std::lock_guard lock(mutex_);
  if (connection_ && !g_dbus_connection_is_closed(connection_)) return {};
  if (connection_) {
    g_object_unref(connection_);
    connection_ = nullptr;
    // A new bus daemon hands out its names afresh, and its registry knows nothing of this client.
    pids_.clear();
    hung_until_.clear();
    listening_ = false;
  }
  // Within reconnect_pause after a failure, the same fault is returned without trying again.
  if (last_connect_fault_ && Clock::now() < next_connect_attempt_) return std::unexpected(*last_connect_fault_);

  AxFault fault{AxFault::Kind::failed, 0};
  std::optional<std::string> address;
  // The address comes from AT_SPI_BUS_ADDRESS if it is set and non-empty, then from the display
  // source, then from the session bus.
  if (const char* given = std::getenv("AT_SPI_BUS_ADDRESS"); given && *given) address = given;
  if (!address && display_address_) address = display_address_();
  if (!address) address = address_from_session_bus(fault);
  if (address) connection_ = connect_to(*address, fault);
  // Remembered for the bulk connection, which opens its own link to the same address.
  if (connection_) address_ = *address;
  if (!connection_) {
    last_connect_fault_ = fault;
    next_connect_attempt_ = Clock::now() + reconnect_pause;
    return std::unexpected(fault);
  }
  last_connect_fault_.reset();
  return {};
}

// Registers once per connection: ready() clears listening_ when it drops a closed connection, so
// the registration repeats on a new bus.
void Client::listen_for_caches() {
  {
    std::lock_guard lock(mutex_);
    if (listening_) return;
  }
  // The arguments are a floating GVariant, consumed by run whether the call is sent or skipped.
  std::vector<Call> calls{{&registry_bus, &registry_path, registry_interface, "RegisterEvent",
                           g_variant_new("(s)", wake_event), nullptr}};
  // Until the registry has taken it (it may not run yet), the next bulk read asks again.
  if (!run(calls)[0].reply) return;
  std::lock_guard lock(mutex_);
  listening_ = true;
}

// A new reference that the caller must release; null when there is no open connection.
GDBusConnection* Client::connection_ref() {
  std::lock_guard lock(mutex_);
  if (!connection_ || g_dbus_connection_is_closed(connection_)) return nullptr;
  return static_cast<GDBusConnection*>(g_object_ref(connection_));
}

// ---- Calls ----

namespace {

// Points into one Outcome and at the batch's shared counter. The vector is sized before any call
// starts, so these addresses do not move while replies arrive.
struct Pending {
  GVariant** reply;
  AxFault* fault;
  bool* timed_out;
  bool* closed;
  bool* unknown_method;
  std::size_t* remaining;
};

// Records the reply or, on failure, the error code and whether it was a time-out, a closed
// connection or an unknown method.
void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* error = nullptr;
  *pending->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!*pending->reply) {
    *pending->fault = AxFault{AxFault::Kind::failed, error ? static_cast<std::uint32_t>(error->code) : 0u};
    *pending->timed_out = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
    *pending->closed = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED);
    *pending->unknown_method = error && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    if (error) g_error_free(error);
  }
  // Counted down for every reply, success or failure, so the batch's wait ends once all have come
  // back.
  --*pending->remaining;
}

}  // namespace

std::vector<Client::Outcome> Client::run(std::vector<Call>& calls) {
  std::vector<Outcome> outcomes(calls.size());
  GDBusConnection* connection = connection_ref();
  // One attempt to connect when there is no open connection.
  if (!connection && ready()) connection = connection_ref();
  const auto now = Clock::now();
  // With no connection at all, every call is skipped.
  std::vector<bool> skip(calls.size(), connection == nullptr);
  if (connection) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < calls.size(); ++i) {
      auto hung = hung_until_.find(*calls[i].bus);
      // A bus that timed out within hung_memory is skipped rather than waited on again.
      if (hung != hung_until_.end() && now < hung->second) skip[i] = true;
    }
  }

  std::size_t remaining = 0;
  std::vector<Pending> pending(calls.size());
  {
    ContextScope scope;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      Call& call = calls[i];
      Outcome& out = outcomes[i];
      if (skip[i]) {
        // A skipped call's floating arguments are sunk and released here, since no call consumes
        // them.
        if (call.arguments) g_variant_unref(g_variant_ref_sink(call.arguments));
        // A skipped call fails with a time-out code when a connection exists (the bus is hung) and
        // with a closed code otherwise. Skipped calls are not recorded again below, so they never
        // extend the hung period.
        out.fault = AxFault{AxFault::Kind::failed, connection ? static_cast<std::uint32_t>(G_IO_ERROR_TIMED_OUT)
                                                              : static_cast<std::uint32_t>(G_IO_ERROR_CLOSED)};
        out.timed_out = connection != nullptr;
        continue;
      }
      pending[i] = Pending{&out.reply, &out.fault, &out.timed_out, &out.closed, &out.unknown_method, &remaining};
      ++remaining;
      // NO_AUTO_START keeps a call to a name that is not running from starting a service; each
      // call waits at most call_timeout_ms.
      g_dbus_connection_call(connection, call.bus->c_str(), call.path->c_str(), call.interface, call.method,
                             call.arguments, call.reply_type ? G_VARIANT_TYPE(call.reply_type) : nullptr,
                             G_DBUS_CALL_FLAGS_NO_AUTO_START,
                             call_timeout_ms, nullptr, on_reply, &pending[i]);
    }
    // Returns once every sent call has answered; the context is popped only after that.
    scope.iterate_until([&] { return remaining == 0; });
  }

  bool lost = false;
  {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (skip[i]) continue;
      // Each time-out marks its bus as hung from now for hung_memory.
      if (outcomes[i].timed_out) hung_until_[*calls[i].bus] = Clock::now() + hung_memory;
      if (outcomes[i].closed) lost = true;
    }
    // Closed only if it is still the connection this batch used; a connection replaced in the
    // meantime is left alone.
    if (lost && connection_ == connection && connection_) {
      // Dropped here; the next ready() connects again.
      g_dbus_connection_close(connection_, nullptr, nullptr, nullptr);
    }
  }
  // Releases the reference taken by connection_ref().
  if (connection) g_object_unref(connection);
  return outcomes;
}

// ---- Reads ----

AxResult<std::vector<ObjectRef>> Client::applications() {
  // The registry root's children are the applications on the bus.
  std::vector<Call> calls{{&registry_bus, &root_path, accessible_interface, "GetChildren", nullptr, "(a(so))"}};
  auto out = run(calls);
  if (!out[0].reply) return std::unexpected(out[0].fault);
  return refs_from_array(out[0].reply);
}

// Pids are cached per bus name until a reconnect clears them. Only unknown names are asked, and a
// failed answer is neither stored nor cached, so it is asked again next time.
std::vector<std::optional<std::uint32_t>> Client::processes_of(std::span<const std::string> buses) {
  std::vector<std::optional<std::uint32_t>> pids(buses.size());
  std::vector<Call> calls;
  std::vector<std::size_t> asked;
  {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < buses.size(); ++i) {
      auto known = pids_.find(buses[i]);
      if (known != pids_.end()) {
        pids[i] = known->second;
        continue;
      }
      calls.push_back(Call{&daemon_bus, &daemon_path, daemon_interface, "GetConnectionUnixProcessID",
                           g_variant_new("(s)", buses[i].c_str()), "(u)"});
      asked.push_back(i);
    }
  }
  if (calls.empty()) return pids;
  auto out = run(calls);
  std::lock_guard lock(mutex_);
  for (std::size_t k = 0; k < asked.size(); ++k) {
    if (!out[k].reply) continue;
    guint32 pid = 0;
    g_variant_get(out[k].reply, "(u)", &pid);
    pids[asked[k]] = pid;
    pids_[buses[asked[k]]] = pid;
  }
  return pids;
}

std::vector<AxResult<std::vector<ObjectRef>>> Client::children_of(std::span<const ObjectRef> objects) {
  std::vector<Call> calls;
  calls.reserve(objects.size());
  for (const ObjectRef& object : objects) {
    // One GetChildren call per object, all in one batch; answers keep the order of objects.
    calls.push_back(Call{&object.bus, &object.path, accessible_interface, "GetChildren", nullptr, "(a(so))"});
  }
  auto out = run(calls);
  std::vector<AxResult<std::vector<ObjectRef>>> children;
  children.reserve(objects.size());
  std::vector<std::size_t> by_index;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i].reply) {
      children.emplace_back(refs_from_array(out[i].reply));
    } else {
      children.emplace_back(std::unexpected(out[i].fault));
      // Only an unknown-method failure is retried the old way; any other fault stays in the
      // result.
      if (out[i].unknown_method) by_index.push_back(i);
    }
  }
  if (by_index.empty()) return children;

  // Bridges older than GetChildren list children one index at a time.
  std::vector<Call> counts;
  for (std::size_t i : by_index) {
    counts.push_back(Call{&objects[i].bus, &objects[i].path, properties_interface, "Get",
                          g_variant_new("(ss)", accessible_interface, "ChildCount"), "(v)"});
  }
  // ChildCount through Properties.Get; a value that is not int32 counts as 0.
  auto counted = run(counts);
  std::vector<Call> each;
  std::vector<std::size_t> owner;
  for (std::size_t k = 0; k < by_index.size(); ++k) {
    if (!counted[k].reply) continue;
    GVariant* inner = nullptr;
    g_variant_get(counted[k].reply, "(v)", &inner);
    gint32 count = 0;
    if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_INT32)) count = g_variant_get_int32(inner);
    if (inner) g_variant_unref(inner);
    const ObjectRef& object = objects[by_index[k]];
    for (gint32 index = 0; index < count; ++index) {
      each.push_back(Call{&object.bus, &object.path, accessible_interface, "GetChildAtIndex",
                          g_variant_new("(i)", index), "((so))"});
      owner.push_back(by_index[k]);
    }
    // A failed count keeps the original fault; a successful one gives a list, which is empty when
    // the count is 0.
    children[by_index[k]] = std::vector<ObjectRef>();
  }
  auto listed = run(each);
  for (std::size_t n = 0; n < listed.size(); ++n) {
    // A failed GetChildAtIndex or a null reference is left out, so a list can be shorter than its
    // count.
    if (!listed[n].reply || !children[owner[n]]) continue;
    if (auto child = ref_from_struct(listed[n].reply)) children[owner[n]]->push_back(std::move(*child));
  }
  return children;
}

std::vector<NodeFacts> Client::facts_of(std::span<const ObjectRef> objects, bool with_extents) {
  // Three or four calls per object in one batch; object i's answers start at i * per_object. For
  // example, with extents, object 2's GetExtents answer is outcome 2 * 4 + 3 = 11.
  const std::size_t per_object = with_extents ? 4 : 3;
  std::vector<Call> calls;
  calls.reserve(objects.size() * per_object);
  for (const ObjectRef& object : objects) {
    calls.push_back(Call{&object.bus, &object.path, accessible_interface, "GetRole", nullptr, "(u)"});
    calls.push_back(Call{&object.bus, &object.path, accessible_interface, "GetState", nullptr, "(au)"});
    calls.push_back(Call{&object.bus, &object.path, properties_interface, "GetAll",
                         g_variant_new("(s)", accessible_interface), "(a{sv})"});
    if (with_extents) {
      calls.push_back(Call{&object.bus, &object.path, component_interface, "GetExtents",
                           g_variant_new("(u)", static_cast<guint32>(ATSPI_COORD_TYPE_SCREEN)), "((iiii))"});
    }
  }
  auto out = run(calls);
  std::vector<NodeFacts> facts(objects.size());
  for (std::size_t i = 0; i < objects.size(); ++i) {
    NodeFacts& f = facts[i];
    Outcome& role = out[i * per_object];
    Outcome& state = out[i * per_object + 1];
    Outcome& all = out[i * per_object + 2];
    if (role.reply) {
      guint32 value = 0;
      g_variant_get(role.reply, "(u)", &value);
      f.role = value;
    } else {
      f.role = std::unexpected(role.fault);
    }
    if (state.reply) {
      f.states = states_from(state.reply);
    } else {
      f.states = std::unexpected(state.fault);
    }
    if (all.reply) {
      // The GetAll dictionary; a missing key leaves its field unset.
      GVariant* dictionary = g_variant_get_child_value(all.reply, 0);
      const gchar* text = nullptr;
      if (g_variant_lookup(dictionary, "Name", "&s", &text)) f.name = text;
      if (g_variant_lookup(dictionary, "Description", "&s", &text)) f.description = text;
      gint32 count = 0;
      // The child count is set only when the property is present as an int32.
      if (g_variant_lookup(dictionary, "ChildCount", "i", &count)) f.child_count = count;
      g_variant_unref(dictionary);
    }
    if (!with_extents) continue;
    if (Outcome& extents = out[i * per_object + 3]; extents.reply) {
      f.extents = rect_from(extents.reply);
    } else {
      f.extents = std::unexpected(extents.fault);
    }
  }
  return facts;
}

namespace {

// One libdbus message, let go when the last holder goes.
std::shared_ptr<void> hold_message(DBusMessage* message) {
  // Shared so that the string_views in CachedObjects, which point into the message, stay valid as
  // long as any copy of cached.reply is held.
  return std::shared_ptr<void>(message, [](void* m) { dbus_message_unref(static_cast<DBusMessage*>(m)); });
}

// A null string becomes an empty view; a non-empty view points into the message.
std::string_view basic_text(DBusMessageIter* iter) {
  const char* text = nullptr;
  dbus_message_iter_get_basic(iter, &text);
  return text ? std::string_view(text) : std::string_view();
}

// An object reference (so) at the iterator, which moves on past it.
std::pair<std::string_view, std::string_view> reference_at(DBusMessageIter* iter) {
  DBusMessageIter fields;
  dbus_message_iter_recurse(iter, &fields);
  const std::string_view bus = basic_text(&fields);
  dbus_message_iter_next(&fields);
  const std::string_view path = basic_text(&fields);
  dbus_message_iter_next(iter);
  return {bus, path};
}

// Reads the basic value at the iterator, then moves the iterator on to the next field.
template <class T>
T basic_at(DBusMessageIter* iter) {
  T value{};
  dbus_message_iter_get_basic(iter, &value);
  dbus_message_iter_next(iter);
  return value;
}

}  // namespace

AxResult<std::optional<CachedObjects>> Client::cached_objects(const std::string& bus) {
  // Current bridges send each object's index in its parent and its child count; older ones (and Qt) list the
  // children instead. Any other answer counts as no bulk read, and so does a bulk read that cannot be made at all:
  // the objects are then asked one by one, over the connection that tells whether the bus itself went away.
  constexpr const char* indexed = "a((so)(so)(so)iiassusau)";
  constexpr const char* listed = "a((so)(so)(so)a(so)assusau)";
  // Every failure in this function gives none rather than an error, so the caller always falls
  // back to asking object by object.
  const AxResult<std::optional<CachedObjects>> none = std::optional<CachedObjects>();
  // Makes sure of the cache listening before the read.
  listen_for_caches();
  std::string address;
  {
    std::lock_guard lock(mutex_);
    // An application remembered as hung is not waited on here either.
    if (auto hung = hung_until_.find(bus); hung != hung_until_.end() && Clock::now() < hung->second) return none;
    address = address_;
  }
  // Without an address (no connection has ever been made) there is no bulk read.
  if (address.empty()) return none;
  std::lock_guard bulk_lock(bulk_mutex_);
  auto* connection = static_cast<DBusConnection*>(bulk_connection_);
  // A bulk connection to an older address, or one that has disconnected, is dropped and opened
  // again below.
  if (connection && (bulk_address_ != address || !dbus_connection_get_is_connected(connection))) {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    connection = nullptr;
    bulk_connection_ = nullptr;
  }
  DBusError error;
  dbus_error_init(&error);
  if (!connection) {
    // Threading support for libdbus is set up once per process, on first use.
    static const bool threads = dbus_threads_init_default();
    if (!threads) return none;
    // A private connection, so closing it affects only this client.
    connection = dbus_connection_open_private(address.c_str(), &error);
    if (!connection) {
      dbus_error_free(&error);
      return none;
    }
    // A lost bus must end this connection, not the program.
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    // The bus's greeting, within the connection time-out (dbus_bus_register would wait up to 25 seconds).
    DBusMessage* hello = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello");
    DBusMessage* welcome =
        hello ? dbus_connection_send_with_reply_and_block(connection, hello, connect_timeout_ms, &error) : nullptr;
    if (hello) dbus_message_unref(hello);
    dbus_error_free(&error);
    if (!welcome) {
      dbus_connection_close(connection);
      dbus_connection_unref(connection);
      return none;
    }
    dbus_message_unref(welcome);
    bulk_connection_ = connection;
    bulk_address_ = address;
  }

  // GetItems on the application's cache object, addressed by the application's bus name.
  DBusMessage* call = dbus_message_new_method_call(bus.c_str(), cache_path.c_str(), cache_interface, "GetItems");
  if (!call) return none;
  dbus_message_set_auto_start(call, FALSE);
  // Blocks for at most bulk_timeout_ms with bulk_mutex_ held, so only one bulk read runs at a
  // time.
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, call, bulk_timeout_ms, &error);
  dbus_message_unref(call);
  if (!reply) {
    dbus_error_free(&error);
    // The application's refusal or silence means no bulk read; so does a lost connection, opened again next time.
    return none;
  }
  std::shared_ptr<void> held = hold_message(reply);
  const char* signature = dbus_message_get_signature(reply);
  // Only an exact match with one of the two signatures selects a decoding; any other reply is
  // none.
  const bool by_index = signature && std::strcmp(signature, indexed) == 0;
  if (!by_index && !(signature && std::strcmp(signature, listed) == 0)) return none;

  CachedObjects cached;
  cached.bus = bus;
  // The message is kept with the objects, because the names and paths below are views into it.
  cached.reply = held;
  DBusMessageIter top;
  DBusMessageIter items;
  dbus_message_iter_init(reply, &top);
  dbus_message_iter_recurse(&top, &items);
  // One struct per object, read field by field in signature order.
  for (; dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&items)) {
    DBusMessageIter item;
    dbus_message_iter_recurse(&items, &item);
    // The object's own reference comes first; reference_at moves `item` past it.
    const auto [self_bus, self_path] = reference_at(&item);
    // Objects another application answers for are read from that application.
    if (self_bus != bus) continue;
    CachedObject object;
    dbus_message_iter_next(&item);  // the application
    // The parent's reference, which the snapshot uses to group children.
    std::tie(object.parent_bus, object.parent_path) = reference_at(&item);
    if (by_index) {
      // The index in the parent comes before the child count.
      object.index_in_parent = basic_at<dbus_int32_t>(&item);
      object.child_count = basic_at<dbus_int32_t>(&item);
    } else {
      std::vector<ObjectRef> children;
      DBusMessageIter listed_children;
      dbus_message_iter_recurse(&item, &listed_children);
      // reference_at moves the inner iterator on each time. Empty or null children are dropped, so
      // child_count counts only the children kept.
      while (dbus_message_iter_get_arg_type(&listed_children) == DBUS_TYPE_STRUCT) {
        const auto [child_bus, child_path] = reference_at(&listed_children);
        if (!child_bus.empty() && child_path != null_path) {
          children.push_back(ObjectRef{std::string(child_bus), std::string(child_path)});
        }
      }
      dbus_message_iter_next(&item);
      object.child_count = static_cast<std::int32_t>(children.size());
      object.children = std::move(children);
    }
    dbus_message_iter_next(&item);  // the interfaces, which a walk has no use for
    // The name is a view into the message; the role follows it, and then the description.
    object.name = basic_text(&item);
    dbus_message_iter_next(&item);
    object.role = basic_at<dbus_uint32_t>(&item);
    object.description = basic_text(&item);
    dbus_message_iter_next(&item);
    DBusMessageIter words;
    dbus_message_iter_recurse(&item, &words);
    const dbus_uint32_t* data = nullptr;
    int count = 0;
    dbus_message_iter_get_fixed_array(&words, &data, &count);
    // The same two-word packing as states_from: the first word fills the low 32 bits.
    for (int k = 0; k < count && k < 2; ++k) object.states |= static_cast<std::uint64_t>(data[k]) << (32 * k);
    // When a path repeats, the first object with that path is kept.
    cached.objects.emplace(self_path, std::move(object));
  }
  return AxResult<std::optional<CachedObjects>>(std::optional<CachedObjects>(std::move(cached)));
}

std::pair<AxResult<std::uint32_t>, AxResult<std::uint64_t>> Client::role_and_states(const ObjectRef& object) {
  // GetRole and GetState go out together in one batch.
  std::vector<Call> calls{
      {&object.bus, &object.path, accessible_interface, "GetRole", nullptr, "(u)"},
      {&object.bus, &object.path, accessible_interface, "GetState", nullptr, "(au)"},
  };
  auto out = run(calls);
  // Preset to the call's fault, so a missing reply leaves an error.
  AxResult<std::uint32_t> role = std::unexpected(out[0].fault);
  if (out[0].reply) {
    guint32 value = 0;
    g_variant_get(out[0].reply, "(u)", &value);
    role = value;
  }
  AxResult<std::uint64_t> states = std::unexpected(out[1].fault);
  if (out[1].reply) states = states_from(out[1].reply);
  return {role, states};
}

AxResult<std::uint32_t> Client::role(const ObjectRef& object) {
  std::vector<Call> calls{{&object.bus, &object.path, accessible_interface, "GetRole", nullptr, "(u)"}};
  auto out = run(calls);
  if (!out[0].reply) return std::unexpected(out[0].fault);
  guint32 value = 0;
  g_variant_get(out[0].reply, "(u)", &value);
  return value;
}

AxResult<std::uint64_t> Client::states(const ObjectRef& object) {
  std::vector<Call> calls{{&object.bus, &object.path, accessible_interface, "GetState", nullptr, "(au)"}};
  auto out = run(calls);
  if (!out[0].reply) return std::unexpected(out[0].fault);
  return states_from(out[0].reply);
}

AxResult<ScreenRect> Client::extents(const ObjectRef& object) {
  // A batch of one.
  return std::move(extents_of(std::span<const ObjectRef>(&object, 1))[0]);
}

std::vector<AxResult<ScreenRect>> Client::extents_of(std::span<const ObjectRef> objects) {
  std::vector<Call> calls;
  calls.reserve(objects.size());
  for (const ObjectRef& object : objects) {
    // Screen coordinates, so the results compare with X window frames.
    calls.push_back(Call{&object.bus, &object.path, component_interface, "GetExtents",
                         g_variant_new("(u)", static_cast<guint32>(ATSPI_COORD_TYPE_SCREEN)), "((iiii))"});
  }
  auto out = run(calls);
  std::vector<AxResult<ScreenRect>> rects;
  rects.reserve(objects.size());
  for (Outcome& outcome : out) {
    if (outcome.reply) {
      rects.emplace_back(rect_from(outcome.reply));
    } else {
      rects.emplace_back(std::unexpected(outcome.fault));
    }
  }
  return rects;
}

namespace {

// A property that is not a string gives none.
std::optional<std::string> string_property(GVariant* reply) {
  GVariant* inner = nullptr;
  g_variant_get(reply, "(v)", &inner);
  std::optional<std::string> text;
  if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING)) text = g_variant_get_string(inner, nullptr);
  if (inner) g_variant_unref(inner);
  return text;
}

}  // namespace

std::optional<std::string> Client::name(const ObjectRef& object) {
  std::vector<Call> calls{{&object.bus, &object.path, properties_interface, "Get",
                           g_variant_new("(ss)", accessible_interface, "Name"), "(v)"}};
  auto out = run(calls);
  // A failed call gives none, the same as an object without a name.
  if (!out[0].reply) return std::nullopt;
  return string_property(out[0].reply);
}

std::optional<std::string> Client::description(const ObjectRef& object) {
  std::vector<Call> calls{{&object.bus, &object.path, properties_interface, "Get",
                           g_variant_new("(ss)", accessible_interface, "Description"), "(v)"}};
  auto out = run(calls);
  if (!out[0].reply) return std::nullopt;
  return string_property(out[0].reply);
}

// Two calls in sequence: the character count first, then the text up to min(count, text_limit)
// characters.
std::optional<std::string> Client::text(const ObjectRef& object) {
  std::vector<Call> count_call{{&object.bus, &object.path, properties_interface, "Get",
                                g_variant_new("(ss)", text_interface, "CharacterCount"), "(v)"}};
  auto counted = run(count_call);
  if (!counted[0].reply) return std::nullopt;
  GVariant* inner = nullptr;
  g_variant_get(counted[0].reply, "(v)", &inner);
  gint32 count = 0;
  if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_INT32)) count = g_variant_get_int32(inner);
  if (inner) g_variant_unref(inner);
  // A count of zero, a negative count, or a count that is not an int32 gives an empty string
  // without a second call.
  if (count <= 0) return std::string();
  std::vector<Call> text_call{{&object.bus, &object.path, text_interface, "GetText",
                               g_variant_new("(ii)", 0, std::min(count, text_limit)), "(s)"}};
  auto out = run(text_call);
  // A count that arrives but a GetText call that fails gives none.
  if (!out[0].reply) return std::nullopt;
  const gchar* text = nullptr;
  g_variant_get(out[0].reply, "(&s)", &text);
  return std::string(text ? text : "");
}

AxResult<std::optional<ObjectRef>> Client::child_at_point(const ObjectRef& object, std::int32_t x, std::int32_t y) {
  // Hit test in screen coordinates; a null reference in the reply gives none.
  std::vector<Call> calls{{&object.bus, &object.path, component_interface, "GetAccessibleAtPoint",
                           g_variant_new("(iiu)", x, y, static_cast<guint32>(ATSPI_COORD_TYPE_SCREEN)), "((so))"}};
  auto out = run(calls);
  if (!out[0].reply) return std::unexpected(out[0].fault);
  return ref_from_struct(out[0].reply);
}

bool Client::grab_focus(const ObjectRef& object) {
  std::vector<Call> calls{{&object.bus, &object.path, component_interface, "GrabFocus", nullptr, "(b)"}};
  auto out = run(calls);
  // A failed call counts as refused; otherwise the application's own boolean is returned.
  if (!out[0].reply) return false;
  gboolean granted = FALSE;
  g_variant_get(out[0].reply, "(b)", &granted);
  return granted;
}

AxResult<std::optional<ObjectRef>> Client::focused_descendant(const ObjectRef& object) {
  // A match rule: every state in the set (only "focused"), any attributes, roles and interfaces.
  GVariantBuilder states;
  g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
  g_variant_builder_add(&states, "i", static_cast<gint32>(1u << ATSPI_STATE_FOCUSED));
  g_variant_builder_add(&states, "i", 0);
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  GVariantBuilder roles;
  g_variant_builder_init(&roles, G_VARIANT_TYPE("ai"));
  GVariantBuilder interfaces;
  g_variant_builder_init(&interfaces, G_VARIANT_TYPE("as"));
  // Match-all for the state set, attributes, roles and interfaces, not inverted; canonical order,
  // at most one result, traversing descendants. The builders are consumed into the floating
  // arguments, which run() consumes in turn.
  GVariant* arguments = g_variant_new(
      "((aiia{ss}iaiiasib)uib)", &states, static_cast<gint32>(ATSPI_Collection_MATCH_ALL), &attributes,
      static_cast<gint32>(ATSPI_Collection_MATCH_ALL), &roles, static_cast<gint32>(ATSPI_Collection_MATCH_ALL),
      &interfaces, static_cast<gint32>(ATSPI_Collection_MATCH_ALL), FALSE,
      static_cast<guint32>(ATSPI_Collection_SORT_ORDER_CANONICAL), 1, TRUE);
  std::vector<Call> calls{{&object.bus, &object.path, collection_interface, "GetMatches", arguments, "(a(so))"}};
  auto out = run(calls);
  if (!out[0].reply) return std::unexpected(out[0].fault);
  auto found = refs_from_array(out[0].reply);
  // No match is a successful empty answer, not an error.
  if (found.empty()) return std::optional<ObjectRef>();
  return std::optional<ObjectRef>(found.front());
}

}  // namespace qm::computer::atspi
