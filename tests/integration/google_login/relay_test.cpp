// The relay on real loopback sockets: routes, refusals, framing limits, time limits and its one-shot life.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "common/json_text.hpp"
#include "google_login/http_request.hpp"
#include "google_login/login_relay.hpp"
#include "google_login/relay_page.hpp"
#include "loopback_client.hpp"

namespace qm::google_login {
// Google Test finds this overload by argument-dependent lookup, which is why it sits in the
// outcome's own namespace; a failed comparison of RelayOutcome then prints the kind and the text
// as a JSON string literal, so an empty or escaped text stays visible.
void PrintTo(const RelayOutcome& outcome, std::ostream* out) {
  *out << (outcome.kind == RelayOutcome::Kind::id_token ? "token " : "error ") << qm::json_string_literal(outcome.text);
}
}  // namespace qm::google_login

namespace {

using namespace qm::google_login;
using namespace std::chrono_literals;
using qm::test::Chunk;
using qm::test::converse;
using qm::test::http_request;
using qm::test::status_line;

// kConfig is the JSON text the relay is started with, and kReadConfig holds the same three values
// already parsed; page() renders with kReadConfig, so the two must change together or every page
// comparison fails.
constexpr const char* kConfig = R"({"apiKey":"key-1","authDomain":"example.firebaseapp.com","projectId":"example"})";
const RelayConfig kReadConfig{"key-1", "example.firebaseapp.com", "example"};
// The state is matched exactly: the refusal cases change only the case of its last character, or
// send its first 16 of 32 characters, and both get 403.
constexpr const char* kState = "0123456789abcdef0123456789abcdef";

// Room enough for any test; the tests that are about time make them short themselves.
constexpr RelayTimings kRoomy{30s, 3s, 10s};

// Builds a whole expected response from http_response_head and the body's byte count, so for k204
// to k503 the expected bytes are the head alone, with a zero length.
std::string response_with(const std::string& status, const std::string& type, const std::string& body) {
  return http_response_head(status, type, body.size()) + body;
}
const std::string k204 = response_with("204 No Content", "text/plain", "");
const std::string k403 = response_with("403 Forbidden", "text/plain", "");
const std::string k404 = response_with("404 Not Found", "text/plain", "");
const std::string k503 = response_with("503 Service Unavailable", "text/plain", "");

std::string relay_post(std::uint16_t port, const std::string& body, const std::string& extra = "") {
  return http_request("POST", "/relay", port, body, extra);
}
// rest is pasted before the closing brace and must begin with a comma; for example, rest
// ,"id_token":"t" yields {"state":"<kState>","id_token":"t"}, and with no rest the body carries
// the state alone.
std::string right_state_body(const std::string& rest = "") {
  return std::string(R"({"state":")") + kState + "\"" + rest + "}";
}

class RelayTest : public ::testing::Test {
 protected:
  // A relay that cannot start throws its error text, which fails the test with that text; each
  // stopper is kept so TearDown can stop the relays a test leaves running, also after a failed
  // assertion.
  StartedRelay start(RelayTimings timings = kRoomy, const std::string& state = kState) {
    auto relay = start_login_relay(kConfig, state, RelayOptions{timings});
    if (!relay) throw std::runtime_error(relay.error());
    stoppers_.push_back(relay->stopper);
    return std::move(*relay);
  }
  // Runs after every test, also one that failed midway, so no relay keeps its port or thread into
  // the next test.
  void TearDown() override {
    for (auto& stopper : stoppers_) stopper.stop();
  }

  // What the receiver holds once the relay has ended, or a marker that it did not end in time.
  static std::optional<RelayOutcome> ended_with(StartedRelay& relay) {
    // Waits up to 10 s; nullopt stays in place when the channel closes without an outcome, as the
    // stopped and timed-out relay tests expect.
    std::optional<RelayOutcome> outcome;
    const auto wait = relay.receiver.wait_for(10s, outcome);
    // A wait that runs out becomes a failure outcome rather than nullopt, so a test expecting
    // closed-without-outcome cannot pass against a relay that is merely still running.
    if (wait == OutcomeReceiver::Wait::timed_out) return RelayOutcome::failure("<relay still running>");
    return outcome;
  }

  // The expected 200 response for every accepted GET, built with the same renderer and state the
  // relay uses, so the comparison is byte for byte.
  std::string page() const { return response_with("200 OK", "text/html; charset=utf-8", render_relay_page(kReadConfig, kState)); }

