// The download thread gives OpenSSL's per-thread state back before its final event (see OpenSslFreeWatch).
#include <atomic>

#include "integration/download/download_fixture.hpp"
#include "support/openssl_free_watch.hpp"

namespace qm::meetings::test {
namespace {

using qm::test::OpenSslFreeWatch;

bool watch_installed = false;
__attribute__((constructor(101))) void install_watch() { watch_installed = OpenSslFreeWatch::install(); }

// The provisioner of the run below: its thread's work has ended once the run is no longer marked running.
std::atomic<ModelProvisioner*> watched{nullptr};

TEST_F(DownloadTest, ThreadFreesItsOpenSslStateBeforeItsFinalEvent) {
  ASSERT_TRUE(watch_installed) << "OpenSSL allocated before the test could watch it";
  watched = provisioner.get();
  OpenSslFreeWatch::set_end_probe([] {
    ModelProvisioner* run = watched.load();
    return run && !run->running.load();
  });
  std::atomic<pid_t> run_thread{0};
  options.spawn = [&run_thread](std::string name, std::function<void()> body) {
    return spawn_detached(std::move(name), [&run_thread, body = std::move(body)] {
      OpenSslFreeWatch::mark_current_thread();
      run_thread = qm::test::current_thread_id();
      body();
    });
  };
  publish({hashed("model.onnx", random_bytes(300'000, 7)), hashed("vocab.txt", "a\nb\n")});
  EXPECT_EQ(run().state, ModelState::ready);
  ASSERT_NE(run_thread.load(), 0);
  ASSERT_TRUE(qm::test::thread_gone(run_thread.load()));

  // The watch saw the run use OpenSSL on its thread, and nothing of it came after the run's end.
  EXPECT_GT(OpenSslFreeWatch::frees_on_marked_threads(), 0);
  EXPECT_EQ(OpenSslFreeWatch::frees_after_the_end(), 0);
}

}  // namespace
}  // namespace qm::meetings::test
