#pragma once
// The program's 27 page commands: their names, how their arguments are read, and the table each subsystem binds
// its operations into. Below the shell and every subsystem; it includes none of them.
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/event_sink.hpp"
#include "app/global_shortcuts.hpp"
#include "app/invocation.hpp"
#include "app/window_host.hpp"
#include "common/json_text.hpp"
#include "common/result.hpp"

namespace qm::app {

enum class ArgKind { text, optional_text, optional_boolean };
enum class RunMode { synchronous, asynchronous };

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

struct CommandSpec {
  std::string_view name;
  RunMode mode;
  std::vector<ArgSpec> args;  // page arguments in reading order
};

// All 27 commands, whether or not their operation is built into this program.
std::span<const CommandSpec> command_specs();
const CommandSpec* find_command_spec(std::string_view name);

using ArgValue = std::variant<std::string, std::optional<std::string>, std::optional<bool>>;
using Args = std::vector<ArgValue>;

// Reads one argument from the payload; the error is the full text the page receives.
Result<ArgValue> read_argument(const Payload& payload, std::string_view command, const ArgSpec& spec);
// Reads all arguments in order; the first failing one ends the reading.
Result<Args> read_arguments(const Payload& payload, const CommandSpec& spec);

// What an operation may use of the program around it: the faces the shell implements, never the shell itself. What
// a subsystem keeps for its commands (the meetings library, say) is bound into its operations instead.
struct CallContext {
  EventSink& events;
  WindowHost& windows;
  GlobalShortcuts& shortcuts;
};

// What an operation answers: a JSON value, or JSON text it wrote itself (large lists are written straight from
// their rows instead of being built as a value and written again).
class CommandValue {
 public:
  CommandValue(OrderedJson value) : value_(std::move(value)) {}
  // The text must be one complete JSON value; the operation that writes it answers for that.
  static CommandValue written(std::string json_text) {
    CommandValue value;
    value.text_ = std::move(json_text);
    return value;
  }

  // The JSON text the page receives.
  std::string text() &&;
  // The value itself (written text is read back), for callers that look inside.
  OrderedJson json() const;

 private:
  CommandValue() = default;
  OrderedJson value_;
  std::optional<std::string> text_;
};

using Answer = Result<CommandValue>;  // the value (null for none) or the error text
using Operation = std::function<Answer(CallContext&, const Args&)>;

class CommandTable {
 public:
  void bind(std::string_view name, Operation operation);
  const Operation* find(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, Operation>> operations_;
};

}  // namespace qm::app
