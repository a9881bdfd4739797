// meetings_start and meetings_stop with their recorder thread, on scripted captures and a real SQLite library.
#include <dirent.h>

#include <fstream>
#include <ostream>
#include <regex>

#include "integration/recorder/recorder_fixture.hpp"
#include "app/dispatch.hpp"
#include "meetings/recorder/recorder_commands.hpp"
#include "meetings/recorder/recorder_status.hpp"
#include "support/fake_window_host.hpp"

namespace qm::meetings::test {
namespace {

class RecorderStartStop : public RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    ::setenv("QUILLMORA_MEETINGS_DEV_ENGINE", "1", 1);
  }

  Result<Meeting> start(const std::optional<std::string>& title = std::nullopt) {
    return meetings_start(app, library, title, options);
  }
  std::optional<std::string> active_id() { return meetings_status(*library).active_id; }
};

void set_stored_model_state(MeetingsLibrary& library, ModelState state,
                            ModelFailure failure = ModelFailure::ordinary) {
  // The status is locked and replaced in place, so start sees the chosen state without any
  // download running.
  auto held = library.provisioner().status.lock();
  // ASSERT inside a void helper returns only from this helper, and the caller goes on.
  ASSERT_TRUE(held);
  **held = ModelStatus{state, 0, 0, state == ModelState::error ? std::optional<std::string>("falhou") : std::nullopt};
  (*held)->failure = failure;
}

// ---- refusals on account of the model ----

struct RefusalCase {
  const char* name;
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
  ModelState stored;
  std::optional<std::string> starter_failure;
  std::string_view answer;
  // How many times start must call the download starter: 0 while a download is already running, 1
  // otherwise.
  int starter_calls;
  ModelFailure failure = ModelFailure::ordinary;
};

class RecorderRefusal : public RecorderTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RecorderRefusal, ModelNotReadyRefusesAndStartsTheDownloadWhereItSays) {
  const RefusalCase& c = GetParam();
  set_stored_model_state(*library, c.stored, c.failure);
  std::vector<std::filesystem::path> asked;
  // Records the model folder each call asks for, checks that the app itself is passed as the event
  // sink, and can fail on demand.
  options.start_provisioning = [&](ModelProvisioner& provisioner, app::EventSink& handle) -> Status {
    asked.push_back(provisioner.model_dir);
    EXPECT_EQ(&handle, &app);
    if (c.starter_failure) return fail(*c.starter_failure);
    return {};
  };
  auto started = meetings_start(app, library, "Reunião", options);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), c.answer);
  EXPECT_EQ(asked.size(), static_cast<std::size_t>(c.starter_calls));
  for (const auto& dir : asked) EXPECT_EQ(dir, library->provisioner().model_dir);
  // A refusal leaves no meeting row, no active recording and no capture taken.
  EXPECT_EQ(rows("SELECT count(*) FROM meetings"), "0\n");
  EXPECT_EQ(meetings_status(*library).active_id, std::nullopt);
  EXPECT_EQ(script->takes, 0u);
}

const std::string kStarterFailure = "não foi possível iniciar o baixador do modelo: Resource temporarily unavailable";

INSTANTIATE_TEST_SUITE_P(
    Recorder, RecorderRefusal,
    ::testing::Values(
        RefusalCase{"absent_starts_the_download", ModelState::absent, std::nullopt, kModelDownloadStartedText, 1},
        RefusalCase{"absent_and_the_download_cannot_start", ModelState::absent, kStarterFailure, kStarterFailure, 1},
        RefusalCase{"still_downloading", ModelState::downloading, std::nullopt, kModelDownloadingText, 0},
        RefusalCase{"failed_download_starts_again", ModelState::error, std::nullopt, kModelDownloadRestartedText, 1},
        // The hub serves a file other than its listing: no promise that the download picks up where it stopped.
        RefusalCase{"failed_on_the_hubs_listing_starts_again", ModelState::error, std::nullopt,
                    kModelListingMismatchText, 1, ModelFailure::listing_mismatch},
        RefusalCase{"failed_download_cannot_start_again", ModelState::error, kStarterFailure, kStarterFailure, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecorderTest, AbsentModelStartsTheDownloadAndTheNextStartWaitsForIt) {
  int calls = 0;
  options.start_provisioning = [&](ModelProvisioner& provisioner, app::EventSink& handle) -> Status {
    ++calls;
    // The starter publishes downloading, so the second start finds that state and does not call
    // the starter again.
    publish_model_status(provisioner, handle, ModelStatus{ModelState::downloading, 0, 0, std::nullopt});
    return {};
  };
  auto first = meetings_start(app, library, std::nullopt, options);
  auto second = meetings_start(app, library, std::nullopt, options);
  ASSERT_FALSE(first);
  ASSERT_FALSE(second);
  EXPECT_EQ(first.error(), kModelDownloadStartedText);
  EXPECT_EQ(second.error(), kModelDownloadingText);
  EXPECT_EQ(calls, 1);
}

TEST_F(RecorderTest, WithoutADownloaderAnAbsentModelSaysSo) {
  // With no starter, start cannot begin a download and answers kNoDownloaderText instead.
  options.start_provisioning = nullptr;
  auto started = meetings_start(app, library, std::nullopt, options);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), kNoDownloaderText);
}

