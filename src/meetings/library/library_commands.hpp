#pragma once
// The page commands that read and edit the library outside the recording itself. They run on the thread that
// delivers page commands; the recorder thread may add segments between their statements.
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "meetings/library/records.hpp"

namespace qm::meetings {

class MeetingsLibrary;

inline constexpr const char* kMeetingNotFoundText = "reunião não encontrada";
inline constexpr const char* kDeleteWhileRecordingText = "encerre a gravação antes de apagar a reunião";

// Every meeting, newest start first.
Result<std::vector<Meeting>> list_meetings(MeetingsLibrary& library);
// The meeting with its segments, speaker names and canonical minutes; "reunião não encontrada".
Result<MeetingDetail> meetings_get(MeetingsLibrary& library, const std::string& meeting_id);
// The same two answers as the JSON text of their values, written straight from the rows (what the page commands
// answer: a list of thousands of meetings costs no value built and written again). Same errors.
Result<std::string> meetings_list_json(MeetingsLibrary& library);
Result<std::string> meetings_get_json(MeetingsLibrary& library, const std::string& meeting_id);
// Removes the rows (cascading to segments, speakers, minutes), then the recording; an unknown id is no error.
Status meetings_delete(MeetingsLibrary& library, const std::string& meeting_id);
// None clears the link. Answers the meeting after the change.
Result<Meeting> meetings_set_case(MeetingsLibrary& library, const std::string& meeting_id,
                                  const std::optional<std::string>& case_id);
// A new version one above the highest stored, made the only canonical one; a "processing" meeting becomes "ready".
// All in one transaction: on failure the previous canonical minutes stay as they were. Every failure of the
// database reads "falha ao salvar a ata: " followed by its text.
Result<Minutes> save_minutes(MeetingsLibrary& library, const std::string& meeting_id, const std::string& markdown,
                             std::optional<bool> edited);
Status meetings_mark_ingested(MeetingsLibrary& library, const std::string& meeting_id, const std::string& document_id);
Status meetings_rename_speaker(MeetingsLibrary& library, const std::string& meeting_id, const std::string& speaker_key,
                               const std::string& display_name);

}  // namespace qm::meetings
