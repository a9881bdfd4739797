#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>

#include "common/hashing.hpp"
#include "integration/audio/server_tone.hpp"
#include "integration/download/fake_hub.hpp"
#include "meetings/models/model_identity.hpp"
#include "program_harness.hpp"

// After the program's headers: Xlib defines macros (Status, None) that clash with their names.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using namespace qm::desktop_test;
using qm::Json;

constexpr std::string_view kHandedOver =
    "O Quillmora já está aberto com esta pasta de dados; a janela aberta foi trazida para a frente.\n";

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// A recording whose writer finished it: the sizes its header declares are those of the file (a growable header:
// RIFF size at 4, data size at 100, samples from 104). A run that ended without finishing it leaves them unset.
bool finished_wav(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(104, '\0');
  if (!in.read(head.data(), static_cast<std::streamsize>(head.size()))) return false;
  const auto size = fs::file_size(path);
  return head.starts_with("RIFF") && u32_at(head, 4) == size - 8 && u32_at(head, 100) == size - 104;
}

// Recordings with the scripted speech engine need no model.
RunOptions scripted_engine() {
  RunOptions options;
  options.env = {"QUILLMORA_MEETINGS_DEV_ENGINE=1"};
  return options;
}

bool main_visible(ProgramRun& run) { return run.window("main").value_or(Json())["visible"] == true; }

// Starts the program again on the same folders while `first` runs with its main window hidden: the new start
// must bring that window back and end at once, with nothing of its own.
void expect_second_start_hands_over(TempHome& home, ProgramRun& first) {
  first.menu("main", "std:hide");
  ASSERT_TRUE(eventually([&] { return !main_visible(first); }));
  RunOptions options;
  options.instance = "second";
  ProgramRun second(home, options);
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_EQ(second.stderr_text(), kHandedOver);
  EXPECT_TRUE(eventually([&] { return main_visible(first); })) << first.windows().dump();
}

// A recording started through the page bridge with the scripted engine, once its file holds some sound.
Json start_recording(ProgramRun& run) {
  auto started = run.eval("main", bridge_call("meetings_start", Json{{"title", "Audiência"}}));
  EXPECT_TRUE(started.value("ok", false)) << started.dump();
  const fs::path audio = started["value"].value("audioPath", "");
  EXPECT_TRUE(eventually([&] {
    std::error_code ec;
    return fs::file_size(audio, ec) > 104 && !ec;
  })) << audio;
  return started["value"];
}

// Stopped or processed as a stop leaves it: never still "recording", never found interrupted.
void expect_ended_as_stopped(const Json& meeting) {
  const std::string status = meeting.value("status", "");
  EXPECT_TRUE(status == "processing" || status == "ready") << meeting.dump();
  EXPECT_TRUE(meeting["endedAt"].is_string()) << meeting.dump();
  EXPECT_GT(meeting.value("durationMs", 0), 0) << meeting.dump();
  EXPECT_TRUE(finished_wav(meeting.value("audioPath", ""))) << meeting.dump();
}

TEST(DesktopMeetings, RecordingStartsAndStopsThroughThePageBridge) {
  if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the private sound server of scripts/with-desktop";
  TempHome home;
  ProgramRun run(home, scripted_engine());
  run.wait_loaded("main");

  auto started = run.eval("main", bridge_call("meetings_start", qm::Json{{"title", "Audiência"}}));
  ASSERT_TRUE(started.value("ok", false)) << started.dump();
  const std::string id = started["value"]["id"];
  EXPECT_EQ(started["value"]["status"], "recording");
  EXPECT_EQ(started["value"]["title"], "Audiência");

  auto second = run.eval("main", bridge_call("meetings_start", qm::Json::object()));
  EXPECT_EQ(second, (qm::Json{{"ok", false},
                              {"error", "já existe uma gravação em andamento (" + id +
                                            "); encerre-a antes de iniciar outra"}}));

  auto status = run.eval("main", bridge_call("meetings_status", qm::Json::object()));
  EXPECT_EQ(status["value"]["activeId"], id) << status.dump();
  EXPECT_EQ(status["value"]["engineAvailable"], true);

  auto stopped = run.eval("main", bridge_call("meetings_stop", qm::Json::object()));
  ASSERT_TRUE(stopped.value("ok", false)) << stopped.dump();
  EXPECT_EQ(stopped["value"]["id"], id);
  EXPECT_NE(stopped["value"]["status"], "recording");
  EXPECT_TRUE(std::filesystem::is_regular_file(stopped["value"]["audioPath"].get<std::string>()));

  auto none = run.eval("main", bridge_call("meetings_stop", qm::Json::object()));
  EXPECT_EQ(none, (qm::Json{{"ok", true}, {"value", nullptr}}));
  run.menu("main", "std:quit");
  EXPECT_EQ(run.wait_exit(), 0);
}

