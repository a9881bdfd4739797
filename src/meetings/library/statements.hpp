#pragma once
// The statements that the recorder and the commands share. Each takes the library lock for exactly one statement:
// no sequence of them forms a transaction, and between two of them another thread may run. Write failures carry a
// fixed prefix followed by SQLite's message; read failures carry the message alone.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "meetings/library/database.hpp"
#include "meetings/library/records.hpp"

namespace qm::meetings {

class MeetingsLibrary;

struct NewMeeting {
  std::string id;
  std::string title;
  std::string origin;
  std::string started_at;
  std::string audio_path;
  std::string mic_device;
  std::optional<std::string> system_device;
};

// Inserted with status "recording". "falha ao registrar a reunião: {}"
Status insert_meeting(MeetingsLibrary& library, const NewMeeting& meeting);
// "falha ao registrar os dispositivos: {}"
Status set_meeting_devices(MeetingsLibrary& library, const std::string& id, const std::string& mic_device,
                           const std::optional<std::string>& system_device);
// Status "processing" with the end time and length. "falha ao encerrar a reunião: {}"
Status finish_meeting(MeetingsLibrary& library, const std::string& id, const std::string& ended_at,
                      std::int64_t duration_ms, bool system_audio_missing);
// "falha ao atualizar o estado da reunião: {}"
Status set_meeting_status(MeetingsLibrary& library, const std::string& id, const std::string& status);
// The new row id. "falha ao gravar a transcrição: {}"
Result<std::int64_t> insert_segment(MeetingsLibrary& library, const std::string& meeting_id, std::int64_t t_start_ms,
                                    std::int64_t t_end_ms, const std::string& channel, const std::string& speaker_key,
                                    const std::string& text, bool uncertain, const std::string& engine);

// The reads below, prepared and bound on a connection the caller holds, for callers that take the rows their own
// way (the commands write them straight into their answers).
Result<Statement> prepare_meeting_read(const Database& database, const std::string& id);
Result<Statement> prepare_segments_read(const Database& database, const std::string& meeting_id);

// No row is not an error: each caller words "not found" its own way.
Result<std::optional<Meeting>> get_meeting(MeetingsLibrary& library, const std::string& id);
// By start offset, ties by row id.
Result<std::vector<Segment>> list_segments(MeetingsLibrary& library, const std::string& meeting_id);
// (speaker key, display name) pairs in the order SQLite returns them.
Result<std::vector<std::pair<std::string, std::string>>> list_speakers(MeetingsLibrary& library,
                                                                       const std::string& meeting_id);

}  // namespace qm::meetings
