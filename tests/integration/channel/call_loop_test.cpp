// Calls over a real connection: order, duplicates, the reply cache, the envelopes and the frames that are no call.
#include "gate/computer/channel/call_book.hpp"
#include "integration/channel/channel_fixture.hpp"

namespace qm::test {
namespace {

using namespace std::chrono_literals;

class CallLoop : public ChannelTest {
 protected:
  void SetUp() override {
    connection = open(service);
    ASSERT_TRUE(connection);
  }

  // The next frame's text, "<none>" when none came within the bound.
  std::string next() {
    auto frame = connection->next_frame();
    return frame ? frame->data : "<none>";
  }

  TestService service;
  std::shared_ptr<ServiceConnection> connection;
};

TEST_F(CallLoop, CallsBehindABlockedOneRunInArrivalOrderWhileCachedRepliesAreResent) {
  std::string z_reply = call(*connection, R"({"id":"z","tool":"echo","args":{"v":0}})");
  EXPECT_EQ(z_reply, R"({"id":"z","ok":true,"result":{"v":0}})");

  connection->send_text(R"({"id":"a","tool":"block"})");
  connection->send_text(R"({"id":"b","tool":"echo","args":{"v":2}})");
  connection->send_text(R"({"id":"c","tool":"echo","args":{"v":3}})");
  connection->send_text(R"({"id":"d","tool":"echo","args":{"v":4}})");
  // Answered from the cache while "a" still runs, byte for byte, without running again.
  EXPECT_EQ(call(*connection, R"({"id":"z","tool":"echo","args":{"v":99}})"), z_reply);
  EXPECT_EQ(desktop.wait_for_log(3),
            (std::vector<std::string>{"start echo {\"v\":0}", "end echo", "start block {}"}));

  desktop.release();
  EXPECT_EQ(next(), R"({"id":"a","ok":true,"result":{"released":true}})");
  EXPECT_EQ(next(), R"({"id":"b","ok":true,"result":{"v":2}})");
  EXPECT_EQ(next(), R"({"id":"c","ok":true,"result":{"v":3}})");
  EXPECT_EQ(next(), R"({"id":"d","ok":true,"result":{"v":4}})");
  // One at a time: each call started only after the one before it had ended.
  EXPECT_EQ(desktop.wait_for_log(10),
            (std::vector<std::string>{"start echo {\"v\":0}", "end echo", "start block {}", "end block",
                                      "start echo {\"v\":2}", "end echo", "start echo {\"v\":3}", "end echo",
                                      "start echo {\"v\":4}", "end echo"}));
}

TEST_F(CallLoop, ADuplicateInFlightIsAnsweredOnce) {
  std::string z_reply = call(*connection, R"({"id":"z","tool":"x"})");
  connection->send_text(R"({"id":"a","tool":"block"})");
  connection->send_text(R"({"id":"b","tool":"echo","args":{"v":1}})");
  connection->send_text(R"({"id":"a","tool":"block"})");
  connection->send_text(R"({"id":"b","tool":"echo","args":{"v":2}})");
  // Frames are handled in arrival order, so once the re-sent "z" is back both duplicates met their calls in flight.
  EXPECT_EQ(call(*connection, R"({"id":"z","tool":"x"})"), z_reply);
  desktop.release();
  EXPECT_EQ(next(), R"({"id":"a","ok":true,"result":{"released":true}})");
  EXPECT_EQ(next(), R"({"id":"b","ok":true,"result":{"v":1}})");
  // The next frame answers the next call, so no second reply was written for either duplicate.
  EXPECT_EQ(call(*connection, R"({"id":"s","tool":"x"})"), R"({"id":"s","ok":true,"result":{"tool":"x"}})");
  EXPECT_EQ(desktop.log().size(), 8u);
}

TEST_F(CallLoop, TheSixtyFifthReplyEvictsTheFirst) {
  std::vector<std::string> first_replies;
  for (int i = 1; i <= 65; ++i) {
    std::string id = "c" + std::to_string(i);
    first_replies.push_back(call(*connection, R"({"id":")" + id + R"(","tool":"run","args":{"k":")" + id + R"("}})"));
    ASSERT_EQ(first_replies.back(), R"({"id":")" + id + R"(","ok":true,"result":{"k":")" + id + R"(","run":)" +
                                        std::to_string(i) + "}}");
  }
  // c2 is still cached: the same bytes, nothing runs.
  EXPECT_EQ(call(*connection, R"({"id":"c2","tool":"run","args":{"k":"c2"}})"), first_replies[1]);
  // c1 was evicted: it runs again.
  EXPECT_EQ(call(*connection, R"({"id":"c1","tool":"run","args":{"k":"c1"}})"),
            R"({"id":"c1","ok":true,"result":{"k":"c1","run":66}})");
}

TEST_F(CallLoop, OldCaptureRepliesBeyondTheirByteBoundRunAgainWhileActionRepliesStayCached) {
  // Twelve frames weigh 18 MiB, over the 16 MiB kept of capture replies; the actions between them stay cached.
  std::vector<std::string> action_replies;
  std::vector<std::string> capture_replies;
  for (int i = 1; i <= 12; ++i) {
    const std::string n = std::to_string(i);
    capture_replies.push_back(call(*connection, R"({"id":"k)" + n + R"(","tool":"screen.capture"})"));
    action_replies.push_back(call(*connection, R"({"id":"a)" + n + R"(","tool":"run","args":{"k":"a)" + n + R"("}})"));
    ASSERT_EQ(action_replies.back(),
              R"({"id":"a)" + n + R"(","ok":true,"result":{"k":"a)" + n + R"(","run":)" + n + "}}");
  }
  auto capture_number = [](const std::string& reply) {
    auto value = parse_json(reply);
    EXPECT_TRUE(value && (*value)["result"]["frame"].get<std::string>().size() == ScriptedDesktop::kFrameBytes);
    return value ? (*value)["result"]["capture"].get<int>() : -1;
  };
  EXPECT_EQ(capture_number(capture_replies.back()), 12);
  // The oldest action and the newest capture come from the cache, byte for byte.
  EXPECT_EQ(call(*connection, R"({"id":"a1","tool":"run","args":{"k":"a1"}})"), action_replies.front());
  EXPECT_TRUE(call(*connection, R"({"id":"k12","tool":"screen.capture"})") == capture_replies.back());
  // The oldest captures were forgotten: they are taken again.
  EXPECT_EQ(capture_number(call(*connection, R"({"id":"k1","tool":"screen.capture"})")), 13);
  EXPECT_EQ(capture_number(call(*connection, R"({"id":"k2","tool":"screen.capture"})")), 14);
  EXPECT_EQ(call(*connection, R"({"id":"a2","tool":"run","args":{"k":"a2"}})"), action_replies[1]);
}

TEST_F(CallLoop, FramesThatAreNoCallAreDroppedSilently) {
  const std::string deep = R"({"id":"deep","args":)" + std::string(127, '[') + std::string(127, ']') + "}";
  for (std::string frame : {std::string(R"([{"id":"a","tool":"x"}])"), std::string(R"({"id":7,"tool":"x"})"),
                            std::string(R"({"id":"g","tool":"x"} trailing)"), std::string(R"({"tool":"x"})"),
                            std::string("not json"), deep})
    connection->send_text(frame);
  connection->send_binary(R"({"id":"bin","tool":"x"})");
  // The first frame written answers the sentinel: none of the above produced a reply.
  EXPECT_EQ(call(*connection, R"({"id":"sentinel","tool":"x"})"),
            R"({"id":"sentinel","ok":true,"result":{"tool":"x"}})");
  EXPECT_EQ(desktop.log(), (std::vector<std::string>{"start x {}", "end x"}));
  EXPECT_EQ(app.texts(), std::vector<std::string>{kOpen});
}

TEST_F(CallLoop, EnvelopesAndArguments) {
  struct Case {
    std::string frame;
    std::string reply;
  };
  const std::string one_mebibyte_call = [] {
    std::string head = R"({"id":"big","tool":"x","args":")", tail = R"("})";
    return head + std::string((1 << 20) - head.size() - tail.size(), 'x') + tail;
  }();
  for (const Case& c : {
           Case{R"({"id":"n","tool":"echo","args":null})", R"({"id":"n","ok":true,"result":null})"},
           Case{R"({"id":"m","tool":"echo"})", R"({"id":"m","ok":true,"result":{}})"},
           Case{R"({"id":"","tool":"x"})", R"({"id":"","ok":true,"result":{"tool":"x"}})"},
           Case{R"({"id":"t","tool":5})", R"({"id":"t","ok":true,"result":{"tool":""}})"},
           Case{R"( {"id":"w","tool":"x"} )" "\r\n\t", R"({"id":"w","ok":true,"result":{"tool":"x"}})"},
           Case{R"({"id":"e\u0041\"\n\u00e9","tool":"x"})",
                "{\"id\":\"eA\\\"\\n\xC3\xA9\",\"ok\":true,\"result\":{\"tool\":\"x\"}}"},
           Case{R"({"id":"r","tool":"refuse"})",
                R"({"error":{"code":"not_granted","message":"janela não concedida"},"id":"r","ok":false})"},
           Case{R"({"id":"o","tool":"echo","args":{"b":1,"a":{"d":[],"c":2.0}}})",
                R"({"id":"o","ok":true,"result":{"a":{"c":2.0,"d":[]},"b":1}})"},
           Case{one_mebibyte_call, R"({"id":"big","ok":true,"result":{"tool":"x"}})"},
       }) {
    EXPECT_EQ(call(*connection, c.frame), c.reply);
  }
}

