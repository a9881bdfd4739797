// Opening the connection, the upgrade request on the wire, and every way a channel ends.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "common/hashing.hpp"
#include "integration/channel/channel_fixture.hpp"

namespace qm::test {
namespace {

using namespace std::chrono_literals;

// A loopback port nothing listens on.
std::uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// An IPv4 address of this machine that is not loopback, if it has one.
std::optional<std::string> non_loopback_address() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    auto* address = reinterpret_cast<sockaddr_in*>(entry->ifa_addr);
    if ((ntohl(address->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    found = text;
  }
  freeifaddrs(list);
  return found;
}

// ---------------------------------------------------------------------------------------------------------------

struct HeaderCase {
  const char* name;
  std::string path;
  std::string token;
  std::optional<std::string> user;
  std::optional<std::string> organization;
  std::string request_line;
  std::vector<std::string> credentials;  // header lines after the key
};

// Test names carry the case name, not the bytes of the case.
void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }

class UpgradeRequest : public ChannelTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(UpgradeRequest, CarriesExactlyItsHeadersInOrder) {
  const HeaderCase& c = GetParam();
  TestService service;
  start(service.url(c.path), c.token, c.user, c.organization);
  auto connection = service.next_connection();
  ASSERT_TRUE(connection);
  EXPECT_EQ(app.wait_for(1), std::vector<std::string>{kOpen});

  const RecordedUpgrade& request = connection->request();
  EXPECT_EQ(request.request_line, c.request_line);
  ASSERT_GE(request.header_lines.size(), 5u);
  std::string key_line = request.header_lines[4];
  ASSERT_TRUE(key_line.starts_with("sec-websocket-key: "));
  auto key = qm::base64_decode(key_line.substr(19));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->size(), 16u);