TEST(DesktopMeetings, ASecondStartLeavesALiveRecordingAlone) {
  if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the private sound server of scripts/with-desktop";
  TempHome home;
  ProgramRun first(home, scripted_engine());
  first.wait_loaded("main");
  const Json meeting = start_recording(first);
  const std::string id = meeting.value("id", "");

  expect_second_start_hands_over(home, first);

  // Not taken for an interrupted recording: still running, and it ends as a stop ends it.
  auto got = first.eval("main", bridge_call("meetings_get", Json{{"meetingId", id}}));
  EXPECT_EQ(got["value"]["meeting"]["status"], "recording") << got.dump();
  auto stopped = first.eval("main", bridge_call("meetings_stop", Json::object()));
  ASSERT_TRUE(stopped.value("ok", false)) << stopped.dump();
  expect_ended_as_stopped(stopped["value"]);
  EXPECT_EQ(first.stderr_text().find("[meetings] "), std::string::npos) << first.stderr_text();
  first.menu("main", "std:quit");
  EXPECT_EQ(first.wait_exit(), 0);
}

TEST(DesktopMeetings, ASecondStartLeavesARunningDownloadAlone) {
  using qm::meetings::test::FakeHub;
  using qm::meetings::test::HubFault;
  const auto& identity = qm::meetings::pinned_model_identity();
  std::string content(2u << 20, '\0');
  std::mt19937 random(7);
  for (char& c : content) c = static_cast<char>(random());
  constexpr std::uint64_t kSentFirst = 1u << 20;
  FakeHub hub;
  const std::string file = qm::meetings::test::hub_file_path(identity, "encoder.onnx");
  hub.serve(file, content);
  hub.serve(qm::meetings::test::hub_listing_path(identity),
            Json::array({{{"type", "file"},
                          {"path", "encoder.onnx"},
                          {"size", content.size()},
                          {"lfs", {{"oid", qm::to_hex(qm::sha256(content))}, {"size", content.size()}}}}})
                .dump());
  // The first run's transfer goes quiet half-way, so it is still running when the second start comes.
  hub.add_faults(file, {HubFault::stall_after(kSentFirst)});

  TempHome home;
  RunOptions options;
  options.env = {"QM_TEST_MODEL_HUB_URL=" + hub.base_url()};
  ProgramRun first(home, options);
  first.wait_loaded("main");
  auto provision = first.eval("main", bridge_call("meetings_model_provision", Json::object()));
  ASSERT_TRUE(provision.value("ok", false)) << provision.dump();
  EXPECT_EQ(provision["value"]["state"], "downloading");
  std::optional<fs::path> partial;
  ASSERT_TRUE(eventually([&] {
    // The program makes and removes files meanwhile: a vanished entry is skipped, not an error.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(home.data(), ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code size_error;
      if (it->path().extension() == ".part" && fs::file_size(it->path(), size_error) == kSentFirst) partial = it->path();
    }
    return partial.has_value();
  }));
  const auto requests = hub.requests().size();

  expect_second_start_hands_over(home, first);

  EXPECT_EQ(hub.requests().size(), requests) << "a second download started";
  EXPECT_EQ(fs::file_size(*partial), kSentFirst);
  first.menu("main", "std:quit");
  EXPECT_EQ(first.wait_exit(), 0);
}

