// A channel thread gives OpenSSL's per-thread state back before it counts as ended (see OpenSslFreeWatch).
#include <atomic>

#include "integration/channel/channel_fixture.hpp"
#include "integration/channel/test_certificates.hpp"
#include "support/openssl_free_watch.hpp"

namespace qm::test {
namespace {

bool watch_installed = false;
__attribute__((constructor(101))) void install_watch() { watch_installed = OpenSslFreeWatch::install(); }

TEST_F(ChannelTest, ThreadFreesItsOpenSslStateBeforeItsEnd) {
  ASSERT_TRUE(watch_installed) << "OpenSSL allocated before the test could watch it";
  // The only channel of this program has left the registry: whatever its thread frees now comes after its end.
  OpenSslFreeWatch::set_end_probe([] { return computer::live_channel_count() == 0; });
  const auto& certificates = TestCertificates::get();
  TestService service(ServiceOptions::tls(certificates.server_certificate, certificates.server_key));
  std::atomic<pid_t> channel_thread{0};
  computer::ChannelOptions options;
  options.extra_trust_anchor_pem = certificates.authority_pem;
  // The session factory runs on the channel thread, right after the connection opens.
  auto started = computer::computer_channel_start(
      app, computer::ChannelConfig{service.url(), "tok", {}, {}},
      [&]() -> std::unique_ptr<computer::ToolSession> {
        OpenSslFreeWatch::mark_current_thread();
        channel_thread = current_thread_id();
        return desktop.factory()();
      },
      options);
  ASSERT_TRUE(started.has_value()) << started.error();
  auto connection = service.next_connection();
  ASSERT_TRUE(connection);
  ASSERT_EQ(app.wait_for(1), std::vector<std::string>{kOpen});
  EXPECT_EQ(call(*connection, R"({"id":"1","tool":"x"})"), R"({"id":"1","ok":true,"result":{"tool":"x"}})");

  computer::next_channel_generation();
  ASSERT_TRUE(connection->wait_gone());
  ASSERT_TRUE(channels_ended());
  ASSERT_NE(channel_thread.load(), 0);
  ASSERT_TRUE(thread_gone(channel_thread.load()));

  // The watch saw the thread's TLS work at all, and nothing of it came after the end.
  EXPECT_GT(OpenSslFreeWatch::frees_on_marked_threads(), 0);
  EXPECT_EQ(OpenSslFreeWatch::frees_after_the_end(), 0);
}

}  // namespace
}  // namespace qm::test