  std::vector<std::string> expected = {"host: 127.0.0.1:" + std::to_string(service.port()), "connection: Upgrade",
                                       "upgrade: websocket", "sec-websocket-version: 13", key_line};
  expected.insert(expected.end(), c.credentials.begin(), c.credentials.end());
  EXPECT_EQ(request.header_lines, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Credentials, UpgradeRequest,
    ::testing::Values(
        HeaderCase{"all_present", "/computer?x=1", "tok", "u-1", "org-1", "GET /computer?x=1 HTTP/1.1",
                   {"authorization: Bearer tok", "x-dev-user-id: u-1", "x-dev-organization-id: org-1"}},
        HeaderCase{"empty_token_and_absent_ids", "/computer", "", std::nullopt, std::nullopt,
                   "GET /computer HTTP/1.1", {}},
        HeaderCase{"empty_ids", "/c", "t", "", "", "GET /c HTTP/1.1", {"authorization: Bearer t"}},
        HeaderCase{"user_only_no_path", "", "", "u", std::nullopt, "GET / HTTP/1.1", {"x-dev-user-id: u"}},
        HeaderCase{"query_without_path", "?a=b", "", std::nullopt, "o", "GET /?a=b HTTP/1.1",
                   {"x-dev-organization-id: o"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChannelTest, HostHeaderComesFromTheAuthorityAsWritten) {
  TestService service;
  start("ws://localhost:" + std::to_string(service.port()));
  auto connection = service.next_connection();
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->request().request_line, "GET / HTTP/1.1");
  EXPECT_EQ(connection->request().header_lines.at(0), "host: localhost:" + std::to_string(service.port()));
  EXPECT_EQ(app.wait_for(1), std::vector<std::string>{kOpen});
}

// ---------------------------------------------------------------------------------------------------------------
// Refusals before or while connecting

TEST_F(ChannelTest, UnreachablePortIsReportedEvenAfterAStop) {
  for (bool stop_first : {false, true}) {
    EventLog log;
    auto started = computer::computer_channel_start(
        log, computer::ChannelConfig{"ws://127.0.0.1:" + std::to_string(closed_port()) + "/c", "tok", {}, {}},
        desktop.factory());
    ASSERT_TRUE(started.has_value());
    if (stop_first) computer::next_channel_generation();
    EXPECT_EQ(log.wait_for(1), std::vector<std::string>{closed_event("connect: Connection refused")});
    ASSERT_TRUE(channels_ended());
    EXPECT_EQ(log.texts().size(), 1u);
  }
}

TEST_F(ChannelTest, RefusedUpgradeReportsTheHttpStatus) {
  for (int status : {401, 403, 500}) {
    EventLog log;
    TestService service(ServiceOptions::refusing(status));
    auto started = computer::computer_channel_start(log, computer::ChannelConfig{service.url(), "tok", {}, {}},
                                                    desktop.factory());
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(log.wait_for(1), std::vector<std::string>{closed_event("connect: http " + std::to_string(status))});
    ASSERT_TRUE(channels_ended());
  }
}

TEST_F(ChannelTest, RefusedAddressesNeverConnect) {
  TestService service(ServiceOptions::bound_to("0.0.0.0"));
  std::string port = std::to_string(service.port());
  struct Case {
    std::string url;
    std::string reason_prefix;
  };
  std::vector<Case> cases = {
      {"http://127.0.0.1:" + port + "/", "connect: "},
      {"ws://user:pass@127.0.0.1:" + port + "/", "handshake: "},
      {"ws://127.0.0.1:" + port + "/a b", "handshake: "},
      {"ws://:" + port + "/", "connect: "},
  };
  // Plain ws:// to this machine's own outside address would reach the service: it must not even try.
  if (auto outside = non_loopback_address()) cases.push_back({"ws://" + *outside + ":" + port + "/", "connect: "});
  for (const Case& c : cases) {
    EventLog log;
    ASSERT_TRUE(computer::computer_channel_start(log, computer::ChannelConfig{c.url, "secret-token", {}, {}},
                                                 desktop.factory())
                    .has_value());
    auto events = log.wait_for(1);
    ASSERT_EQ(events.size(), 1u) << c.url;
    EXPECT_TRUE(events[0].starts_with(R"(computer-channel {"detail":{"reason":")" + c.reason_prefix)) << events[0];
    EXPECT_TRUE(events[0].ends_with(R"("},"status":"closed"})")) << events[0];
    EXPECT_EQ(events[0].find("secret-token"), std::string::npos);
    // The log belongs to this round: its channel is over before it goes.
    ASSERT_TRUE(channels_ended());
  }
  EXPECT_EQ(service.tcp_connections(), 0u);
}

TEST_F(ChannelTest, HeaderValuesWithLineBreaksAreRefusedBeforeConnecting) {
  TestService service;
  struct Case {
    std::string token;
    std::optional<std::string> user;
  };
  for (const Case& c : {Case{"tok\r\nx-injected: 1", {}}, Case{"tok", "u\n1"}}) {
    EventLog log;
    ASSERT_TRUE(computer::computer_channel_start(log, computer::ChannelConfig{service.url(), c.token, c.user, {}},
                                                 desktop.factory())
                    .has_value());
    auto events = log.wait_for(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].starts_with(R"(computer-channel {"detail":{"reason":"handshake: )")) << events[0];
    EXPECT_EQ(events[0].find("injected"), std::string::npos);
    ASSERT_TRUE(channels_ended());
  }
  EXPECT_EQ(service.tcp_connections(), 0u);
}

// A loopback listener that never accepts. With its queue filled by one connection the kernel drops further
// connection attempts unanswered; otherwise the TCP handshake completes but nothing is ever said.
class SilentListener {
 public:
  explicit SilentListener(bool queue_filled) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 0) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      ADD_FAILURE() << "no listener";
    port_ = ntohs(address.sin_port);
    if (queue_filled) {
      filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(filler_, reinterpret_cast<sockaddr*>(&address), size) != 0) ADD_FAILURE() << "no filler";
    }
  }
  ~SilentListener() {
    if (filler_ >= 0) ::close(filler_);
    ::close(fd_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  int filler_ = -1;
  std::uint16_t port_ = 0;
};

enum class Step { connect, tls, upgrade };

struct StepCase {
  const char* name;
  Step step;
};

void PrintTo(const StepCase& c, std::ostream* out) { *out << c.name; }

class StepTimeouts : public ChannelTest, public ::testing::WithParamInterface<StepCase> {};

// Only the step under test has a short limit; the others keep theirs, longer than the test waits.
TEST_P(StepTimeouts, EndTheAttemptWithAConnectReason) {
  const StepCase& c = GetParam();
  computer::ChannelOptions options;
  std::optional<SilentListener> listener;
  std::optional<TestService> service;
  std::string url;
  switch (c.step) {
    case Step::connect:
      listener.emplace(true);
      url = "ws://127.0.0.1:" + std::to_string(listener->port()) + "/c";
      options.timeouts.connect = 200ms;
      break;
    case Step::tls:
      listener.emplace(false);
      url = "wss://127.0.0.1:" + std::to_string(listener->port()) + "/c";
      options.timeouts.tls = 200ms;
      break;
    case Step::upgrade:
      service.emplace(ServiceOptions::holding());
      url = service->url();
      options.timeouts.upgrade = 200ms;
      break;
  }
  start(url, "tok", std::nullopt, std::nullopt, options);
  EXPECT_EQ(app.wait_for(1), std::vector<std::string>{closed_event("connect: The socket was closed due to a timeout")});
  if (service) {
    auto connection = service->next_connection();
    ASSERT_TRUE(connection);
    EXPECT_TRUE(connection->wait_gone());
  }
  ASSERT_TRUE(channels_ended());
  EXPECT_EQ(app.texts().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Connecting, StepTimeouts,
                         ::testing::Values(StepCase{"tcp_connect", Step::connect}, StepCase{"tls_handshake", Step::tls},
                                           StepCase{"upgrade", Step::upgrade}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------------------------
// Ends reported by the service

struct EndCase {
  const char* name;
  std::function<void(ServiceConnection&)> act;
  std::string event;  // exact, or a prefix when it ends with "…"
};

// Test names carry the case name, not the bytes of the case.
void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class ServiceEnds : public ChannelTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ServiceEnds, ReportTheirStatus) {
  const EndCase& c = GetParam();
  TestService service;
  auto connection = open(service);
  ASSERT_TRUE(connection);
  c.act(*connection);
  auto events = app.wait_for(2);
  ASSERT_EQ(events.size(), 2u);
  if (c.event.ends_with("…")) {
    std::string prefix = c.event.substr(0, c.event.size() - std::string("…").size());
    EXPECT_TRUE(events[1].starts_with(prefix)) << events[1];
  } else {
    EXPECT_EQ(events[1], c.event);
  }
  EXPECT_TRUE(connection->wait_gone());
  ASSERT_TRUE(channels_ended());
  EXPECT_EQ(app.texts().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ServiceEnds,
    ::testing::Values(
        EndCase{"close_4001", [](ServiceConnection& c) { c.close(4001, "replaced"); },
                R"(computer-channel {"detail":{"code":4001},"status":"superseded"})"},
        EndCase{"close_1000_with_reason", [](ServiceConnection& c) { c.close(1000, "bye"); },
                R"(computer-channel {"detail":{"code":1000,"reason":"server closed"},"status":"closed"})"},
        EndCase{"close_4000", [](ServiceConnection& c) { c.close(4000); },
                R"(computer-channel {"detail":{"code":4000,"reason":"server closed"},"status":"closed"})"},
        EndCase{"close_without_code", [](ServiceConnection& c) { c.close(std::nullopt); },
                R"(computer-channel {"detail":{"code":null,"reason":"server closed"},"status":"closed"})"},
        EndCase{"tcp_dropped", [](ServiceConnection& c) { c.drop(); },
                R"(computer-channel {"detail":{"reason":"transport: …)"},
        EndCase{"invalid_utf8_text_frame", [](ServiceConnection& c) { c.send_raw("\x81\x02\xC3\x28"); },
                closed_event("transport: The WebSocket frame payload was not valid utf8")},
        EndCase{"message_over_one_mebibyte",
                [](ServiceConnection& c) { c.send_text(std::string((1 << 20) + 1, ' ')); },
                closed_event("transport: The WebSocket message exceeded the locally configured limit")}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------------------------
// Ends decided here: a stop or a newer start ends an older channel without a word.

TEST_F(ChannelTest, StopEndsAnOpenChannelSilently) {
  TestService service;
  auto connection = open(service);
  ASSERT_TRUE(connection);
  computer::next_channel_generation();
  EXPECT_TRUE(connection->wait_gone());
  ASSERT_TRUE(channels_ended());
  EXPECT_EQ(app.texts(), std::vector<std::string>{kOpen});
}

TEST_F(ChannelTest, StopWithCallsWaitingRunsNoneAndWritesNoReply) {
  TestService service;
  auto connection = open(service);
  ASSERT_TRUE(connection);
  connection->send_text(R"({"id":"a","tool":"block"})");
  connection->send_text(R"({"id":"b","tool":"echo"})");
  connection->send_text(R"({"id":"c","tool":"echo"})");
  ASSERT_EQ(desktop.wait_for_log(1), std::vector<std::string>{"start block {}"});
  computer::next_channel_generation();
  EXPECT_TRUE(connection->wait_gone());
  desktop.release();
  ASSERT_TRUE(channels_ended());
  EXPECT_EQ(desktop.log(), (std::vector<std::string>{"start block {}", "end block"}));
  EXPECT_FALSE(connection->next_frame(0ms).has_value());
  EXPECT_EQ(app.texts(), std::vector<std::string>{kOpen});
}

TEST_F(ChannelTest, ANewerStartSupersedesAnOpenChannel) {
  TestService service;
  auto first = open(service);
  ASSERT_TRUE(first);
  auto second = open(service);
  ASSERT_TRUE(second);
  EXPECT_TRUE(first->wait_gone());
  EXPECT_FALSE(second->gone());
  EXPECT_EQ(call(*second, R"({"id":"1","tool":"x"})"), R"({"id":"1","ok":true,"result":{"tool":"x"}})");
  EXPECT_EQ(app.texts(), (std::vector<std::string>{kOpen, kOpen}));
}

TEST_F(ChannelTest, TwoQuickStartsOpenOnlyTheSecond) {
  TestService service(ServiceOptions::holding());
  start(service.url());
  start(service.url());
  auto a = service.next_connection();
  auto b = service.next_connection();
  ASSERT_TRUE(a && b);
  a->accept();
  b->accept();
  auto events = app.wait_for(1);
  EXPECT_EQ(events, std::vector<std::string>{kOpen});
  // Exactly one of the two stays: the one the second start made.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!(a->gone() || b->gone()) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_NE(a->gone(), b->gone());
  auto& kept = a->gone() ? *b : *a;
  EXPECT_EQ(call(kept, R"({"id":"1","tool":"x"})"), R"({"id":"1","ok":true,"result":{"tool":"x"}})");
  EXPECT_TRUE(channels_ended(10s, 1));
  EXPECT_EQ(app.texts(), std::vector<std::string>{kOpen});
}

// A channel replaced by a newer start reports nothing more, whatever becomes of it: a slow older attempt that fails
// after the newer channel opened, or an open older channel that the service closes before its next generation check.
// The pages act on every status they hear, so either would have them restart the channel they started last.
TEST_F(ChannelTest, AChannelReplacedByANewerStartReportsNothingMore) {
  {
    SCOPED_TRACE("an older attempt failing after the newer channel opened");
    TestService slow(ServiceOptions::holding());
    TestService service;
    start(slow.url());
    auto held = slow.next_connection();
    ASSERT_TRUE(held);
    auto connection = open(service);
    ASSERT_TRUE(connection);
    held->refuse(401);
    ASSERT_TRUE(channels_ended(10s, 1));
    EXPECT_EQ(app.texts(), std::vector<std::string>{kOpen});
    EXPECT_EQ(call(*connection, R"({"id":"1","tool":"x"})"), R"({"id":"1","ok":true,"result":{"tool":"x"}})");
    computer::next_channel_generation();
    ASSERT_TRUE(channels_ended());
  }
  {
    SCOPED_TRACE("an open older channel closed by the service after a newer start");
    EventLog log;
    TestService service;
    TestService slow(ServiceOptions::holding());
    ASSERT_TRUE(
        computer::computer_channel_start(log, computer::ChannelConfig{service.url(), "tok", {}, {}}, desktop.factory())
            .has_value());
    auto older = service.next_connection();
    ASSERT_TRUE(older);
    ASSERT_EQ(log.wait_for(1), std::vector<std::string>{kOpen});
    ASSERT_TRUE(
        computer::computer_channel_start(log, computer::ChannelConfig{slow.url(), "tok", {}, {}}, desktop.factory())
            .has_value());
    auto newer = slow.next_connection();
    ASSERT_TRUE(newer);
    older->close(1000, "bye");
    ASSERT_TRUE(older->wait_gone());
    ASSERT_TRUE(channels_ended(10s, 1));
    newer->accept();
    EXPECT_EQ(log.wait_for(2), (std::vector<std::string>{kOpen, kOpen}));
    // The newer channel reports into this scope's log: it ends, silently, before the log and its service go.
    computer::next_channel_generation();
    ASSERT_TRUE(channels_ended());
  }
}

TEST_F(ChannelTest, AStopDuringASlowUpgradeOpensNothingYetAFailureIsStillReported) {
  for (bool accept : {true, false}) {
    EventLog log;
    TestService service(ServiceOptions::holding());
    ASSERT_TRUE(computer::computer_channel_start(log, computer::ChannelConfig{service.url(), "tok", {}, {}},
                                                 desktop.factory())
                    .has_value());
    auto connection = service.next_connection();
    ASSERT_TRUE(connection);
    computer::next_channel_generation();
    // The attempt is not given up for the stop: it waits for its answer past a generation check.
    EXPECT_FALSE(connection->wait_gone(800ms));
    if (accept) connection->accept();
    else connection->refuse(401);
    EXPECT_TRUE(connection->wait_gone());
    ASSERT_TRUE(channels_ended());
    // An upgrade that succeeds after the stop is dropped without a word; one that fails is reported all the same.
    EXPECT_EQ(log.texts(), accept ? std::vector<std::string>{} : std::vector<std::string>{closed_event("connect: http 401")});
  }
}

TEST_F(ChannelTest, ShutdownWaitsForARunningCallOnlyWithinItsBound) {
  TestService service;
  auto connection = open(service);
  ASSERT_TRUE(connection);
  connection->send_text(R"({"id":"a","tool":"block"})");
  ASSERT_EQ(desktop.wait_for_log(1), std::vector<std::string>{"start block {}"});
  // The call is never interrupted, so its thread outlives a short bound...
  EXPECT_FALSE(computer::shutdown_channels(50ms));
  EXPECT_TRUE(connection->wait_gone());
  EXPECT_EQ(computer::live_channel_count(), 1u);
  // ...and ends once the call returns; its reply is never written.
  desktop.release();
  EXPECT_TRUE(computer::shutdown_channels(10s));
  EXPECT_FALSE(connection->next_frame(0ms).has_value());
  EXPECT_EQ(app.texts(), std::vector<std::string>{kOpen});
}

// The write limit is counted from the write's start. Making a reply of many megabytes takes the desktop and the
// encoder a while before that, the longer the busier the machine, so the wait for the end starts only once the
// reply's first bytes have reached the service: from there the channel, which looks at a running write twice a
// second, owes the end within the limit and one look, far below the default limit a channel ignoring its options
// would keep.
TEST_F(ChannelTest, AWriteThatStallsTimesOut) {
  constexpr auto kWriteLimit = 500ms;
  constexpr auto kLook = 500ms;
  constexpr auto kBusyMachine = 5s;
  static_assert(kWriteLimit + kLook + kBusyMachine < computer::ChannelTimeouts{}.write);
  TestService service;
  computer::ChannelOptions options;
  options.timeouts.write = kWriteLimit;
  auto connection = open(service, options);
  ASSERT_TRUE(connection);
  connection->pause_reading();
  // The read the service already had waiting takes this reply; nothing after it is read.
  EXPECT_EQ(call(*connection, R"({"id":"p","tool":"x"})"), R"({"id":"p","ok":true,"result":{"tool":"x"}})");
  connection->send_text(R"({"id":"b","tool":"big"})");
  const auto making_bound = std::chrono::steady_clock::now() + 120s;
  while (connection->unread_bytes() == 0 && app.texts().size() == 1 && std::chrono::steady_clock::now() < making_bound)
    std::this_thread::sleep_for(5ms);
  ASSERT_GT(connection->unread_bytes(), 0u) << "the reply was never written";
  EXPECT_EQ(app.wait_for(2, kWriteLimit + kLook + kBusyMachine),
            (std::vector<std::string>{kOpen, closed_event("write: canal caiu")}));
  connection->resume_reading();
  EXPECT_TRUE(connection->wait_gone());
  ASSERT_TRUE(channels_ended());
  EXPECT_EQ(app.texts().size(), 2u);
}

// A Close frame read right behind frames still to be answered: the frames are answered first, in order, and the
// end is the Close frame's, not a failed write.
TEST_F(ChannelTest, ACloseFrameRightBehindCachedIdsComesAfterTheirReplies) {
  TestService service;
  auto connection = open(service);
  ASSERT_TRUE(connection);
  const std::vector<std::string> frames = {R"({"id":"z","tool":"x"})", R"({"id":"y","tool":"echo"})"};
  std::vector<std::string> replies;
  std::string burst;
  for (const std::string& frame : frames) {
    replies.push_back(call(*connection, frame));
    burst += "\x81" + std::string(1, static_cast<char>(frame.size())) + frame;
  }
  ASSERT_EQ(replies, (std::vector<std::string>{R"({"id":"z","ok":true,"result":{"tool":"x"}})",
                                               R"({"id":"y","ok":true,"result":{}})"}));
  // One write, so the channel reads all at once: both calls again, then a Close frame with code 1000.
  connection->send_raw(burst + "\x88\x02\x03\xE8");
  for (const std::string& reply : replies) {
    auto resent = connection->next_frame();
    ASSERT_TRUE(resent);
    EXPECT_EQ(resent->data, reply);
  }
  EXPECT_EQ(app.wait_for(2),
            (std::vector<std::string>{
                kOpen, R"(computer-channel {"detail":{"code":1000,"reason":"server closed"},"status":"closed"})"}));
  ASSERT_TRUE(channels_ended());
  EXPECT_EQ(app.texts().size(), 2u);
}

// The names of this process's threads.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  DIR* folder = ::opendir("/proc/self/task");
  while (dirent* entry = folder ? ::readdir(folder) : nullptr) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  if (folder) ::closedir(folder);
  return names;
}

TEST_F(ChannelTest, TheChannelThreadHasNoNameOfItsOwn) {
  std::ifstream own_comm("/proc/thread-self/comm");
  std::string own;
  ASSERT_TRUE(std::getline(own_comm, own));
  TestService service;
  auto same_as_own = [&] { return std::ranges::count(thread_names(), own); };
  auto before = same_as_own();
  ASSERT_TRUE(open(service));
  // The call worker names itself once it runs; until then it too carries the starter's name.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::ranges::count(thread_names(), "qm-chan-call") == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  // An unnamed thread keeps the name of the thread that started it.
  EXPECT_EQ(same_as_own(), before + 1);
}

// The channel's socket to the service, found by its peer's port.
std::optional<int> socket_to_port(std::uint16_t port) {
  std::optional<int> found;
  DIR* folder = ::opendir("/proc/self/fd");
  while (dirent* entry = folder ? ::readdir(folder) : nullptr) {
    int fd = std::atoi(entry->d_name);
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (fd > 2 && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 && peer.sin_family == AF_INET &&
        ntohs(peer.sin_port) == port)
      found = fd;
  }
  if (folder) ::closedir(folder);
  return found;
}

TEST_F(ChannelTest, TheConnectionIsNotInheritedByLaunchedPrograms) {
  TestService service;
  auto connection = open(service);
  ASSERT_TRUE(connection);
  auto fd = socket_to_port(service.port());
  ASSERT_TRUE(fd.has_value());
  EXPECT_TRUE(::fcntl(*fd, F_GETFD) & FD_CLOEXEC);
}

}  // namespace
}  // namespace qm::test
