/*
 * Binds each library page command to a small function that reads its arguments by position, calls
 * one library operation and shapes its answer. The answer is JSON of the result, ready text passed
 * on as written, or null for operations that only succeed or fail. Every binding goes through
 * bind_operation, which reads the library slot afresh at each call.
 */
#include "meetings/library/command_bindings.hpp"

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
// Returned by reference into the argument list, so it stays valid only while args does.
const std::optional<std::string>& optional_text(const Args& args, std::size_t i) {
  return std::get<std::optional<std::string>>(args.at(i));
}
std::optional<bool> optional_flag(const Args& args, std::size_t i) { return std::get<std::optional<bool>>(args.at(i)); }

// A failing result passes its error text on unchanged; otherwise the value is converted with
// to_json.
template <class T>
Answer json_answer(Result<T>&& result) {
  if (!result) return fail(std::move(result.error()));
  return to_json(*result);
}

// For operations that already give text: it is wrapped as CommandValue::written instead of being
// converted to JSON.
Answer written_answer(Result<std::string>&& result) {
  if (!result) return fail(std::move(result.error()));
  return app::CommandValue::written(std::move(*result));
}

// For operations with nothing to return: success becomes the JSON null.
Answer null_answer(Status&& status) {
  if (!status) return fail(std::move(status.error()));
  return OrderedJson(nullptr);
}

void bind_operation(app::CommandTable& table, app::CommandName name,
                    const std::shared_ptr<MeetingsLibrary>& registered, LibraryOperation operation) {
  // The slot is captured by reference, not copied, so a library stored after binding is seen at
  // the next call.
  table.bind(name, [&registered, operation](CallContext&, const Args& args) -> Answer {
    // Hold a reference for the call, so the library outlives it whatever happens to where it is kept.
    std::shared_ptr<MeetingsLibrary> library = registered;
    // An empty slot means the setup step has not stored a library yet.
    if (!library) return fail(kUnregisteredStateText);
    return operation(*library, args);
  });
}

}  // namespace

void bind_library_commands(app::CommandTable& table, const std::shared_ptr<MeetingsLibrary>& library) {
  // Argument positions follow each command's table entry; for example, meetings_save_minutes reads
  // text 0, text 1 and optional flag 2.
  bind_operation(table, "meetings_list", library,
       [](MeetingsLibrary& lib, const Args&) { return written_answer(meetings_list_json(lib)); });
  bind_operation(table, "meetings_get", library,
       [](MeetingsLibrary& lib, const Args& args) { return written_answer(meetings_get_json(lib, text(args, 0))); });
  bind_operation(table, "meetings_delete", library,
       [](MeetingsLibrary& lib, const Args& args) { return null_answer(meetings_delete(lib, text(args, 0))); });
  bind_operation(table, "meetings_set_case", library, [](MeetingsLibrary& lib, const Args& args) {
    return json_answer(meetings_set_case(lib, text(args, 0), optional_text(args, 1)));
  });
  bind_operation(table, "meetings_save_minutes", library, [](MeetingsLibrary& lib, const Args& args) {
    return json_answer(save_minutes(lib, text(args, 0), text(args, 1), optional_flag(args, 2)));
  });
  bind_operation(table, "meetings_mark_ingested", library, [](MeetingsLibrary& lib, const Args& args) {
    return null_answer(meetings_mark_ingested(lib, text(args, 0), text(args, 1)));
  });
  bind_operation(table, "meetings_rename_speaker", library, [](MeetingsLibrary& lib, const Args& args) {
    return null_answer(meetings_rename_speaker(lib, text(args, 0), text(args, 1), text(args, 2)));
  });
  // Answers the refreshed status of the library's model provisioner as JSON.
  bind_operation(table, "meetings_model_status", library,
       [](MeetingsLibrary& lib, const Args&) -> Answer { return to_json(refresh_model_status(lib.provisioner())); });
}

}  // namespace qm::meetings