struct AllowedCase {
  const char* name;
  friend void PrintTo(const AllowedCase& c, std::ostream* os) { *os << c.name; }
  // This fixture does not set the variable in its SetUp, so nullptr leaves it unset.
  const char* dev_engine;  // nullptr = unset
  bool model_on_disk;
  ModelState stored;
};

class RecorderAllowed : public RecorderTest, public ::testing::WithParamInterface<AllowedCase> {};

TEST_P(RecorderAllowed, StartsWithoutLookingFurther) {
  if (GetParam().dev_engine) ::setenv("QUILLMORA_MEETINGS_DEV_ENGINE", GetParam().dev_engine, 1);
  // Model files on disk let start proceed even while the stored state still says absent.
  if (GetParam().model_on_disk) provision_model_files(library->provisioner().model_dir);
  set_stored_model_state(*library, GetParam().stored);
  auto started = meetings_start(app, library, std::nullopt, options);
  ASSERT_TRUE(started) << started.error();
  // provision_calls must stay zero: an allowed start never reaches the download starter.
  EXPECT_EQ(provision_calls, 0);
  EXPECT_EQ(meetings_status(*library).active_id, started->id);
}

INSTANTIATE_TEST_SUITE_P(
    Recorder, RecorderAllowed,
    ::testing::Values(AllowedCase{"development_engine_ignores_a_download", "1", false, ModelState::downloading},
                      AllowedCase{"development_engine_ignores_a_failure", "1", false, ModelState::error},
                      AllowedCase{"model_ready_on_disk", nullptr, true, ModelState::ready},
                      AllowedCase{"model_ready_on_disk_while_the_stored_state_lags", nullptr, true,
                                  ModelState::absent}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- one recording at a time ----

TEST_F(RecorderStartStop, NewMeetingIsRecordingWithAnEmptyTitleAndItsOwnFile) {
  // ISO-8601 UTC timestamps order as text, so started_at can be compared with the string taken
  // before start.
  const std::string before = utc_timestamp_iso();
  auto started = start();
  ASSERT_TRUE(started) << started.error();
  // The id is a random UUID: version nibble 4 and variant nibble 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(started->id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(started->title, "");
  EXPECT_EQ(started->origin, "recorded");
  EXPECT_EQ(started->status, "recording");
  EXPECT_GE(started->started_at, before);
  EXPECT_EQ(started->audio_path, (audio_dir() / (started->id + ".wav")).string());
  EXPECT_EQ(started->ended_at, std::nullopt);
  // The file check follows stop so that the recorder thread has finished creating and closing the
  // file.
  auto stopped = meetings_stop(*library);
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(std::filesystem::is_regular_file(started->audio_path));
}

TEST_F(RecorderStartStop, SecondStartWhileRecordingIsRefusedNamingTheFirst) {
  auto first = start("primeira");
  ASSERT_TRUE(first) << first.error();
  auto second = start("segunda");
  ASSERT_FALSE(second);
  // The refusal names the running meeting, and no row is added for the second title.
  EXPECT_EQ(second.error(), "já existe uma gravação em andamento (" + first->id + "); encerre-a antes de iniciar outra");
  EXPECT_EQ(rows("SELECT title, status FROM meetings"), "primeira|recording\n");
  EXPECT_EQ(active_id(), first->id);
}

TEST_F(RecorderStartStop, StopWithNothingRecordingAnswersNothing) {
  auto stopped = meetings_stop(*library);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, std::nullopt);
  // Stopping with nothing recording publishes no event.
  EXPECT_TRUE(events().empty());
}

TEST_F(RecorderStartStop, StopWaitsForTheRecorderAndEmptiesTheSlot) {
  engine->answers = {"uma frase"};
  script->mic = {tick_of(kSpeech), tick_of(kHush), tick_of(kHush), tick_of(kHush)};
  auto started = start();
  ASSERT_TRUE(started) << started.error();
  // The stop waits until the utterance has been announced, so the meeting holds a segment when it
  // ends.
  ASSERT_TRUE(wait_for_event([](const std::string& e, const OrderedJson&) { return e == kUtteranceEvent; }));
  auto stopped = meetings_stop(*library);
  ASSERT_TRUE(stopped) << stopped.error();
  ASSERT_TRUE(*stopped);
  // A segment exists: the meeting waits for its minutes.
  EXPECT_EQ((*stopped)->status, "processing");
  // Four ticks of 500 ms give 2000 ms.
  EXPECT_EQ((*stopped)->duration_ms, 2000);
  EXPECT_TRUE((*stopped)->ended_at.has_value());
  EXPECT_EQ(active_id(), std::nullopt);
  // The state event comes last, after the utterance, once the status is stored.
  auto all = events();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].first, kUtteranceEvent);
  EXPECT_EQ(all[1].first, kMeetingStateEvent);
  EXPECT_EQ(json_text(all[1].second), R"({"meetingId":")" + started->id + R"(","state":"processing","detail":null})");

  // The slot is empty after a stop, so a second stop answers nothing.
  auto again = meetings_stop(*library);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, std::nullopt);
}

