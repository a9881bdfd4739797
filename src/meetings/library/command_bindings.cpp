#include "meetings/library/command_bindings.hpp"

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "meetings/library/library_commands.hpp"
#include "meetings/library/meetings_library.hpp"

namespace qm::meetings {
namespace {

using app::Answer;
using app::Args;
using app::CallContext;

using LibraryOperation = Answer (*)(MeetingsLibrary&, const Args&);

// Arguments arrive in the reading order of the command's table entry, already of the right kind.
const std::string& text(const Args& args, std::size_t i) { return std::get<std::string>(args.at(i)); }
const std::optional<std::string>& optional_text(const Args& args, std::size_t i) {
  return std::get<std::optional<std::string>>(args.at(i));
}
std::optional<bool> optional_flag(const Args& args, std::size_t i) { return std::get<std::optional<bool>>(args.at(i)); }

template <class T>
Answer json_answer(Result<T>&& result) {
  if (!result) return fail(std::move(result.error()));
  return to_json(*result);
}

Answer written_answer(Result<std::string>&& result) {
  if (!result) return fail(std::move(result.error()));
  return app::CommandValue::written(std::move(*result));
}

Answer null_answer(Status&& status) {
  if (!status) return fail(std::move(status.error()));
  return OrderedJson(nullptr);
}

void bind(app::CommandTable& table, std::string_view name, LibraryOperation operation) {
  table.bind(name, [operation](CallContext& context, const Args& args) -> Answer {
    // Hold a reference for the call, so the library outlives it whatever happens to the state.
    std::shared_ptr<MeetingsLibrary> library = context.state.meetings;
    if (!library) return fail(app::kUnregisteredStateText);
    return operation(*library, args);
  });
}

}  // namespace

void bind_library_commands(app::CommandTable& table) {
  bind(table, "meetings_list",
       [](MeetingsLibrary& lib, const Args&) { return written_answer(meetings_list_json(lib)); });
  bind(table, "meetings_get",
       [](MeetingsLibrary& lib, const Args& args) { return written_answer(meetings_get_json(lib, text(args, 0))); });
  bind(table, "meetings_delete",
       [](MeetingsLibrary& lib, const Args& args) { return null_answer(meetings_delete(lib, text(args, 0))); });
  bind(table, "meetings_set_case", [](MeetingsLibrary& lib, const Args& args) {
    return json_answer(meetings_set_case(lib, text(args, 0), optional_text(args, 1)));
  });
  bind(table, "meetings_save_minutes", [](MeetingsLibrary& lib, const Args& args) {
    return json_answer(save_minutes(lib, text(args, 0), text(args, 1), optional_flag(args, 2)));
  });
  bind(table, "meetings_mark_ingested", [](MeetingsLibrary& lib, const Args& args) {
    return null_answer(meetings_mark_ingested(lib, text(args, 0), text(args, 1)));
  });
  bind(table, "meetings_rename_speaker", [](MeetingsLibrary& lib, const Args& args) {
    return null_answer(meetings_rename_speaker(lib, text(args, 0), text(args, 1), text(args, 2)));
  });
  bind(table, "meetings_model_status",
       [](MeetingsLibrary& lib, const Args&) -> Answer { return to_json(refresh_model_status(lib.provisioner())); });
}

}  // namespace qm::meetings
