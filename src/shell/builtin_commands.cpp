/*
 * Answers the shell commands the shell handles itself. Each handle() checks call.name and returns
 * false, leaving the reply untouched, for a name it does not handle; otherwise it settles
 * call.reply once and returns true. Arguments are read only when the payload holds a JSON object,
 * and a missing or mistyped field becomes an error text naming the command. EventCommands collects
 * its outcome in one Result and settles the reply at the end: it registers or removes listeners in
 * the hub, and it hands emits to the poster.
 */
#include "shell/builtin_commands.hpp"

#include <variant>

#include "shell/app_handle.hpp"

namespace qm::shell {
namespace {

// A success resolves with the answer's JSON text; a failure rejects with the error text wrapped as
// a JSON string.
void settle(app::Reply& reply, const Result<OrderedJson>& answer) {
  if (answer) reply.resolve(json_text(*answer));
  else reply.reject(Json(answer.error()));
}

// For `listen` with why "`event` must be a non-empty string" this gives "invalid args for command
// `listen`: `event` must be a non-empty string".
std::string bad_args(const ShellCall& call, std::string_view why) {
  return "invalid args for command `" + std::string(call.command) + "`: " + std::string(why);
}

// Null when the payload holds no Json or holds a non-object, so every later member() lookup then
// finds nothing.
const Json* args_of(const ShellCall& call) {
  const Json* args = std::get_if<Json>(&call.payload);
  return args && args->is_object() ? args : nullptr;
}

// A null args and a missing key both give null, so callers check one case.
const Json* member(const Json* args, const char* key) {
  if (!args) return nullptr;
  auto it = args->find(key);
  return it == args->end() ? nullptr : &*it;
}

// An empty name is refused the same way as a missing or non-string one.
Result<std::string> event_name(const ShellCall& call, const Json* args) {
  const Json* event = member(args, "event");
  if (!event || !event->is_string() || event->get_ref<const std::string&>().empty())
    return fail(bad_args(call, "`event` must be a non-empty string"));
  return event->get<std::string>();
}

// A missing payload becomes the text "null", so an emitted event always carries a payload value.
std::string payload_text(const Json* args) {
  const Json* payload = member(args, "payload");
  return payload ? json_text(*payload) : "null";
}

}  // namespace

// The query takes no arguments. Each answer is a plain JSON string, either from the configuration
// or from the shell's version constant.
bool AppQueries::handle(AppHandle&, const ShellCall& call) {
  std::string value;
  if (call.name == "name") value = config_.product_name;
  else if (call.name == "version") value = config_.version;
  else if (call.name == "identifier") value = config_.identifier;
  else if (call.name == "shell_version") value = std::string(config::kShellVersion);
  else return false;
  call.reply->resolve(json_text(Json(value)));
  return true;
}

bool ResourceCommands::handle(AppHandle& app, const ShellCall& call) {
  if (call.name != "close") return false;
  const auto rid = resource_id_of(member(args_of(call), "rid"));
  if (!rid)
    call.reply->reject(Json(bad_args(call, "`rid` must be a resource id")));
  else if (!app.page_resources().close(call.view_id, *rid))
    call.reply->reject(Json("resource id " + std::to_string(*rid) + " is invalid"));
  else
    call.reply->resolve("null");
  // True even after a rejection, because the reply has been settled and no other handler should
  // answer it.
  return true;
}

bool EventCommands::handle(AppHandle&, const ShellCall& call) {
  const Json* args = args_of(call);
  // Starts as JSON null, so unlisten, emit and emit_to resolve with null when nothing fails; only
  // listen replaces it with a value.
  Result<OrderedJson> answer = OrderedJson(nullptr);

  // Resolves with the id the hub assigned. The page later passes it back as `eventId` to unlisten.
  if (call.name == "listen") {
    auto event = event_name(call, args);
    auto target = EventTarget::from_json(member(args, "target"));
    const Json* handler = member(args, "handler");
    if (!event) answer = fail(event.error());
    else if (!target) answer = fail(bad_args(call, target.error()));
    else if (!handler || !handler->is_number()) answer = fail(bad_args(call, "`handler` must be a number"));
    else
      answer = OrderedJson(hub_.listen(call.view_id, std::string(call.window_label), std::move(*event),
                                       std::move(*target), *handler));
  } else if (call.name == "unlisten") {
    auto event = event_name(call, args);
    const Json* id = member(args, "eventId");
    if (!event) answer = fail(event.error());
    else if (!id || !id->is_number_unsigned()) answer = fail(bad_args(call, "`eventId` must be a number"));
    else hub_.unlisten(call.view_id, id->get<std::uint64_t>());
  } else if (call.name == "emit") {
    auto event = event_name(call, args);
    if (!event) answer = fail(event.error());
    else post_(std::move(*event), payload_text(args), std::nullopt);
  } else if (call.name == "emit_to") {
    auto event = event_name(call, args);
    auto target = EventTarget::from_json(member(args, "target"));
    if (!event) answer = fail(event.error());
    else if (!target) answer = fail(bad_args(call, target.error()));
    else if (target->kind == EventTarget::Kind::any) post_(std::move(*event), payload_text(args), std::nullopt);
    else post_(std::move(*event), payload_text(args), std::move(target->label));
  } else {
    // Returns before settle, so an unknown name leaves the reply for another handler.
    return false;
  }
  settle(*call.reply, answer);
  return true;
}

}  // namespace qm::shell
