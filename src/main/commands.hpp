#pragma once
// The program's 27 page commands: their names, how their arguments are read, and how they run.
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json_text.hpp"
#include "common/result.hpp"
#include "main/invocation.hpp"

namespace qm::shell {
class AppHandle;
}

namespace qm::app {

struct AppState;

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

struct CallContext {
  shell::AppHandle& app;
  AppState& state;
};

using Answer = Result<OrderedJson>;  // the value (null for none) or the error text
using Operation = std::function<Answer(CallContext&, const Args&)>;

class CommandTable {
 public:
  void bind(std::string_view name, Operation operation);
  const Operation* find(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, Operation>> operations_;
};

}  // namespace qm::app