TEST_F(RecorderStartStop, RecordingWithoutSegmentsIsReadyAtOnce) {
  script->mic = {tick_of(kHush), tick_of(kHush)};
  auto started = start();
  ASSERT_TRUE(started);
  auto stopped = meetings_stop(*library);
  ASSERT_TRUE(stopped && *stopped);
  // With no segments there is nothing for the minutes to process, so the meeting goes straight to
  // ready.
  EXPECT_EQ((*stopped)->status, "ready");
  EXPECT_EQ(rows("SELECT status FROM meetings"), "ready\n");
}

TEST_F(RecorderStartStop, FailedRecorderEndsAsErrorAndTheNextStartNeedsNoStop) {
  script->mic_open_error = "nenhum dispositivo de entrada padrão encontrado";
  auto failed = start();
  // Start still succeeds: the recorder thread fails afterwards and reports it only through the
  // state event and the stored status.
  ASSERT_TRUE(failed) << failed.error();
  ASSERT_TRUE(wait_for_event([](const std::string& e, const OrderedJson&) { return e == kMeetingStateEvent; }));
  EXPECT_EQ(events_named(kMeetingStateEvent),
            std::vector<std::string>{R"({"meetingId":")" + failed->id +
                                     R"(","state":"error","detail":"nenhum dispositivo de entrada padrão encontrado"})"});
  EXPECT_EQ(rows("SELECT status FROM meetings"), "error\n");
  EXPECT_EQ(active_id(), std::nullopt);
  // The microphone fails before the audio file is created, so none is left behind.
  EXPECT_FALSE(std::filesystem::exists(failed->audio_path));

  // The failed recorder already freed the slot, so the next start works without a stop.
  script->mic_open_error.reset();
  auto next = start();
  ASSERT_TRUE(next) << next.error();
  EXPECT_NE(next->id, failed->id);
  EXPECT_EQ(active_id(), next->id);
}

TEST_F(RecorderStartStop, StopOfAFailedRecorderAnswersItsErrorAtOnce) {
  options.create_engine = [](const std::filesystem::path&) -> Result<std::unique_ptr<SpeechEngine>> {
    return fail("o motor não carregou");
  };
  auto failed = start();
  ASSERT_TRUE(failed);
  ASSERT_TRUE(wait_for_event([](const std::string& e, const OrderedJson&) { return e == kMeetingStateEvent; }));
  // The engine loads before any capture, so a failed load takes nothing.
  EXPECT_EQ(script->takes, 0u) << "no capture without an engine";
  auto stopped = meetings_stop(*library);
  ASSERT_TRUE(stopped) << stopped.error();
  ASSERT_TRUE(*stopped);
  EXPECT_EQ((*stopped)->status, "error");
  EXPECT_EQ(events_named(kMeetingStateEvent),
            std::vector<std::string>{R"({"meetingId":")" + failed->id +
                                     R"(","state":"error","detail":"o motor não carregou"})"});
  EXPECT_FALSE(std::filesystem::exists(failed->audio_path));
  // The failed recorder's slot was emptied by the first stop.
  EXPECT_EQ(*meetings_stop(*library), std::nullopt);
}