 private:
  std::vector<RelayStopper> stoppers_;
};

// Every request here is answered (or dropped) without ending the relay; the last, right one ends it.
TEST_F(RelayTest, RefusalsAndRoutesKeepTheRelayListening) {
  auto relay = start();
  const auto port = relay.port;
  // Hand-built requests need this line: requests with no Host header, or a foreign one, are
  // refused with 403.
  const std::string host = "Host: localhost:" + std::to_string(port) + "\r\n";
  const std::string padding_line = "X-Pad: ";  // "X-Pad: " + n bytes + CR LF
  // A GET / head of exactly `size` bytes, CR LF CR LF included.
  auto head_of_size = [&](std::size_t size) {
    const std::string start = "GET / HTTP/1.1\r\n" + host;
    // fixed counts the request line, the Host line, "X-Pad: " and 4 bytes for the CR LF closing
    // the pad line plus the empty line; with a five-digit port it is 16 + 23 + 7 + 4 = 50, so size
    // 8192 gets 8142 pad bytes. size must exceed fixed, or the subtraction wraps.
    const std::size_t fixed = start.size() + padding_line.size() + 4;
    return start + padding_line + std::string(size - fixed, 'a') + "\r\n\r\n";
  };
  struct Case {
    std::string name;
    std::vector<Chunk> chunks;
    std::string expected;  // the whole response; "" = closed without one
  };
  // A request right in every other way, reused by the route and host refusals so each is refused
  // for its path, method or host alone; none of them may end the relay, since this same body
  // succeeds at the end.
  const std::string valid = right_state_body(R"(,"id_token":"t")");
  // Each case runs on a new connection to the same relay. Heads of 8192 and 8193 bytes are served
  // and 8194 is dropped; the over-limit body declares 16385 bytes, one more than the largest body
  // accepted in the next test, and is dropped before any body is sent.
  const Case cases[] = {
      {"page", {{http_request("GET", "/", port)}}, page()},
      {"page with query", {{http_request("GET", "/?x", port)}}, page()},
      {"page with empty query", {{http_request("GET", "/?", port)}}, page()},
      {"index", {{http_request("GET", "/index.html", port)}}, k404},
      {"favicon", {{http_request("GET", "/favicon.ico", port)}}, k404},
      {"GET relay", {{http_request("GET", "/relay", port)}}, k404},
      {"query without path", {{http_request("GET", "?x", port)}}, k404},
      {"POST relay with query", {{http_request("POST", "/relay?x", port, valid)}}, k404},
      {"POST page", {{http_request("POST", "/", port, valid)}}, k404},
      {"lower-case get", {{http_request("get", "/", port)}}, k404},
      {"lower-case post", {{http_request("post", "/relay", port, valid)}}, k404},
      {"HEAD", {{http_request("HEAD", "/", port)}}, k404},
      {"wrong state", {{relay_post(port, R"({"state":"0123456789abcdef0123456789abcdeF","id_token":"t"})")}}, k403},
      {"state prefix", {{relay_post(port, R"({"state":"0123456789abcdef","id_token":"t"})")}}, k403},
      {"state not text", {{relay_post(port, R"({"state":5,"id_token":"t"})")}}, k403},
      {"no state", {{relay_post(port, R"({"id_token":"t"})")}}, k403},
      {"array body", {{relay_post(port, std::string(R"([")") + kState + "\"]")}}, k403},
      {"trailing garbage", {{relay_post(port, valid + " x")}}, k403},
      {"two documents", {{relay_post(port, valid + valid)}}, k403},
      {"not JSON", {{relay_post(port, "state=" + std::string(kState))}}, k403},
      {"empty body", {{relay_post(port, "")}}, k403},
      {"deeply nested body", {{relay_post(port, std::string(8000, '[') + std::string(8000, ']'))}}, k403},
      {"length name with a space",
       {{"POST /relay HTTP/1.1\r\n" + host + "Content-Length : " + std::to_string(valid.size()) + "\r\n\r\n" + valid}},
       k403},
      {"foreign host GET", {{"GET / HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) + "\r\n\r\n"}}, k403},
      {"foreign host POST",
       {{"POST /relay HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) +
         "\r\nContent-Length: " + std::to_string(valid.size()) + "\r\n\r\n" + valid}},
       k403},
      {"no host", {{"GET / HTTP/1.1\r\n\r\n"}}, k403},
      {"no target", {{"GET\r\n" + host + "\r\n"}}, ""},
      {"body over the limit", {{"POST /relay HTTP/1.1\r\n" + host + "Content-Length: 16385\r\n\r\n"}}, ""},
      {"head of 8192 bytes", {{head_of_size(8192)}}, page()},
      {"head ending at byte 8193", {{head_of_size(8193)}}, page()},
      {"head ending at byte 8194", {{head_of_size(8194)}}, ""},
      {"head unterminated past the limit", {{"GET / HTTP/1.1\r\n" + host + std::string(8193, 'a')}}, ""},
      {"client leaves mid-head", {{"GET / HTTP/1.1\r\n", 0ms, true}}, ""},
      {"client leaves mid-body",
       {{"POST /relay HTTP/1.1\r\n" + host + "Content-Length: 100\r\n\r\n" + valid.substr(0, 10), 0ms, true}},
       k403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // converse sends the chunks and collects what the relay writes until it closes; ended must
    // hold in every case, so the relay closes each connection after one answer or none.
    const auto received = converse(port, c.chunks);
    EXPECT_TRUE(received.ended);
    EXPECT_EQ(received.bytes, c.expected);
  }

  // Nothing above delivered an outcome, so the right state is still taken.
  std::optional<RelayOutcome> early;
  // A zero wait only checks that no outcome has been delivered yet.
  EXPECT_EQ(relay.receiver.wait_for(0ms, early), OutcomeReceiver::Wait::timed_out);
  // The first right post gets 204, delivers its token and closes the listener, so the port then
  // refuses connections.
  EXPECT_EQ(converse(port, {{relay_post(port, valid)}}).bytes, k204);
  EXPECT_EQ(ended_with(relay), RelayOutcome::token("t"));
  EXPECT_TRUE(qm::test::refuses_connections(port));
}

// Each accepted POST ends its relay with one outcome and a 204; afterwards the port refuses connections.
TEST_F(RelayTest, AcceptedPostsAndTheirOutcomes) {
  // Builds a body of exactly size bytes: the state, token "big" and an open "pad" string, then 'p'
  // bytes, then the closing quote and brace that the 2 accounts for; pad_to(16384) is the largest
  // body this test expects accepted.
  const auto pad_to = [](std::size_t size) {
    std::string body = right_state_body(R"(,"id_token":"big","pad":")");
    body += std::string(size - body.size() - 2, 'p') + "\"}";
    return body;
  };
  struct Case {
    std::string name;
    // A function of the port because each case starts its own relay on a new port, and the
    // hand-built Host lines must name it.
    std::function<std::vector<Chunk>(std::uint16_t port)> chunks;
    RelayOutcome outcome;
  };
  const auto body_only = [](std::string body) {
    return [body](std::uint16_t port) { return std::vector<Chunk>{{relay_post(port, body)}}; };
  };
  // As these cases show, a non-empty string id_token wins over any error; otherwise a string error
  // is passed on as it is, even when empty; with neither, the failure text is google_login_failed.
  const Case cases[] = {
      {"token", body_only(right_state_body(R"(,"id_token":"tok")")), RelayOutcome::token("tok")},
      {"error text", body_only(right_state_body(R"(,"error":"auth/popup-closed")")),
       RelayOutcome::failure("auth/popup-closed")},
      {"empty token, no error", body_only(right_state_body(R"(,"id_token":"")")),
       RelayOutcome::failure("google_login_failed")},
      {"numeric error", body_only(right_state_body(R"(,"error":5)")), RelayOutcome::failure("google_login_failed")},
      {"empty error", body_only(right_state_body(R"(,"error":"")")), RelayOutcome::failure("")},
      {"token and error", body_only(right_state_body(R"(,"id_token":"tok","error":"e")")), RelayOutcome::token("tok")},
      {"numeric token and error", body_only(right_state_body(R"(,"id_token":7,"error":"e")")),
       RelayOutcome::failure("e")},
      {"state only", body_only(right_state_body()), RelayOutcome::failure("google_login_failed")},
      {"white space around", body_only(" \r\n\t" + right_state_body(R"(,"id_token":"tok")") + " \n"),
       RelayOutcome::token("tok")},
      {"body of 16384 bytes", body_only(pad_to(16384)), RelayOutcome::token("big")},
      {"invalid then valid length",
       [](std::uint16_t port) {
         const std::string body = right_state_body(R"(,"id_token":"tok")");
         // The first length line holds no number and is passed over; the second matches regardless
         // of case and its leading plus sign is accepted, so the whole body is read.
         return std::vector<Chunk>{{"POST /relay HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                                    "\r\ncontent-length: twelve\r\nCONTENT-LENGTH: +" + std::to_string(body.size()) +
                                    "\r\n\r\n" + body}};
       },
       RelayOutcome::token("tok")},
      {"short body then half-close",
       [](std::uint16_t port) {
         const std::string body = right_state_body(R"(,"id_token":"tok")");
         // The head declares 9000 bytes, but the client half-closes after a shorter body, and the
         // relay decides on the bytes that arrived.
         return std::vector<Chunk>{{"POST /relay HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                                        "\r\nContent-Length: 9000\r\n\r\n" + body,
                                    0ms, true}};
       },
       RelayOutcome::token("tok")},
      {"body after a pause within the read time-out",
       [](std::uint16_t port) {
         const std::string body = right_state_body(R"(,"id_token":"tok")");
         const std::string request = relay_post(port, body);
         // The split falls 5 bytes into the body, so the head and the start of the body arrive
         // first and the rest follows 300 ms later, well inside kRoomy's 3 s read time-out.
         const auto split = request.size() - body.size() + 5;
         return std::vector<Chunk>{{request.substr(0, split)}, {request.substr(split), 300ms}};
       },
       RelayOutcome::token("tok")},
      {"numeric host",
       [](std::uint16_t port) {
         const std::string body = right_state_body(R"(,"id_token":"tok")");
         return std::vector<Chunk>{{"POST /relay HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body}};
       },
       RelayOutcome::token("tok")},
      {"host in capitals",
       [](std::uint16_t port) {
         const std::string body = right_state_body(R"(,"id_token":"tok")");
         // Header name and host name are both matched regardless of case.
         return std::vector<Chunk>{{"POST /relay HTTP/1.1\r\nHOST: LocalHost:" + std::to_string(port) +
                                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body}};
       },
       RelayOutcome::token("tok")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh relay for each case, since each accepted POST ends its relay and closes its port.
    auto relay = start();
    const auto received = converse(relay.port, c.chunks(relay.port));
    EXPECT_TRUE(received.ended);
    EXPECT_EQ(received.bytes, k204);
    EXPECT_EQ(ended_with(relay), c.outcome);
    EXPECT_TRUE(qm::test::refuses_connections(relay.port));
  }
}

TEST_F(RelayTest, WrongStateThenRightState) {
  auto relay = start();
  // A forged token under a wrong state gets 403 and is not delivered; the relay keeps waiting, and
  // the later right post delivers "real".
  EXPECT_EQ(converse(relay.port, {{relay_post(relay.port, R"({"state":"guess","id_token":"forged"})")}}).bytes, k403);
  EXPECT_EQ(converse(relay.port, {{relay_post(relay.port, right_state_body(R"(,"id_token":"real")"))}}).bytes, k204);
  EXPECT_EQ(ended_with(relay), RelayOutcome::token("real"));
}

TEST_F(RelayTest, ForeignHostThenLocalHost) {
  auto relay = start();
  const std::string body = right_state_body(R"(,"id_token":"forged")");
  const std::string foreign = "POST /relay HTTP/1.1\r\nHost: evil.example:" + std::to_string(relay.port) +
                              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  // This post carries the right state yet is refused for its host, and it neither ends the relay
  // nor delivers its token.
  EXPECT_EQ(converse(relay.port, {{foreign}}).bytes, k403);
  EXPECT_EQ(converse(relay.port, {{relay_post(relay.port, right_state_body(R"(,"id_token":"real")"))}}).bytes, k204);
  EXPECT_EQ(ended_with(relay), RelayOutcome::token("real"));
}

TEST_F(RelayTest, EveryGetBuildsTheSamePage) {
  auto relay = start();
  const auto first = converse(relay.port, {{http_request("GET", "/", relay.port)}}).bytes;
  // A query, even one with state and code parameters, leaves the page unchanged.
  const auto second = converse(relay.port, {{http_request("GET", "/?state=x&code=y", relay.port)}}).bytes;
  EXPECT_EQ(first, page());
  EXPECT_EQ(first, second);
}

// Nobody left to receive: the browser must not be told the sign-in went well.
TEST_F(RelayTest, ValidPostWithNobodyToReceiveGets503AndEndsTheRelay) {
  auto relay = start();
  // Closing the receiver first leaves no one to take the outcome; the relay answers 503 and still
  // ends, closing its port.
  relay.receiver.close();
  EXPECT_EQ(converse(relay.port, {{relay_post(relay.port, right_state_body(R"(,"id_token":"t")"))}}).bytes, k503);
  EXPECT_TRUE(qm::test::refuses_connections(relay.port));
}

TEST_F(RelayTest, StoppedRelayRefusesAtOnceAndClosesTheChannel) {
  auto relay = start();
  // After stop the port refuses at once, and the receiver reports a closed channel with nullopt
  // rather than the still-running marker.
  relay.stopper.stop();
  EXPECT_TRUE(qm::test::refuses_connections(relay.port));
  EXPECT_EQ(ended_with(relay), std::nullopt);
}

TEST_F(RelayTest, NoPostBeforeTheDeadline) {
  // Only the first timing is short here; with no post within 300 ms the relay ends without an
  // outcome and closes its port.
  auto relay = start(RelayTimings{300ms, 3s, 10s});
  EXPECT_EQ(ended_with(relay), std::nullopt);  // closed without an outcome
  EXPECT_TRUE(qm::test::refuses_connections(relay.port));
}

// Slow or stalled clients are cut off without a response, and the relay serves the next one.
TEST_F(RelayTest, StalledClientsAreCutOff) {
  struct Case {
    std::string name;
    RelayTimings timings;
    bool trickle;  // keep sending a byte every 50 ms, faster than the read time-out
    // Whether the relay still serves a page after cutting this client; false where the limit that
    // fires is the relay's own deadline.
    bool relay_survives;
  };
  // Each case shortens one timing and leaves the others at 20 s or more, so the close the loop
  // waits for can only come from the limit the case names.
  const Case cases[] = {
      {"a read waits no longer than the read time-out", {30s, 200ms, 30s}, false, true},
      {"a connection takes no longer than its budget", {30s, 20s, 300ms}, true, true},
      {"no reading past the relay's deadline", {500ms, 20s, 30s}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto relay = start(c.timings);
    // A head that never ends.
    qm::UniqueFd stalled = qm::test::connect_loopback(relay.port);
    ASSERT_TRUE(stalled);
    bool closed = false;
    // Up to 100 rounds of 50 ms, about 5 s: far longer than the 200, 300 or 500 ms limits under
    // test, far shorter than the 20 s and 30 s ones.
    for (int i = 0; i < 100 && !closed; ++i) {
      // One byte starts a head that never ends; with trickle a byte goes every round, so the read
      // time-out never fires. MSG_NOSIGNAL keeps a send on an already closed connection from
      // raising SIGPIPE.
      if (i == 0 || c.trickle) ::send(stalled.get(), "a", 1, MSG_NOSIGNAL);
      char byte;
      // Non-blocking so the loop can keep sending; 0 is an orderly close, and any error other than
      // EAGAIN or EWOULDBLOCK, such as a reset, also counts as closed.
      const ssize_t got = ::recv(stalled.get(), &byte, 1, MSG_DONTWAIT);
      closed = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
      if (!closed) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(closed);
    // A surviving relay must serve the next client normally; one past its deadline has ended
    // without an outcome and refuses connections.
    if (c.relay_survives) {
      EXPECT_EQ(converse(relay.port, {{http_request("GET", "/", relay.port)}}).bytes, page());
    } else {
      EXPECT_EQ(ended_with(relay), std::nullopt);
      EXPECT_TRUE(qm::test::refuses_connections(relay.port));
    }
  }
}

// The listening socket is on 127.0.0.1 only and never inherited by a launched program.
TEST_F(RelayTest, ListenerIsLoopbackOnlyAndCloseOnExec) {
  auto relay = start();
  int found = 0;
  // Walks this process's open descriptors; the directory's own descriptor and any other non-socket
  // fail getsockname and are skipped.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in address{};
    socklen_t length = sizeof address;
    int listening = 0;
    socklen_t flag_length = sizeof listening;
    // Keeps only IPv4 sockets whose local port is the relay's and that are listening;
    // SO_ACCEPTCONN leaves out any connected socket that also has that local port.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET ||
        ntohs(address.sin_port) != relay.port ||
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_length) != 0 || !listening)
      continue;
    ++found;
    EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
  EXPECT_EQ(found, 1);
}

}  // namespace
