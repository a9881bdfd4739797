// Round trips of a no-op tool call ("session.resume") over wss on loopback: the service sends a call, waits for
// the reply, sends the next. The same service, driven the same way, against a raw Beast client that echoes each
// frame gives the reference measured in the same run. Prints p50, p99 and calls per second for both, the ratio of
// the medians, and whether any reply was lost or came out of order.
//
// Usage: channel_bench [calls per round, default 10000] [rounds, default 3]
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "gate/computer/channel/channel.hpp"
#include "integration/channel/event_log.hpp"
#include "integration/channel/test_certificates.hpp"
#include "integration/channel/test_service.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;
using qm::test::ServiceConnection;
using qm::test::ServiceOptions;
using qm::test::TestCertificates;
using qm::test::TestService;

// One round's latency percentiles in µs, its throughput, and how many replies were missing or
// differed from the expected text.
struct Figures {
  double p50_us = 0, p99_us = 0, calls_per_second = 0;
  int lost = 0, out_of_order = 0;
};

// Call i carries id "c<i>", e.g. i = 3 gives "c3". The echo round also uses this exact text as its
// expected reply.
std::string call_frame(int i) {
  return R"({"id":"c)" + std::to_string(i) + R"(","tool":"session.resume","args":{}})";
}

// Drives `calls` round trips over the connection; `expected` tells what the peer must answer for call i.
template <class Expected>
Figures drive(ServiceConnection& connection, int calls, Expected expected) {
  std::vector<double> rtt;
  rtt.reserve(calls);
  Figures figures;
  auto begin = Clock::now();
  for (int i = 0; i < calls; ++i) {
    // A round trip runs from just before the send to the arrival stamp on the reply.
    auto sent = Clock::now();
    connection.send_text(call_frame(i));
    auto reply = connection.next_frame(std::chrono::seconds(10));
    // A call with no reply within 10 s is counted as lost and gets no round-trip sample; the next
    // call is still sent.
    if (!reply) {
      ++figures.lost;
      continue;
    }
    rtt.push_back(std::chrono::duration<double, std::micro>(reply->at - sent).count());
    // Any difference from the expected text counts, not only a reordering.
    if (reply->data != expected(i)) ++figures.out_of_order;
  }
  double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  std::sort(rtt.begin(), rtt.end());
  if (!rtt.empty()) {
    figures.p50_us = rtt[rtt.size() / 2];
    // The p99 index is size x 99 / 100, capped at the last element: 10000 samples give index 9900,
    // and 1 sample gives 0.
    figures.p99_us = rtt[std::min(rtt.size() - 1, rtt.size() * 99 / 100)];
  }
  // All calls, lost ones included, are divided by wall time, and that time includes the waits for
  // missing replies.
  figures.calls_per_second = calls / seconds;
  return figures;
}

// Starts the channel against the service with a session that answers only session.resume. It needs
// both the service's connection and a first app event containing "open" before driving; otherwise
// the process exits 1.
Figures run_channel(TestService& service, int calls) {
  qm::test::EventLog app;
  qm::computer::ChannelOptions options;
  options.extra_trust_anchor_pem = TestCertificates::get().authority_pem;
  auto factory = [] {
    return qm::computer::make_function_session([](const std::string& tool, const qm::Json&) -> qm::computer::CallOutcome {
      if (tool == "session.resume") return qm::Json{{"state", "active"}};
      return std::unexpected(qm::computer::CallError{"unknown_tool", "ferramenta desconhecida"});
    });
  };
  auto started =
      qm::computer::computer_channel_start(app, {service.url("/computer"), "bench-token", {}, {}}, factory, options);
  if (!started) {
    std::fprintf(stderr, "channel did not start: %s\n", started.error().c_str());
    std::exit(1);
  }
  auto connection = service.next_connection();
  if (!connection || app.wait_for(1).front().find("\"open\"") == std::string::npos) {
    std::fprintf(stderr, "channel did not open\n");
    std::exit(1);
  }
  Figures figures = drive(*connection, calls, [](int i) {
    return R"({"id":"c)" + std::to_string(i) + R"(","ok":true,"result":{"state":"active"}})";
  });
  // The code then waits for the service to see this connection end, so the next round's
  // next_connection gets a fresh one.
  qm::computer::next_channel_generation();
  connection->wait_gone();
  return figures;
}