TEST_F(RecorderStartStop, StatusThatCannotBeStoredIsReportedAndTheEventStillFollows) {
  options.create_engine = [](const std::filesystem::path&) -> Result<std::unique_ptr<SpeechEngine>> {
    return fail("sem motor");
  };
  // The trigger refuses every UPDATE of meetings, so the error status cannot be stored, yet the
  // state event is still published.
  SideConnection(database()).exec(
      "CREATE TRIGGER refuse BEFORE UPDATE ON meetings BEGIN SELECT RAISE(ABORT, 'recusado'); END");
  auto failed = start();
  ASSERT_TRUE(failed);
  ASSERT_TRUE(wait_for_event([](const std::string& e, const OrderedJson&) { return e == kMeetingStateEvent; }));
  // The diagnostics are written from the recorder thread, so they are read under the fixture's
  // lock.
  std::lock_guard hold(lines_mutex);
  EXPECT_EQ(diagnostics, std::vector<std::string>{"[meetings] falha ao atualizar o estado da reunião: recusado"});
}

TEST_F(RecorderStartStop, MeetingThatCannotBeReadBackIsRefusedAndItsRecorderStopped) {
  // The row is deleted as soon as it is inserted, so start cannot read the new meeting back and
  // must stop the recorder it launched.
  SideConnection(database()).exec(
      "CREATE TRIGGER vanish AFTER INSERT ON meetings BEGIN DELETE FROM meetings WHERE id = NEW.id; END");
  auto started = start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), kMeetingNotReadBackText);
  // Its recorder found the stop raised and ended on its own, having captured nothing.
  ASSERT_TRUE(wait_for_event([](const std::string& e, const OrderedJson&) { return e == kMeetingStateEvent; }));
  auto state = events_named(kMeetingStateEvent);
  ASSERT_EQ(state.size(), 1u);
  // The recorder saw the stop before its first tick and captured nothing, so it ends with the
  // empty-recording error.
  EXPECT_NE(state[0].find(R"("state":"error","detail":"nenhum áudio foi capturado; a gravação está vazia")"),
            std::string::npos)
      << state[0];
  EXPECT_TRUE(script->mic_closed);
  EXPECT_EQ(active_id(), std::nullopt);
}

TEST_F(RecorderStartStop, StopThatRunsOutOfTimeLeavesTheRecordingRunning) {
  // Held takes keep the recorder from reaching the stop, which forces the short StopWait to run
  // out.
  script->hold_takes = true;
  auto started = start();
  ASSERT_TRUE(started);
  auto timed_out = meetings_stop(*library, StopWait{100ms, 5ms});
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), kStopTimeoutText);
  // The timeout changes nothing: the meeting stays active and still recording.
  EXPECT_EQ(active_id(), started->id);
  EXPECT_EQ(rows("SELECT status FROM meetings"), "recording\n");

  // Once the takes are released, an ordinary stop finishes the same recording.
  script->release_takes();
  auto stopped = meetings_stop(*library);
  ASSERT_TRUE(stopped) << stopped.error();
  ASSERT_TRUE(*stopped);
  EXPECT_EQ((*stopped)->id, started->id);
  EXPECT_EQ(active_id(), std::nullopt);
}

std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  // Each entry under /proc/self/task is a thread, and its comm file holds that thread's name.
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return names;
  while (dirent* entry = ::readdir(tasks)) {
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  ::closedir(tasks);
  return names;
}

TEST_F(RecorderStartStop, RecorderThreadIsNamedAfterTheMeetingCutTo15Bytes) {
  script->hold_takes = true;
  auto started = start();
  ASSERT_TRUE(started);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::vector<std::string> names;
  while (std::chrono::steady_clock::now() < deadline) {
    names = thread_names();
    // Linux keeps at most 15 bytes of a thread name, so the recorder's name shows cut to
    // "meeting-recorde". The loop polls because the thread names itself only after it starts.
    if (std::find(names.begin(), names.end(), "meeting-recorde") != names.end()) break;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "meeting-recorde"), names.end());
  // Releasing the takes lets the held recorder reach the stop during teardown.
  script->release_takes();
}