TEST_F(CallLoop, AServiceThatFloodsTheQueueIsClosedForPolicyViolation) {
  const std::string z_reply = call(*connection, R"({"id":"z","tool":"x"})");
  connection->send_text(R"({"id":"a","tool":"block"})");
  ASSERT_EQ(desktop.wait_for_log(3), (std::vector<std::string>{"start x {}", "end x", "start block {}"}));
  for (std::size_t i = 0; i < computer::channel::kMaxWaitingCalls; ++i)
    connection->send_text(R"({"id":"w)" + std::to_string(i) + R"(","tool":"echo"})");
  // Frames are taken in arrival order: with the cached reply back, every call before it waits, and the channel
  // still holds them all.
  EXPECT_EQ(call(*connection, R"({"id":"z","tool":"x"})"), z_reply);
  EXPECT_FALSE(connection->gone());
  // One more is one too many.
  connection->send_text(R"({"id":"over","tool":"echo"})");
  EXPECT_TRUE(connection->wait_gone());
  EXPECT_EQ(connection->close_code_received(), std::optional<std::uint16_t>(1008));
  EXPECT_EQ(app.wait_for(2), (std::vector<std::string>{kOpen, closed_event("transport: too many calls waiting")}));
  // None of the waiting calls runs, and nothing more is written.
  desktop.release();
  ASSERT_TRUE(channels_ended());
  EXPECT_EQ(desktop.log(), (std::vector<std::string>{"start x {}", "end x", "start block {}", "end block"}));
  EXPECT_FALSE(connection->next_frame(0ms).has_value());
  EXPECT_EQ(app.texts().size(), 2u);
}

TEST_F(CallLoop, AThrowingExecutorIsReportedThenUnavailableUntilTheNextStart) {
  EXPECT_EQ(call(*connection, R"({"id":"1","tool":"throw"})"),
            R"({"error":{"code":"desktop_error","message":"o executor falhou"},"id":"1","ok":false})");
  for (const char* tool : {"session.resume", "session.update", "window.list"})
    EXPECT_EQ(call(*connection, R"({"id":"2)" + std::string(tool) + R"(","tool":")" + tool + R"("})"),
              R"({"error":{"code":"desktop_error","message":"executor indisponível"},"id":"2)" + std::string(tool) +
                  R"(","ok":false})");
  EXPECT_EQ(desktop.log(), (std::vector<std::string>{"start throw {}", "end throw"}));

  auto next_connection = open(service);
  ASSERT_TRUE(next_connection);
  EXPECT_EQ(call(*next_connection, R"({"id":"1","tool":"session.resume"})"),
            R"({"id":"1","ok":true,"result":{"tool":"session.resume"}})");
  EXPECT_EQ(desktop.sessions(), 2);
}

}  // namespace
}  // namespace qm::test