// True once the recording's file holds sound on its microphone side (the left channel of float frames after the
// 104-byte header): the tick that wrote it found speech there, so an utterance is open from then on.
bool microphone_heard(const fs::path& audio) {
  std::ifstream in(audio, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  for (std::size_t at = 104; at + 8 <= bytes.size(); at += 8) {
    float left = 0;
    std::memcpy(&left, bytes.data() + at, sizeof left);
    if (std::fabs(left) > 0.1f) return true;
  }
  return false;
}

struct ProgramEnd {
  const char* name;
  std::function<void(ProgramRun&)> end;
  int exit_code;
};

// Each way of ending the program during a recording leaves the meeting as a stop does, with the utterance that was
// still being spoken transcribed.
void expect_recording_stopped_by(const ProgramEnd& c) {
  SCOPED_TRACE(c.name);
  TempHome home;
  std::string id;
  {
    // Speech that never pauses: an utterance is still open when the program is told to end.
    qm::testing::ServerTone speech("mic_feed", 440);
    ASSERT_TRUE(speech.playing()) << speech.error();
    ProgramRun run(home, scripted_engine());
    run.wait_loaded("main");
    const Json meeting = start_recording(run);
    id = meeting.value("id", "");
    ASSERT_TRUE(eventually([&] { return microphone_heard(meeting.value("audioPath", "")); }));
    c.end(run);
    EXPECT_EQ(run.wait_exit(), c.exit_code) << run.stderr_text();
    EXPECT_EQ(run.stderr_text().find("[meetings] "), std::string::npos) << run.stderr_text();
  }
  // The next start finds the meeting as a stop left it, with nothing to recover.
  ProgramRun next(home);
  next.wait_loaded("main");
  auto got = next.eval("main", bridge_call("meetings_get", Json{{"meetingId", id}}));
  expect_ended_as_stopped(got["value"]["meeting"]);
  // The tone never pauses, so the last utterance is the one still open at the end; only a stop closes it.
  const Json& segments = got["value"]["segments"];
  ASSERT_FALSE(segments.empty()) << got.dump();
  EXPECT_EQ(segments.back()["channel"], "mic") << got.dump();
  EXPECT_FALSE(segments.back().value("text", "").empty()) << got.dump();
  EXPECT_EQ(next.stderr_text().find("[meetings] "), std::string::npos) << next.stderr_text();
  next.menu("main", "std:quit");
  EXPECT_EQ(next.wait_exit(), 0);
}

TEST(DesktopMeetings, EndingTheProgramDuringARecordingStopsItFirst) {
  if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the private sound server of scripts/with-desktop";
  const ProgramEnd cases[] = {
      {"Quit", [](ProgramRun& run) { run.menu("main", "std:quit"); }, 0},
      {"closing the last window", [](ProgramRun& run) { run.value({{"op", "close"}, {"label", "main"}}); }, 0},
  };
  for (const auto& c : cases) expect_recording_stopped_by(c);
}

// Has the X server close the program's connection, as a server that goes away (a logout) would.
void close_display_connection(ProgramRun& run) {
  const auto xid = run.value({{"op", "facts"}, {"label", "main"}}).value("xid", std::uint64_t{0});
  ASSERT_NE(xid, 0u);
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XKillClient(display, static_cast<XID>(xid));
  XSync(display, False);
  XCloseDisplay(display);
}

// A logout or a shutdown: the session's signals end the program as Quit does; the display going away ends it too,
// with exit code 1, once the recording is finished.
TEST(DesktopMeetings, ASessionEndingDuringARecordingStopsItFirst) {
  if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the private sound server of scripts/with-desktop";
  const auto signal = [](int number) { return [number](ProgramRun& run) { ::kill(run.pid(), number); }; };
  const ProgramEnd cases[] = {
      {"SIGTERM", signal(SIGTERM), 0},
      {"SIGHUP", signal(SIGHUP), 0},
      {"SIGINT", signal(SIGINT), 0},
      {"the display connection lost", close_display_connection, 1},
  };
  for (const auto& c : cases) expect_recording_stopped_by(c);
}

}  // namespace
