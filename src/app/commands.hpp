#pragma once
// The program's 27 page commands: their names, how their arguments are read, and the table each subsystem binds
// its operations into. Below the shell and every subsystem; it includes none of them.
#include <algorithm>
#include <array>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/event_sink.hpp"
#include "app/invocation.hpp"
#include "app/shortcut_service.hpp"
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

inline constexpr std::size_t kMaxCommandArgs = 4;

struct CommandSpec {
  constexpr CommandSpec(std::string_view command, RunMode run, std::initializer_list<ArgSpec> page_args = {})
      : name(command), mode(run), arg_count(page_args.size()) {
    if (page_args.size() > kMaxCommandArgs) throw "more arguments than a command may read";
    std::copy(page_args.begin(), page_args.end(), arg_slots.begin());
  }
  // Page arguments in reading order.
  constexpr std::span<const ArgSpec> args() const { return {arg_slots.data(), arg_count}; }

  std::string_view name;
  RunMode mode;
  std::array<ArgSpec, kMaxCommandArgs> arg_slots{};
  std::size_t arg_count;
};

// All 27 commands, whether or not their operation is built into this program.
inline constexpr auto kCommandSpecs = [] {
  using enum ArgKind;
  using enum RunMode;
  return std::to_array<CommandSpec>({
      {"meetings_list", synchronous},
      {"meetings_get", synchronous, {{"meetingId", text}}},
      {"meetings_start", synchronous, {{"title", optional_text}}},
      {"meetings_stop", synchronous},
      {"meetings_status", synchronous},
      {"meetings_delete", synchronous, {{"meetingId", text}}},
      {"meetings_set_case", synchronous, {{"meetingId", text}, {"caseId", optional_text}}},
      {"meetings_save_minutes", synchronous, {{"meetingId", text}, {"markdown", text}, {"edited", optional_boolean}}},
      {"meetings_mark_ingested", synchronous, {{"meetingId", text}, {"documentId", text}}},
      {"meetings_rename_speaker", synchronous, {{"meetingId", text}, {"speakerKey", text}, {"displayName", text}}},
      {"meetings_model_status", synchronous},
      {"meetings_model_provision", synchronous},
      {"open_external", synchronous, {{"url", text}}},
      {"google_login_start", synchronous, {{"config", text}, {"state", text}}},
      {"computer_channel_start", synchronous,
       {{"url", text}, {"token", text}, {"devUserId", optional_text}, {"devOrganizationId", optional_text}}},
      {"computer_channel_stop", synchronous},
      {"computer_browser_register", synchronous},
      {"computer_browser_bridge_start", synchronous},
      {"computer_browser_bridge_stop", synchronous},
      {"gate_probe_catalog", synchronous},
      {"gate_audio_dir", synchronous},
      {"gate_microphone_probe", asynchronous},
      {"gate_system_audio_probe", asynchronous},
      {"gate_transcription_probe", asynchronous},
      {"gate_shortcut_probe", asynchronous},
      {"gate_overlay_probe", asynchronous},
      {"gate_overlay_close", asynchronous},
  });
}();

constexpr std::span<const CommandSpec> command_specs() { return kCommandSpecs; }

constexpr const CommandSpec* find_command_spec(std::string_view name) {
  for (const auto& spec : kCommandSpecs)
    if (spec.name == name) return &spec;
  return nullptr;
}

// Never defined: a name the table lacks calls it while the program is compiled, which no constant may do, so the
// build stops there with this function's name in its error.
void no_page_command_has_this_name();

// The name of a page command, checked while the program is built: a name no command has does not compile, so a
// subsystem binds its operations by the names of the table itself.
class CommandName {
 public:
  consteval CommandName(const char* name) : spec_(find_command_spec(name)) {
    if (!spec_) no_page_command_has_this_name();
  }
  // A command from the table itself (a test that walks every command, say).
  constexpr CommandName(const CommandSpec& spec) : spec_(&spec) {}

  constexpr const CommandSpec& spec() const { return *spec_; }
  constexpr std::string_view text() const { return spec_->name; }

 private:
  const CommandSpec* spec_;
};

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
  void bind(CommandName name, Operation operation);
  const Operation* find(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, Operation>> operations_;
};

}  // namespace qm::app