// ---- through the dispatcher ----

class ReplyBox : public app::Reply {
 public:
  bool ok = false;
  // The placeholder shows up in a failed comparison if no reply was ever delivered.
  std::string text = "<no answer>";

 protected:
  void deliver(bool success, std::string json) override {
    ok = success;
    text = std::move(json);
  }
};

TEST_F(RecorderStartStop, CommandsAnswerThroughTheDispatcher) {
  app::CommandTable table;
  std::shared_ptr<MeetingsLibrary> registered;
  // The table is bound with an empty library pointer and is handed the library later by
  // assignment. Commands answer with the unmanaged-state error until then.
  bind_recorder_commands(table, registered, options);
  qm::test::FakeWindowHost windows;
  auto call = [&](const std::string& command, const Json& payload) {
    auto reply = std::make_shared<ReplyBox>();
    EXPECT_TRUE(app::dispatch_command(table, {app, windows, app::unavailable_global_shortcuts()},
                                      app::Invocation{command, payload, "main", reply}));
    return std::pair{reply->ok, reply->text};
  };
  EXPECT_EQ(call("meetings_start", Json::object()), std::pair(false, std::string(R"("state not managed for field `meetings`")")));
  EXPECT_EQ(call("meetings_stop", Json::object()), std::pair(false, std::string(R"("state not managed for field `meetings`")")));
  EXPECT_EQ(call("meetings_status", Json::object()), std::pair(false, std::string(R"("state not managed for field `meetings`")")));

  registered = library;
  // One silent tick gives the 500 ms duration and no segments, so the stop below answers ready.
  script->mic = {tick_of(kHush)};
  auto [started_ok, started] = call("meetings_start", Json{{"title", "Reunião de pauta"}});
  ASSERT_TRUE(started_ok) << started;
  auto meeting = parse_json(started);
  ASSERT_TRUE(meeting);
  EXPECT_EQ((*meeting)["title"], "Reunião de pauta");
  EXPECT_EQ((*meeting)["status"], "recording");
  const std::string id = (*meeting)["id"];

  const std::string absent_model = R"("model":{"state":"absent","bytesDone":0,"bytesTotal":0,"error":null}})";
  // With the development engine set, the status calls the engine available even though the model
  // is absent.
  EXPECT_EQ(call("meetings_status", Json::object()),
            std::pair(true, R"({"activeId":")" + id + R"(","engineAvailable":true,"engineError":null,)" + absent_model));
  ::unsetenv("QUILLMORA_MEETINGS_DEV_ENGINE");
  // Without the development engine, the absent model makes the engine unavailable, with
  // kModelNotProvisionedText as its error.
  EXPECT_EQ(call("meetings_status", Json::object()),
            std::pair(true, R"({"activeId":")" + id + R"(","engineAvailable":false,"engineError":")" +
                                std::string(kModelNotProvisionedText) + "\"," + absent_model));
  // A null title is accepted as a payload, but the start is still refused while a recording runs;
  // the error comes back as a JSON string.
  EXPECT_EQ(call("meetings_start", Json{{"title", nullptr}}),
            std::pair(false, json_text(Json("já existe uma gravação em andamento (" + id +
                                            "); encerre-a antes de iniciar outra"))));
  auto [stopped_ok, stopped] = call("meetings_stop", Json::object());
  ASSERT_TRUE(stopped_ok) << stopped;
  auto after = parse_json(stopped);
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["id"], id);
  EXPECT_EQ((*after)["status"], "ready");
  EXPECT_EQ((*after)["durationMs"], 500);
  // With nothing recording, the stop's answer is JSON null, and the status then shows no active
  // id.
  EXPECT_EQ(call("meetings_stop", Json::object()), std::pair(true, std::string("null")));
  EXPECT_EQ(call("meetings_status", Json::object()),
            std::pair(true, R"({"activeId":null,"engineAvailable":false,"engineError":")" +
                                std::string(kModelNotProvisionedText) + "\"," + absent_model));
}

}  // namespace
}  // namespace qm::meetings::test
