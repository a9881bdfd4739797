/*
 * Tests the command dispatcher. dispatch_command looks up an invocation's name in a CommandTable,
 * decodes the payload into Args in each command's key order, runs the bound operation and settles
 * a Reply with JSON text. RecordingReply keeps each settlement and lets a test block on the first.
 * echo_table binds each spec to an operation that echoes its decoded arguments, so one table shows
 * both argument errors and decoded values. Further tests cover exact name matching, the answers
 * from direct_commands, concurrent calls and exceptions.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "gate/computer/channel/generation.hpp"
#include "app/dispatch.hpp"
#include "main/direct_commands.hpp"
#include "support/fake_event_sink.hpp"
#include "support/fake_window_host.hpp"

namespace {

using qm::Json;
using qm::app::Args;
using qm::app::Bytes;
using qm::app::CallContext;
using qm::app::Invocation;

// deliver receives each settlement through the Reply base. It records the answer under the mutex
// and wakes any thread blocked in wait.
class RecordingReply : public qm::app::Reply {
 public:
  struct Settled {
    bool ok;
    std::string text;
  };
  // Returns a copy, so the caller reads it without holding the lock.
  std::vector<Settled> settled_with() {
    std::lock_guard hold(mutex_);
    return answers_;
  }
  Settled wait() {
    std::unique_lock hold(mutex_);
    // The wait is bounded at 10 s, so a reply that never settles fails the test with "<no answer>"
    // instead of hanging it.
    cv_.wait_for(hold, std::chrono::seconds(10), [&] { return !answers_.empty(); });
    return answers_.empty() ? Settled{false, "<no answer>"} : answers_.front();
  }

 protected:
  // The ok flag and text are appended in arrival order; wait reads the first, settled_with reads
  // them all.
  void deliver(bool ok, std::string text) override {
    std::lock_guard hold(mutex_);
    answers_.push_back({ok, std::move(text)});
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Settled> answers_;
};

struct Outcome {
  bool handled;
  std::shared_ptr<RecordingReply> reply;
};

class DispatcherTest : public ::testing::Test {
 protected:
  // Each call gets a fresh reply, and the context is built from the fixture's fake event sink,
  // fake window host and unavailable global shortcuts.
  Outcome call(const qm::app::CommandTable& table, std::string name, qm::app::Payload payload) {
    auto reply = std::make_shared<RecordingReply>();
    bool handled = qm::app::dispatch_command(table, {events, windows, qm::app::unavailable_global_shortcuts()},
                                             Invocation{std::move(name), std::move(payload), "main", reply});
    return {handled, reply};
  }

  // Binds every one of the 27 names to an operation that echoes the arguments it received.
  static qm::app::CommandTable echo_table() {
    qm::app::CommandTable table;
    for (const auto& spec : qm::app::command_specs())
      table.bind(spec, [](CallContext&, const Args& args) -> qm::app::Answer {
        // Required text is echoed as a string, and optional text or flags as their value or null.
        // Arguments of any other kind are left out of the echo.
        qm::OrderedJson out = qm::OrderedJson::array();
        for (const auto& arg : args) {
          if (auto* text = std::get_if<std::string>(&arg)) out.push_back(*text);
          else if (auto* opt = std::get_if<std::optional<std::string>>(&arg)) out.push_back(*opt ? qm::OrderedJson(**opt) : nullptr);
          else if (auto* flag = std::get_if<std::optional<bool>>(&arg)) out.push_back(*flag ? qm::OrderedJson(**flag) : nullptr);
        }
        return out;
      });
    return table;
  }

  qm::test::FakeEventSink events;
  qm::test::FakeWindowHost windows;
};

// The page receives the error text as a JSON string.
std::string args_error(const std::string& cmd, const std::string& key, const std::string& reason) {
  // The reply text is the error encoded as a JSON string literal, so the expected value is built
  // the same way.
  return qm::json_string_literal("invalid args `" + key + "` for command `" + cmd + "`: " + reason);
}
std::string missing(const std::string& cmd, const std::string& key) {
  return args_error(cmd, key, "command " + cmd + " missing required key " + key);
}
std::string bytes_reason(const std::string& cmd, const std::string& key) {
  return args_error(cmd, key, "command " + cmd + " expected a value for key " + key + " but the IPC call used a bytes payload");
}
std::string wrong_type(const std::string& cmd, const std::string& key, const std::string& reason) {
  return args_error(cmd, key, reason);
}

// For every command: the first required text key (what an empty or non-object payload fails on) and the first key
// read at all (what a bytes payload or a payload of numbers fails on); "" where there is none.
const std::map<std::string, std::pair<std::string, std::string>> kFirstKeys = {
    {"meetings_list", {"", ""}},
    {"meetings_get", {"meetingId", "meetingId"}},
    {"meetings_start", {"", "title"}},
    {"meetings_stop", {"", ""}},
    {"meetings_status", {"", ""}},
    {"meetings_delete", {"meetingId", "meetingId"}},
    {"meetings_set_case", {"meetingId", "meetingId"}},
    {"meetings_save_minutes", {"meetingId", "meetingId"}},
    {"meetings_mark_ingested", {"meetingId", "meetingId"}},
    {"meetings_rename_speaker", {"meetingId", "meetingId"}},
    {"meetings_model_status", {"", ""}},
    {"meetings_model_provision", {"", ""}},
    {"open_external", {"url", "url"}},
    {"google_login_start", {"config", "config"}},
    {"computer_channel_start", {"url", "url"}},
    {"computer_channel_stop", {"", ""}},
    {"computer_browser_register", {"", ""}},
    {"computer_browser_bridge_start", {"", ""}},
    {"computer_browser_bridge_stop", {"", ""}},
    {"gate_probe_catalog", {"", ""}},
    {"gate_audio_dir", {"", ""}},
    {"gate_microphone_probe", {"", ""}},
    {"gate_system_audio_probe", {"", ""}},
    {"gate_transcription_probe", {"", ""}},
    {"gate_shortcut_probe", {"", ""}},
    {"gate_overlay_probe", {"", ""}},
    {"gate_overlay_close", {"", ""}},
};

// For each command, an empty object, an array, a string and null all act as an empty object. They
// succeed when no text key is required, otherwise they fail on the first required key. Bytes fail
// on the first key read of any kind, and a payload where every known key is 42 fails there with an
// integer type error. For example, meetings_start accepts {} but names "title" for bytes and
// numbers.
TEST_F(DispatcherTest, EveryCommandReadsItsArgumentsInOrder) {
  ASSERT_EQ(qm::app::command_specs().size(), 27u);
  auto table = echo_table();
  for (const auto& [name, keys] : kFirstKeys) {
    const auto& [first_text, first_any] = keys;
    SCOPED_TRACE(name);
    // Reusing one error for non-object payloads shows they are not refused as a whole but read as
    // having no members.
    for (Json payload : {Json::object(), Json::array({"x"}), Json("text"), Json(nullptr)}) {
      auto out = call(table, name, payload).reply->wait();
      if (first_text.empty()) {
        EXPECT_TRUE(out.ok) << out.text;
      } else {
        EXPECT_EQ(out.text, missing(name, first_text));
      }
    }
    auto bytes = call(table, name, Bytes{1, 2, 3}).reply->wait();
    if (first_any.empty()) {
      EXPECT_TRUE(bytes.ok) << bytes.text;
    } else {
      EXPECT_EQ(bytes.text, bytes_reason(name, first_any));
    }

    // Every key any command reads is set to a number, so the first key read decides the error.
    Json numbers = Json::object();
    for (auto key : {"meetingId", "title", "caseId", "markdown", "edited", "documentId", "speakerKey", "displayName",
                     "url", "token", "config", "state", "devUserId", "devOrganizationId"})
      numbers[key] = 42;
    auto typed = call(table, name, numbers).reply->wait();
    if (first_any.empty()) {
      EXPECT_TRUE(typed.ok) << typed.text;
    } else {
      EXPECT_EQ(typed.text, wrong_type(name, first_any, "invalid type: integer `42`, expected a string"));
    }
  }
}

TEST_F(DispatcherTest, TypeMismatchWording) {
  auto table = echo_table();
  struct Case {
    Json value;
    std::string reason;
  };
  // Scalars are quoted with backticks, integers and floats are worded apart, and arrays and
  // objects are called sequence and map.
  const Case text_cases[] = {
      {Json(nullptr), "invalid type: null, expected a string"},
      {Json(true), "invalid type: boolean `true`, expected a string"},
      {Json(-7), "invalid type: integer `-7`, expected a string"},
      {Json(1.5), "invalid type: floating point `1.5`, expected a string"},
      {Json::array(), "invalid type: sequence, expected a string"},
      {Json::object(), "invalid type: map, expected a string"},
  };
  for (const auto& c : text_cases) {
    Json payload = Json::object();
    payload["meetingId"] = c.value;
    EXPECT_EQ(call(table, "meetings_get", payload).reply->wait().text, wrong_type("meetings_get", "meetingId", c.reason));
  }
  // meetingId and markdown are good, so the error names edited; a string is quoted with double
  // quotes, not backticks.
  EXPECT_EQ(call(table, "meetings_save_minutes", Json{{"meetingId", "m"}, {"markdown", "x"}, {"edited", "x"}})
                .reply->wait()
                .text,
            wrong_type("meetings_save_minutes", "edited", "invalid type: string \"x\", expected a boolean"));
}

TEST_F(DispatcherTest, OptionalValuesAndIgnoredMembers) {
  auto table = echo_table();
  struct Case {
    Json payload;
    std::string echoed;
  };
  // An optional key that is absent or null decodes as null, an empty string is kept, and unknown
  // members such as "other" are ignored.
  const Case cases[] = {
      {Json{{"meetingId", "m1"}, {"other", 1}}, R"(["m1",null])"},
      {Json{{"meetingId", "m1"}, {"caseId", nullptr}}, R"(["m1",null])"},
      {Json{{"meetingId", "m1"}, {"caseId", ""}}, R"(["m1",""])"},
      {Json{{"meetingId", "m1"}, {"caseId", "c"}}, R"(["m1","c"])"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(table, "meetings_set_case", c.payload).reply->wait().text, c.echoed);
  EXPECT_EQ(call(table, "meetings_save_minutes", Json{{"meetingId", "m"}, {"markdown", "# a"}, {"edited", nullptr}})
                .reply->wait().text,
            R"(["m","# a",null])");
  // The earlier key in reading order decides, even when a later one is also wrong.
  EXPECT_EQ(call(table, "meetings_rename_speaker", Json{{"meetingId", "m"}, {"speakerKey", 3}}).reply->wait().text,
            wrong_type("meetings_rename_speaker", "speakerKey", "invalid type: integer `3`, expected a string"));
}

TEST_F(DispatcherTest, NamesMatchExactly) {
  auto table = echo_table();
  // Names differing by case, a trailing space or underscore, a prefix, an embedded NUL (the length
  // 14 keeps it), emptiness or another namespace all fail to match.
  for (std::string name : {std::string("Meetings_get"), std::string("meetings_get "), std::string("meetings"),
                           std::string(), std::string("meetings_get\0x", 14), std::string("MEETINGS_LIST"),
                           std::string("gate_probe_catalog_"), std::string("plugin:event|listen")}) {
    auto out = call(table, name, Json::object());
    EXPECT_FALSE(out.handled) << name;
    // An unmatched name leaves the reply unsettled rather than answering with an error.
    EXPECT_TRUE(out.reply->settled_with().empty());
  }
}

TEST_F(DispatcherTest, ProgramCommandsAnsweredByTheDispatcher) {
  // A table whose operations are answered inside the program itself, without an app operation
  // behind them.
  auto table = qm::app::direct_commands();
  const auto refusal = qm::json_text(Json(std::string(qm::app::kBrowserBridgeRefusal)));
  // Pins the refusal text's length at 73 bytes, so any edit to that text also has to update this
  // test.
  EXPECT_EQ(qm::app::kBrowserBridgeRefusal.size(), 73u);
  for (auto name : {"computer_browser_register", "computer_browser_bridge_start", "computer_browser_bridge_stop"}) {
    // The bridge commands refuse in the same way whether the payload is JSON or bytes.
    for (qm::app::Payload payload : {qm::app::Payload(Json{{"url", "x"}}), qm::app::Payload(Bytes{0})}) {
      auto out = call(table, name, payload);
      EXPECT_TRUE(out.handled);
      auto answer = out.reply->wait();
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.text, refusal);
    }
  }

  // Each computer_channel_stop answers null and advances channel_generation by one whatever the
  // payload, so two calls give before + 2.
  const auto before = qm::computer::channel_generation.load();
  EXPECT_EQ(call(table, "computer_channel_stop", Bytes{}).reply->wait().text, "null");
  EXPECT_EQ(call(table, "computer_channel_stop", Json::object()).reply->wait().text, "null");
  EXPECT_EQ(qm::computer::channel_generation.load(), before + 2);

  // The catalog is compared as exact text, so its order and labels are fixed.
  EXPECT_EQ(call(table, "gate_probe_catalog", Json::object()).reply->wait().text,
            R"([{"capability":"microphone","label":"Captura de microfone","command":"gate_microphone_probe"},)"
            R"({"capability":"system_audio","label":"Captura de áudio de sistema","command":"gate_system_audio_probe"},)"
            R"({"capability":"overlay","label":"Overlay","command":"gate_overlay_probe"},)"
            R"({"capability":"transcription","label":"Transcrição","command":"gate_transcription_probe"},)"
            R"({"capability":"shortcuts","label":"Atalhos globais","command":"gate_shortcut_probe"}])");

  // An operation that is not built into the program is not found, like an unknown name.
  EXPECT_FALSE(call(table, "meetings_list", Json::object()).handled);
}

TEST_F(DispatcherTest, AsynchronousCommandsRunConcurrentlyAndAnswerOnce) {
  qm::app::CommandTable table;
  std::mutex m;
  std::condition_variable cv;
  int running = 0;
  std::set<std::thread::id> threads;
  // The operation holds the lock only while waiting and counting, and cv.wait_for releases it so
  // the second call can enter.
  table.bind("gate_microphone_probe", [&](CallContext&, const Args&) -> qm::app::Answer {
    std::unique_lock hold(m);
    threads.insert(std::this_thread::get_id());
    ++running;
    cv.notify_all();
    // Both calls must be in flight at once: the first waits for the second.
    cv.wait_for(hold, std::chrono::seconds(10), [&] { return running >= 2; });
    // If the calls ran one after another, the first would wait 10 s and answer {"n":1}, failing
    // the checks below.
    return qm::OrderedJson{{"n", running}};
  });
  auto a = call(table, "gate_microphone_probe", Bytes{9});
  auto b = call(table, "gate_microphone_probe", Json::object());
  EXPECT_TRUE(a.handled);
  EXPECT_TRUE(b.handled);
  EXPECT_EQ(a.reply->wait().text, R"({"n":2})");
  EXPECT_EQ(b.reply->wait().text, R"({"n":2})");
  // Two distinct threads, neither of them the test's own, show that each call ran away from the
  // caller.
  EXPECT_EQ(threads.size(), 2u);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
  // A settled reply ignores later attempts.
  a.reply->reject(Json("late"));
  // The late reject is dropped, so exactly one settlement stays on record.
  EXPECT_EQ(a.reply->settled_with().size(), 1u);
}

TEST_F(DispatcherTest, OperationExceptionBecomesAnErrorAnswer) {
  qm::app::CommandTable table;
  // The thrown runtime_error comes back as a failed reply whose text is its message as a JSON
  // string.
  table.bind("meetings_list", [](CallContext&, const Args&) -> qm::app::Answer { throw std::runtime_error("boom"); });
  auto out = call(table, "meetings_list", Json::object()).reply->wait();
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.text, "\"boom\"");
}

}  // namespace
