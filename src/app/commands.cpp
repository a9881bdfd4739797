/*
 * Turns a call's payload into the typed arguments each page command declares, producing error
 * texts the page receives as they stand, and holds the answer value and the name-to-operation
 * table the dispatcher consults. read_arguments walks a CommandSpec's arguments in order through
 * read_argument, so an operation finds each argument by its position in Args.
 */
#include "app/commands.hpp"

namespace qm::app {
namespace {

// For example: "invalid args `meetingId` for command `meetings_get`: invalid type: integer `7`,
// expected a string".
std::string args_error(std::string_view command, std::string_view key, const std::string& reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + reason;
}

// The wording of a JSON type mismatch: what was found, then what was expected.
std::string found_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + json_text(value) + "`";
    case Json::value_t::number_float: return "floating point `" + json_text(value) + "`";
    case Json::value_t::string: return "string " + json_text(value);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string type_mismatch(const Json& value, std::string_view expected) {
  return "invalid type: " + found_kind(value) + ", expected " + std::string(expected);
}

}  // namespace

// A bytes payload fails for every kind, optional ones included. A JSON payload that is not an
// object supplies no keys, so required text fails as missing and the optional kinds come back
// empty.
Result<ArgValue> read_argument(const Payload& payload, std::string_view command, const ArgSpec& spec) {
  if (std::holds_alternative<Bytes>(payload))
    return fail(args_error(command, spec.key,
                           "command " + std::string(command) + " expected a value for key " + std::string(spec.key) +
                               " but the IPC call used a bytes payload"));
  const Json& object = std::get<Json>(payload);
  const Json* value = nullptr;
  if (object.is_object()) {
    auto it = object.find(std::string(spec.key));
    if (it != object.end()) value = &*it;
  }
  switch (spec.kind) {
    // A key that is present but null does not count as missing here: it fails with "invalid type:
    // null, expected a string".
    case ArgKind::text:
      if (!value)
        return fail(args_error(command, spec.key,
                               "command " + std::string(command) + " missing required key " + std::string(spec.key)));
      if (!value->is_string()) return fail(args_error(command, spec.key, type_mismatch(*value, "a string")));
      return ArgValue(value->get<std::string>());
    case ArgKind::optional_text:
      // An absent key and a null value read the same way: as an empty optional.
      if (!value || value->is_null()) return ArgValue(std::optional<std::string>());
      if (!value->is_string()) return fail(args_error(command, spec.key, type_mismatch(*value, "a string")));
      return ArgValue(std::optional<std::string>(value->get<std::string>()));
    case ArgKind::optional_boolean:
      if (!value || value->is_null()) return ArgValue(std::optional<bool>());
      if (!value->is_boolean()) return fail(args_error(command, spec.key, type_mismatch(*value, "a boolean")));
      return ArgValue(std::optional<bool>(value->get<bool>()));
  }
  return fail("unreachable");
}

// A command with no arguments never enters the loop, so it succeeds with an empty list whatever
// the payload holds, bytes included.
Result<Args> read_arguments(const Payload& payload, const CommandSpec& spec) {
  Args args;
  args.reserve(spec.args().size());
  for (const auto& arg : spec.args()) {
    auto value = read_argument(payload, spec.name, arg);
    if (!value) return fail(std::move(value.error()));
    args.push_back(std::move(*value));
  }
  return args;
}

// Written text is moved out unchanged; a value is serialized only here.
std::string CommandValue::text() && {
  if (text_) return std::move(*text_);
  return json_text(value_);
}

OrderedJson CommandValue::json() const {
  if (text_) return OrderedJson::parse(*text_);
  return value_;
}

// Binding a name twice replaces the earlier operation in place. Lookup is a linear scan by exact
// name, and find returns null for a command that was never bound.
void CommandTable::bind(CommandName command, Operation operation) {
  const std::string_view name = command.text();
  for (auto& [bound, op] : operations_)
    if (bound == name) {
      op = std::move(operation);
      return;
    }
  operations_.emplace_back(std::string(name), std::move(operation));
}

const Operation* CommandTable::find(std::string_view name) const {
  for (const auto& [bound, op] : operations_)
    if (bound == name) return &op;
  return nullptr;
}

}  // namespace qm::app
