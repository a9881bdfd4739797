/*
 * Pins the compact JSON that to_json produces for meetings, segments, minutes, meeting details,
 * engine status and meeting lists. Two builders make a meeting still recording and a finished one
 * with every optional field set, and a helper makes segments. Each parameterized case builds an
 * OrderedJson and compares json_text output byte for byte. Key order, null versus empty string,
 * escaping and UTF-8 handling are therefore all fixed.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "meetings/library/records.hpp"

namespace qm::meetings {
namespace {

// Fields left unset show up in the expected JSON as null (endedAt, systemDevice, caseId,
// ingestedDocumentId) or as durationMs 0. micDevice is the exception: it becomes an empty string,
// not null.
Meeting recording_meeting() {
  Meeting m;
  m.id = "4f1c2d3e-0000-4000-8000-000000000001";
  m.title = "";
  m.origin = "recorded";
  m.status = "recording";
  m.started_at = "2024-05-06T07:08:09Z";
  m.audio_path = "/dados/meetings/audio/4f1c2d3e-0000-4000-8000-000000000001.wav";
  return m;
}

Meeting finished_meeting() {
  Meeting m = recording_meeting();
  m.title = "Reunião \"Ação\" \\ pauta\nlinha 2\t\x01";
  m.status = "ready";
  m.ended_at = "2024-05-06T08:00:00Z";
  m.duration_ms = 3120000;
  m.mic_device = "Microfone USB";
  m.system_device = "captura de sistema";
  m.case_id = "caso-9";
  m.ingested_document_id = "doc-7";
  m.system_audio_missing = true;
  return m;
}

// The end is always start plus 1500, so a start of -5 gives 1495. An uncertain segment goes on the
// mixed channel and a certain one on mic.
Segment segment(std::int64_t id, std::int64_t start, const char* speaker, bool uncertain) {
  return Segment{id, "m1", start, start + 1500, uncertain ? "mixed" : "mic", speaker, "olá, tudo bem?", uncertain,
                 "scripted de desenvolvimento (não é transcrição real)"};
}

// PrintTo shows only the name on failure, and the same name becomes the gtest case name.
struct JsonCase {
  const char* name;
  friend void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }
  std::function<OrderedJson()> build;
  const char* expected;
};

class RecordJson : public ::testing::TestWithParam<JsonCase> {};

TEST_P(RecordJson, IsCompactWithEveryKeyInOrder) { EXPECT_EQ(json_text(GetParam().build()), GetParam().expected); }

// Strings holding the engine text use the j delimiter: that text has a ) followed by a quote,
// which would end an ordinary R"( literal early.
INSTANTIATE_TEST_SUITE_P(
    Meetings, RecordJson,
    ::testing::Values(
        JsonCase{"meeting_while_recording", [] { return to_json(recording_meeting()); },
                 R"({"id":"4f1c2d3e-0000-4000-8000-000000000001","title":"","origin":"recorded","status":"recording",)"
                 R"("startedAt":"2024-05-06T07:08:09Z","endedAt":null,"durationMs":0,)"
                 R"("audioPath":"/dados/meetings/audio/4f1c2d3e-0000-4000-8000-000000000001.wav","micDevice":"",)"
                 R"("systemDevice":null,"caseId":null,"ingestedDocumentId":null,"systemAudioMissing":false})"},
        JsonCase{"meeting_with_every_field_and_escapes", [] { return to_json(finished_meeting()); },
                 R"({"id":"4f1c2d3e-0000-4000-8000-000000000001","title":"Reunião \"Ação\" \\ pauta\nlinha 2\t\u0001",)"
                 R"("origin":"recorded","status":"ready","startedAt":"2024-05-06T07:08:09Z",)"
                 R"("endedAt":"2024-05-06T08:00:00Z","durationMs":3120000,)"
                 R"("audioPath":"/dados/meetings/audio/4f1c2d3e-0000-4000-8000-000000000001.wav",)"
                 R"("micDevice":"Microfone USB","systemDevice":"captura de sistema","caseId":"caso-9",)"
                 R"("ingestedDocumentId":"doc-7","systemAudioMissing":true})"},
        JsonCase{"segment", [] { return to_json(segment(12, -5, "incerto", true)); },
                 R"({"id":12,"meetingId":"m1","tStartMs":-5,"tEndMs":1495,"channel":"mixed","speakerKey":"incerto",)"
                 R"("text":"olá, tudo bem?","uncertain":true,)"
                 R"j("engine":"scripted de desenvolvimento (não é transcrição real)"})j"},
        JsonCase{"minutes", [] { return to_json(Minutes{3, "# Ata\n- item", "2024-05-06T09:00:00Z", false}); },
                 R"({"version":3,"markdown":"# Ata\n- item","createdAt":"2024-05-06T09:00:00Z","edited":false})"},
        JsonCase{"detail_of_a_bare_meeting",
                 [] { return to_json(MeetingDetail{recording_meeting(), {}, {}, std::nullopt}); },
                 R"({"meeting":{"id":"4f1c2d3e-0000-4000-8000-000000000001","title":"","origin":"recorded",)"
                 R"("status":"recording","startedAt":"2024-05-06T07:08:09Z","endedAt":null,"durationMs":0,)"
                 R"("audioPath":"/dados/meetings/audio/4f1c2d3e-0000-4000-8000-000000000001.wav","micDevice":"",)"
                 R"("systemDevice":null,"caseId":null,"ingestedDocumentId":null,"systemAudioMissing":false},)"
                 R"("segments":[],"speakers":{},"minutes":null})"},
        JsonCase{"detail_speakers_in_byte_order",
                 [] {
                   // One segment and edited minutes, so the detail carries a non-empty segments
                   // array and a minutes object instead of null.
                   MeetingDetail d{recording_meeting(), {segment(1, 0, "eu", false)}, {}, Minutes{1, "m", "t", true}};
                   // Speakers go in out of order, but the output sorts keys by byte. Z (0x5A)
                   // comes before lowercase e (0x65), giving Zé, eu, remoto.
                   d.speakers = {{"remoto", "Cliente"}, {"eu", "Advogada"}, {"Zé", "maiúscula antes"}};
                   auto json = to_json(d);
                   // The meeting object is dropped because the bare-meeting case already pins it,
                   // which keeps the expected text short.
                   json.erase("meeting");
                   return json;
                 },
                 R"({"segments":[{"id":1,"meetingId":"m1","tStartMs":0,"tEndMs":1500,"channel":"mic",)"
                 R"("speakerKey":"eu","text":"olá, tudo bem?","uncertain":false,)"
                 R"j("engine":"scripted de desenvolvimento (não é transcrição real)"}],)j"
                 R"("speakers":{"Zé":"maiúscula antes","eu":"Advogada","remoto":"Cliente"},)"
                 R"("minutes":{"version":1,"markdown":"m","createdAt":"t","edited":true}})"},
        JsonCase{"engine_status_idle",
                 [] { return to_json(EngineStatus{std::nullopt, false, "o modelo não está pronto", ModelStatus{}}); },
                 R"({"activeId":null,"engineAvailable":false,"engineError":"o modelo não está pronto",)"
                 R"("model":{"state":"absent","bytesDone":0,"bytesTotal":0,"error":null}})"},
        JsonCase{"engine_status_recording",
                 [] {
                   // An active recording with a ready model: activeId and engineError flip from
                   // the idle case, with engineError now null.
                   return to_json(EngineStatus{"m1", true, std::nullopt,
                                               ModelStatus{ModelState::ready, 7, 7, std::nullopt}});
                 },
                 R"({"activeId":"m1","engineAvailable":true,"engineError":null,)"
                 R"("model":{"state":"ready","bytesDone":7,"bytesTotal":7,"error":null}})"},
        JsonCase{"empty_list", [] { return to_json(std::vector<Meeting>{}); }, "[]"},
        JsonCase{"invalid_utf8_is_replaced_not_thrown",
                 [] {
                   // The byte 0xFF is not valid UTF-8. Serialization replaces it with U+FFFD (EF
                   // BF BD) instead of throwing.
                   Minutes m{1, "a\xff", "t", false};
                   return to_json(m);
                 },
                 "{\"version\":1,\"markdown\":\"a\xEF\xBF\xBD\",\"createdAt\":\"t\",\"edited\":false}"}),
    [](const ::testing::TestParamInfo<JsonCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::meetings