Figures run_echo(TestService& service, int calls) {
  // The client trusts only the test authority and checks the host name 127.0.0.1. It echoes every
  // frame back as text until a read or write fails.
  std::thread client([&] {
    asio::io_context ioc;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.add_certificate_authority(asio::buffer(TestCertificates::get().authority_pem));
    tls.set_verify_mode(asio::ssl::verify_peer);
    websocket::stream<asio::ssl::stream<beast::tcp_stream>> ws(ioc, tls);
    asio::ip::tcp::resolver resolver(ioc);
    beast::get_lowest_layer(ws).connect(resolver.resolve("127.0.0.1", std::to_string(service.port())));
    ws.next_layer().set_verify_callback(asio::ssl::host_name_verification("127.0.0.1"));
    ws.next_layer().handshake(asio::ssl::stream_base::client);
    ws.handshake("127.0.0.1:" + std::to_string(service.port()), "/computer");
    beast::flat_buffer buffer;
    beast::error_code ec;
    for (;;) {
      ws.read(buffer, ec);
      // Reads fail once the service drops the connection after driving, which ends the thread so
      // join returns.
      if (ec) return;
      ws.text(true);
      ws.write(buffer.data(), ec);
      if (ec) return;
      // Emptying the buffer keeps the next read from appending to the frame just echoed.
      buffer.consume(buffer.size());
    }
  });
  auto connection = service.next_connection();
  if (!connection) {
    std::fprintf(stderr, "echo client did not connect\n");
    std::exit(1);
  }
  Figures figures = drive(*connection, calls, call_frame);
  connection->drop();
  client.join();
  return figures;
}

// Each timing field takes the middle element of the sorted rounds, the upper one for an even count
// (2 rounds gives index 1), so one Figures may mix rounds. Lost and out-of-order counts are summed
// over all rounds.
Figures median(std::vector<Figures> rounds) {
  auto middle = [&](auto field) {
    std::vector<double> values;
    for (const auto& r : rounds) values.push_back(r.*field);
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  Figures m;
  m.p50_us = middle(&Figures::p50_us);
  m.p99_us = middle(&Figures::p99_us);
  m.calls_per_second = middle(&Figures::calls_per_second);
  for (const auto& r : rounds) {
    m.lost += r.lost;
    m.out_of_order += r.out_of_order;
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::atoi(argv[1]) : 10000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const auto& certificates = TestCertificates::get();
  // One service serves every round of both kinds.
  TestService service(ServiceOptions::tls(certificates.server_certificate, certificates.server_key));

  std::vector<Figures> channel, echo;
  for (int round = 0; round < rounds; ++round) {
    // Echo and channel rounds alternate, so both see similar machine conditions.
    echo.push_back(run_echo(service, calls));
    channel.push_back(run_channel(service, calls));
  }
  Figures c = median(channel), e = median(echo);
  std::printf("channel over wss, %d calls x %d rounds (median of rounds)\n", calls, rounds);
  std::printf("  %-8s p50 %8.1f us   p99 %8.1f us   %9.0f calls/s   lost %d   out of order %d\n", "channel",
              c.p50_us, c.p99_us, c.calls_per_second, c.lost, c.out_of_order);
  std::printf("  %-8s p50 %8.1f us   p99 %8.1f us   %9.0f calls/s   lost %d   out of order %d\n", "echo", e.p50_us,
              e.p99_us, e.calls_per_second, e.lost, e.out_of_order);
  std::printf("  p50 ratio channel/echo: %.2f (goal <= 1.50)\n", c.p50_us / e.p50_us);
  qm::computer::shutdown_channels(std::chrono::seconds(5));
  // Exits 1 if any reply was lost or mismatched in either kind of round.
  return c.lost + c.out_of_order + e.lost + e.out_of_order == 0 ? 0 : 1;
}
