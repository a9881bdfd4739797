/*
 * Turns a page invocation into an answer. The name is looked up among the command specs and in the
 * given table, the arguments are read by the spec, and the operation runs either on the calling
 * thread or on a detached thread. Its value or error goes back through the invocation's reply.
 */
#include "main/dispatcher.hpp"

#include <exception>
#include <memory>

#include "common/threads.hpp"
#include "gate/computer/channel/generation.hpp"
#include "gate/probes/catalog.hpp"

namespace qm::app {
namespace {

void answer(Reply& reply, Answer&& result) {
  if (result) reply.resolve(json_text(*result));
  else reply.reject(Json(result.error()));
}

// Only std::exception and its subclasses are caught, and e.what() becomes the rejection text.
Answer run_guarded(const Operation& operation, CallContext& context, const Args& args) {
  try {
    return operation(context, args);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

CommandTable dispatcher_commands() {
  CommandTable table;
  table.bind("computer_channel_stop", [](CallContext&, const Args&) -> Answer {
    computer::next_channel_generation();
    return OrderedJson(nullptr);
  });
  for (auto name : {"computer_browser_register", "computer_browser_bridge_start", "computer_browser_bridge_stop"})
    table.bind(name, [](CallContext&, const Args&) -> Answer { return fail(std::string(kBrowserBridgeRefusal)); });
  table.bind("gate_probe_catalog", [](CallContext&, const Args&) -> Answer {
    OrderedJson entries = OrderedJson::array();
    for (auto kind : probes::kProbeKinds) entries.push_back(probes::to_json(probes::probe_catalog_entry(kind)));
    return entries;
  });
  return table;
}

bool dispatch_command(const CommandTable& table, shell::AppHandle& app, AppState& state, Invocation invocation) {
  const CommandSpec* spec = find_command_spec(invocation.command);
  // A name needs both a spec and a bound operation; if either is missing, the invocation is left
  // unanswered.
  const Operation* operation = spec ? table.find(spec->name) : nullptr;
  if (!operation) return false;

  // The refusals read nothing, so whatever the payload holds never changes their answer.
  auto args = read_arguments(invocation.payload, *spec);
  if (!args) {
    invocation.reply->reject(Json(args.error()));
    return true;
  }

  if (spec->mode == RunMode::synchronous) {
    CallContext context{app, state};
    answer(*invocation.reply, run_guarded(*operation, context, *args));
    return true;
  }

  auto reply = invocation.reply;
  // The thread is named after the command minus its first five characters, so "gate_probe_catalog"
  // would give "probe_catalog". The task keeps its own operation and arguments, but app and state
  // are taken by reference and must outlive it.
  auto started = spawn_detached(std::string(spec->name).substr(5), [operation = *operation, &app, &state,
                                                                     args = std::move(*args), reply] {
    CallContext context{app, state};
    answer(*reply, run_guarded(operation, context, args));
  });
  // If the thread cannot start, the reply is rejected with that error, so the page still gets an
  // answer.
  if (!started) reply->reject(Json(started.error()));
  return true;
}

}  // namespace qm::app
