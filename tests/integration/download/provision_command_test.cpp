/*
 * Checks the provision command through the app's dispatch path, with a FakeHub as the model hub.
 * The fixture binds the library commands and the provision command into one table, and all of them
 * find the library only through `registered`. Each test calls commands by name, reads the reply
 * captured by a RecordingReply, and compares it with status_json text. It then watches the event
 * log and the hub's request list to confirm whether a run started.
 */
#include "integration/download/download_fixture.hpp"
#include "integration/meetings/library_fixture.hpp"
#include "app/dispatch.hpp"
#include "meetings/download/provision_command.hpp"
#include "meetings/library/command_bindings.hpp"
#include "support/fake_window_host.hpp"

namespace qm::meetings::test {
namespace {

// Keeps the last answer delivered. "<no answer>" remains if the command never answered.
class RecordingReply : public app::Reply {
 public:
  bool ok = false;
  std::string text = "<no answer>";

 protected:
  void deliver(bool success, std::string json) override {
    ok = success;
    text = std::move(json);
  }
};

struct Answered {
  bool ok;
  std::string text;
};

class ProvisionCommand : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    options.hub_url = hub.base_url();
    // The calm limit applies unless a test sets another.
    options.stall_limit = kCalmStallLimit;
    bind_library_commands(table, registered);
    bind_provision_command(table, registered, options);
  }

  void TearDown() override {
    // The run's thread uses the event log, which must outlive it.
    if (library) {
      const auto& provisioner = library->shared_provisioner();
      // Waits until no run is active and no other holder of the provisioner remains. Only then are
      // `registered` and the library torn down.
      EXPECT_TRUE(eventually([&] { return !provisioner->running.load() && provisioner.use_count() == 1; }));
    }
    registered.reset();
    LibraryTest::TearDown();
  }

  // The reply is read right after dispatch_command returns, so only an answer given by then is
  // seen.
  Answered call(const std::string& command, const app::CommandTable& commands) {
    auto reply = std::make_shared<RecordingReply>();
    EXPECT_TRUE(app::dispatch_command(commands, {app, windows, app::unavailable_global_shortcuts()},
                                      app::Invocation{command, Json::object(), "main", reply}));
    return {reply->ok, reply->text};
  }
  Answered call(const std::string& command) { return call(command, table); }

  EventLog app;
  qm::test::FakeWindowHost windows;
  // Where the program keeps its library: the commands find it only once a test registers it here.
  std::shared_ptr<MeetingsLibrary> registered;
  FakeHub hub;
  ProvisionOptions options;
  app::CommandTable table;
};

// Builds the expected text with keys in a fixed order. For example, status_json("ready", 4, 4) is
// {"state":"ready","bytesDone":4,"bytesTotal":4,"error":null}.
std::string status_json(std::string_view state, std::uint64_t done, std::uint64_t total,
                        std::optional<std::string> error = std::nullopt) {
  std::string text = "{\"state\":\"" + std::string(state) + "\",\"bytesDone\":" + std::to_string(done) +
                     ",\"bytesTotal\":" + std::to_string(total) + ",\"error\":";
  return text + (error ? json_string_literal(*error) : "null") + "}";
}

TEST_F(ProvisionCommand, BeforeTheLibraryIsRegisteredItFails) {
  auto answer = call("meetings_model_provision");
  EXPECT_FALSE(answer.ok);
  // No library registered: the command fails and logs no event.
  EXPECT_EQ(answer.text, "\"state not managed for field `meetings`\"");
  EXPECT_EQ(app.count(), 0u);
}

TEST_F(ProvisionCommand, LeavesAModelFolderThatTheStatusCommandCallsReady) {
  publish_snapshot(hub, {hashed("encoder.onnx", random_bytes(700'000, 11)), hashed("vocab.txt", "a\nb\n")});
  registered = library;

  auto started = call("meetings_model_provision");
  EXPECT_TRUE(started.ok);
  // The first answer reports 0/0 because the listing has not yet given the total.
  EXPECT_EQ(started.text, status_json("downloading", 0, 0));
  auto final_status = app.wait_final(0);
  ASSERT_TRUE(final_status);
  // 700,000 bytes of encoder plus the 4 bytes of "a\nb\n" make 700,004.
  EXPECT_EQ(describe(*final_status), status_json("ready", 700'004, 700'004));

  EXPECT_EQ(call("meetings_model_status").text, status_json("ready", 700'004, 700'004));
  // A ready model: the command answers it and starts nothing.
  ASSERT_TRUE(eventually([&] { return library->shared_provisioner().use_count() == 1; }));
  const std::size_t events = app.count();
  const std::size_t requests = hub.requests().size();
  auto again = call("meetings_model_provision");
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.text, status_json("ready", 700'004, 700'004));
  // The unchanged event count and hub request count show that the second call started nothing.
  EXPECT_EQ(app.count(), events);
  EXPECT_EQ(hub.requests().size(), requests);
}

TEST_F(ProvisionCommand, AFailedRunIsReportedUntilTheCommandRetriesIt) {
  publish_snapshot(hub, {hashed("vocab.txt", "a\nb\n")});
  // The 500 is consumed by the first listing request, so the retried run's listing is served
  // normally.
  hub.add_faults(hub_listing_path(kTestIdentity), {HubFault::answer(500)});
  registered = library;

  ASSERT_TRUE(call("meetings_model_provision").ok);
  ASSERT_TRUE(app.wait_final(0));
  const std::string error = status_json(
      "error", 0, 0, std::string("a API do Hugging Face não respondeu (The requested URL returned error: 500)"));
  EXPECT_EQ(call("meetings_model_status").text, error);
  ASSERT_TRUE(eventually([&] { return library->shared_provisioner().use_count() == 1; }));

  const std::size_t from = app.count();
  auto retried = call("meetings_model_provision");
  EXPECT_TRUE(retried.ok);
  EXPECT_EQ(retried.text, status_json("downloading", 0, 0));
  // Waiting from `from` skips the first run's events, including its final error.
  auto final_status = app.wait_final(from);
  ASSERT_TRUE(final_status);
  EXPECT_EQ(describe(*final_status), status_json("ready", 4, 4));
  EXPECT_EQ(call("meetings_model_status").text, status_json("ready", 4, 4));
}

TEST_F(ProvisionCommand, AThreadThatCannotStartIsTheCommandsError) {
  app::CommandTable refusing;
  ProvisionOptions no_threads = options;
  // The spawner always fails, so no run thread can start.
  no_threads.spawn = [](std::string, std::function<void()>) -> Status { return fail("Cannot allocate memory"); };
  // This table is bound before `registered` is set. The command still finds the library because it
  // reads `registered` only at call time.
  bind_provision_command(refusing, registered, no_threads);
  registered = library;

  auto answer = call("meetings_model_provision", refusing);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "\"não foi possível iniciar o baixador do modelo: Cannot allocate memory\"");
  EXPECT_FALSE(library->provisioner().running.load());
}

}  // namespace
}  // namespace qm::meetings::test
