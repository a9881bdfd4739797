// wss:// with certificates made for the test: the chain and the host name are both checked.
#include "integration/channel/channel_fixture.hpp"
#include "integration/channel/test_certificates.hpp"

namespace qm::test {
namespace {

// Default ChannelOptions carry no extra anchor; the test_authority_not_trusted_by_default case
// depends on that.
computer::ChannelOptions trusting_test_authority() {
  computer::ChannelOptions options;
  options.extra_trust_anchor_pem = TestCertificates::get().authority_pem;
  return options;
}

TEST_F(ChannelTest, TrustedCertificateOpensAndCarriesCalls) {
  const auto& certificates = TestCertificates::get();
  TestService service(ServiceOptions::tls(certificates.server_certificate, certificates.server_key));
  // Each pass starts a new channel. before holds the event count so that the wait looks for this
  // pass's open event.
  for (std::string host : {"127.0.0.1", "localhost"}) {
    std::size_t before = app.texts().size();
    start(service.url("/computer", host), "tok", std::nullopt, std::nullopt, trusting_test_authority());
    auto connection = service.next_connection();
    ASSERT_TRUE(connection) << host;
    EXPECT_EQ(app.wait_for(before + 1).back(), kOpen) << host;
    // The first recorded header is host, with the port exactly as the channel wrote it.
    EXPECT_EQ(connection->request().header_lines.at(0), "host: " + host + ":" + std::to_string(service.port()));
    EXPECT_EQ(call(*connection, R"({"id":"1","tool":"echo","args":{"host":")" + host + R"("}})"),
              R"({"id":"1","ok":true,"result":{"host":")" + host + R"("}})");
  }
}

// Selects which certificate and key pair the service presents.
enum class Served { test_authority_signed, wrong_name, self_signed };

struct BadCertificateCase {
  const char* name;
  Served served;
  bool trust_test_authority;
};

// Test names carry the case name, not the bytes of the case.
void PrintTo(const BadCertificateCase& c, std::ostream* out) { *out << c.name; }

// Every case must end in a single closed event whose reason begins with a certificate verification
// failure.
class BadCertificate : public ChannelTest, public ::testing::WithParamInterface<BadCertificateCase> {};

TEST_P(BadCertificate, IsAConnectFailure) {
  const auto& c = GetParam();
  const auto& certificates = TestCertificates::get();
  ServiceOptions served;
  switch (c.served) {
    case Served::test_authority_signed:
      served = ServiceOptions::tls(certificates.server_certificate, certificates.server_key);
      break;
    case Served::wrong_name:
      served = ServiceOptions::tls(certificates.wrong_name_certificate, certificates.wrong_name_key);
      break;
    case Served::self_signed:
      served = ServiceOptions::tls(certificates.untrusted_certificate, certificates.untrusted_key);
      break;
  }
  TestService service(served);
  // Only the last case starts the channel without the test authority, so the authority-signed
  // certificate is refused.
  start(service.url(), "tok", std::nullopt, std::nullopt,
        c.trust_test_authority ? trusting_test_authority() : computer::ChannelOptions{});
  auto events = app.wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].starts_with(R"(computer-channel {"detail":{"reason":"connect: certificate verify failed)"))
      << events[0];
  EXPECT_TRUE(events[0].ends_with(R"("},"status":"closed"})")) << events[0];
  // The upgrade request, and with it the token, never went out.
  EXPECT_EQ(service.next_connection(std::chrono::milliseconds(0)), nullptr);
}

// A connection the channel fails for what the service sent: over TLS too the pages learn why, not how the TLS
// goodbye that followed went (a service still sending meets our close_notify with more data).
struct FailedCase {
  const char* name;
  std::function<void(ServiceConnection&)> act;
  std::string reason;
};

void PrintTo(const FailedCase& c, std::ostream* out) { *out << c.name; }

class FailedOverTls : public ChannelTest, public ::testing::WithParamInterface<FailedCase> {};

TEST_P(FailedOverTls, ReportsWhyTheConnectionWasFailed) {
  const auto& certificates = TestCertificates::get();
  TestService service(ServiceOptions::tls(certificates.server_certificate, certificates.server_key));
  auto connection = open(service, trusting_test_authority());
  ASSERT_TRUE(connection);
  GetParam().act(*connection);
  // Exactly two events: the open, then a closed event whose reason is the case's.
  EXPECT_EQ(app.wait_for(2), (std::vector<std::string>{kOpen, closed_event(GetParam().reason)}));
  EXPECT_TRUE(connection->wait_gone());
  ASSERT_TRUE(channels_ended());
  // Checked after the channels end, so no event arrived after the closed one.
  EXPECT_EQ(app.texts().size(), 2u);
}

// The first case is one byte over a mebibyte. The second goes through send_raw, so the service's
// own framing checks do not apply.
INSTANTIATE_TEST_SUITE_P(
    Tls, FailedOverTls,
    ::testing::Values(FailedCase{"message_over_one_mebibyte",
                                 [](ServiceConnection& c) { c.send_text(std::string((1 << 20) + 1, ' ')); },
                                 "transport: The WebSocket message exceeded the locally configured limit"},
                      FailedCase{"invalid_utf8_text_frame", [](ServiceConnection& c) { c.send_raw("\x81\x02\xC3\x28"); },
                                 "transport: The WebSocket frame payload was not valid utf8"}),
    [](const auto& info) { return std::string(info.param.name); });

// Wrong host name and self-signed run with the test authority trusted, so the failure comes from
// the name or the chain.
INSTANTIATE_TEST_SUITE_P(Certificates, BadCertificate,
                         ::testing::Values(BadCertificateCase{"wrong_host_name", Served::wrong_name, true},
                                           BadCertificateCase{"self_signed", Served::self_signed, true},
                                           BadCertificateCase{"test_authority_not_trusted_by_default",
                                                              Served::test_authority_signed, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::test
