/*
 * Routes one page call to its bound operation: it looks up the spec, reads the arguments, then
 * runs the operation now or on a detached thread and settles the reply through answer. A
 * std::exception thrown by an operation becomes the call's error text.
 */
#include "app/dispatch.hpp"

#include <exception>
#include <memory>

#include "common/threads.hpp"

namespace qm::app {
namespace {

void answer(Reply& reply, Answer&& result) {
  if (result) reply.resolve(std::move(*result).text());
  else reply.reject(Json(result.error()));
}

Answer run_guarded(const Operation& operation, CallContext& context, const Args& args) {
  try {
    return operation(context, args);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

bool dispatch_command(const CommandTable& table, CallContext context, Invocation invocation) {
  const CommandSpec* spec = find_command_spec(invocation.command);
  // A name that has a spec but no bound operation is treated like an unknown name: the result is
  // false and the reply is left untouched.
  const Operation* operation = spec ? table.find(spec->name) : nullptr;
  if (!operation) return false;

  // The refusals read nothing, so whatever the payload holds never changes their answer.
  auto args = read_arguments(invocation.payload, *spec);
  // Argument errors are answered on the calling thread, asynchronous commands included.
  if (!args) {
    invocation.reply->reject(Json(args.error()));
    return true;
  }

  if (spec->mode == RunMode::synchronous) {
    answer(*invocation.reply, run_guarded(*operation, context, *args));
    return true;
  }

  auto reply = invocation.reply;
  // The task holds its own copies of the operation, context and reply, so rebinding the table or
  // dropping the invocation does not affect it. The thread name drops the first five characters,
  // so "gate_microphone_probe" becomes "microphone_probe".
  auto started = spawn_detached(std::string(spec->name).substr(5), [operation = *operation, context,
                                                                     args = std::move(*args), reply]() mutable {
    answer(*reply, run_guarded(operation, context, args));
  });
  // If no thread starts, the task never runs, so the call is rejected here instead.
  if (!started) reply->reject(Json(started.error()));
  return true;
}

}  // namespace qm::app
