// The channel against someone else's WebSocket server: the npm package "ws" run by Node.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "integration/channel/channel_fixture.hpp"

extern char** environ;

namespace qm::test {
namespace {

using namespace std::chrono_literals;

// The Node peer as a child process whose standard output is read line by line with a bound.
class NodePeer {
 public:
  explicit NodePeer(const std::string& scenario) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::string node = "node", script = QM_WS_PEER_SCRIPT, folder = QM_WS_PEER_DIR;
    char* argv[] = {node.data(), script.data(), folder.data(), const_cast<char*>(scenario.c_str()), nullptr};
    if (posix_spawnp(&pid_, "node", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
  }

  ~NodePeer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  // The next line the peer printed, parsed; null when none came within the bound.
  Json next(std::chrono::milliseconds bound = 10s) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      if (auto end = buffered_.find('\n'); end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return parse_json(line).value_or(Json("unparsable: " + line));
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || out_ < 0) return nullptr;
      pollfd ready{out_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      ssize_t got = ::read(out_, chunk, sizeof chunk);
      if (got <= 0) return nullptr;
      buffered_.append(chunk, static_cast<std::size_t>(got));
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffered_;
};

class WsPeer : public ChannelTest {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(std::filesystem::path(QM_WS_PEER_DIR) / "node_modules/ws/package.json"))
      GTEST_SKIP() << "the ws package is installed by the channel_ws_peer_install test";
  }

  // Starts the peer, connects the channel to it and checks the upgrade headers it saw.
  void connect(NodePeer& peer) {
    Json listening = peer.next();
    ASSERT_TRUE(listening.contains("port")) << listening.dump();
    start("ws://127.0.0.1:" + std::to_string(listening["port"].get<int>()) + "/computer", "tok", "u1", "");
    Json headers = peer.next();
    EXPECT_EQ(headers, Json::parse(R"({"headers":["authorization","connection","host","sec-websocket-key",
                                                  "sec-websocket-version","upgrade","x-dev-user-id"]})"));
  }
};

TEST_F(WsPeer, FragmentedCallPingBinaryAndSuperseded) {
  NodePeer peer("fragments_ping_superseded");
  connect(peer);
  EXPECT_EQ(peer.next(), Json::parse(R"({"reply":"{\"id\":\"f1\",\"ok\":true,\"result\":{\"parts\":3}}"})"));
  EXPECT_EQ(peer.next(), Json::parse(R"({"pong":"are-you-there"})"));
  // The binary frame ran nothing: the next reply answers the call after it.
  EXPECT_EQ(peer.next(), Json::parse(R"({"reply":"{\"id\":\"after\",\"ok\":true,\"result\":[1]}"})"));
  EXPECT_TRUE(peer.next().contains("closed"));
  EXPECT_EQ(app.wait_for(2), (std::vector<std::string>{
                                 kOpen, R"(computer-channel {"detail":{"code":4001},"status":"superseded"})"}));
}

struct PeerEndCase {
  const char* scenario;
  bool answers_a_call;
  std::string event;  // exact, or a prefix ending in "…"
};

// Test names carry the case name, not the bytes of the case.
void PrintTo(const PeerEndCase& c, std::ostream* out) { *out << c.scenario; }

class WsPeerEnds : public WsPeer, public ::testing::WithParamInterface<PeerEndCase> {};

TEST_P(WsPeerEnds, ReportTheirStatus) {
  const PeerEndCase& c = GetParam();
  NodePeer peer(c.scenario);
  connect(peer);
  if (c.answers_a_call) {
    EXPECT_EQ(peer.next(), Json::parse(R"({"reply":"{\"id\":\"1\",\"ok\":true,\"result\":{}}"})"));
  }
  auto events = app.wait_for(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], kOpen);
  if (c.event.ends_with("…")) {
    EXPECT_TRUE(events[1].starts_with(c.event.substr(0, c.event.size() - 3))) << events[1];
  } else {
    EXPECT_EQ(events[1], c.event);
  }
  ASSERT_TRUE(channels_ended());
  EXPECT_EQ(app.texts().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, WsPeerEnds,
    ::testing::Values(
        PeerEndCase{"close_normal", true,
                    R"(computer-channel {"detail":{"code":1000,"reason":"server closed"},"status":"closed"})"},
        PeerEndCase{"close_without_code", false,
                    R"(computer-channel {"detail":{"code":null,"reason":"server closed"},"status":"closed"})"},
        PeerEndCase{"terminate", false, R"(computer-channel {"detail":{"reason":"transport: …)"}),
    [](const auto& info) { return std::string(info.param.scenario); });

}  // namespace
}  // namespace qm::test
