// One program per data folder, with the real lock and socket in a private folder. flock locks belong to an open
// file, so two claims in this one process contend exactly as two programs do.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/instance_lock.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qm::shell;
using namespace std::chrono_literals;

class InstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qm-instance-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path folder() const { return root_ / "com.quillmora.desktop"; }

  // Sends raw bytes to the folder's socket and answers whatever comes back before the other end closes.
  std::string send_raw(const std::string& bytes) const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder() / std::string(kInstanceSocketFile)).string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[64];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return answer;
  }

  // The first claim, answering other starts and counting what it was asked to show.
  FolderClaim serving_claim() {
    auto claim = claim_data_folder(folder());
    EXPECT_TRUE(claim) << claim.error();
    if (!claim) return {};
    EXPECT_TRUE(claim->lock);
    EXPECT_FALSE(claim->handed_over);
    auto served = serve_other_starts(std::move(claim->listener), [this] {
      ++shown_;
      return true;
    });
    EXPECT_TRUE(served) << served.error();
    return std::move(*claim);
  }

  fs::path root_;
  std::atomic<int> shown_{0};
};

TEST_F(InstanceLockTest, ALaterClaimHandsOverToTheHolder) {
  FolderClaim first = serving_claim();
  auto second = claim_data_folder(folder());
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->handed_over);
  EXPECT_FALSE(second->lock);
  EXPECT_FALSE(second->listener);
  EXPECT_EQ(shown_, 1);
}

TEST_F(InstanceLockTest, TheSocketAnswersNothingButTheOneRequest) {
  FolderClaim first = serving_claim();
  const std::string refused[] = {"", "show", "SHOW\n", "shows\n", "quit\n", "\nshow\n", std::string("sh\0w\n", 5)};
  for (const std::string& request : refused) {
    EXPECT_EQ(send_raw(request), "") << request;
    EXPECT_EQ(shown_, 0) << request;
  }
  EXPECT_EQ(send_raw("show\n"), "shown\n");
  EXPECT_EQ(shown_, 1);
}

TEST_F(InstanceLockTest, AHolderThatDoesNotAnswerIsAnError) {
  auto first = claim_data_folder(folder());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->lock);
  // Its socket exists and takes connections, but nobody reads them.
  auto second = claim_data_folder(folder(), {.wait_for_lock = 0ms, .answer_limit = 200ms, .waiting = {}});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "o Quillmora já está aberto com a pasta de dados " + folder().string() +
                                ", mas não respondeu ao pedido para mostrar sua janela; feche-o e abra-o de novo");
}

TEST_F(InstanceLockTest, AWaitingClaimGetsTheLockOnceTheHolderLetsGo) {
  auto first = claim_data_folder(folder());
  ASSERT_TRUE(first && first->lock);
  int waits = 0;
  ClaimOptions options;
  options.wait_for_lock = 60s;
  options.waiting = [&] {
    ++waits;
    first->lock.reset();  // the previous run ends
  };
  auto second = claim_data_folder(folder(), options);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->lock);
  EXPECT_TRUE(second->listener);
  EXPECT_FALSE(second->handed_over);
  EXPECT_EQ(waits, 1);
}

TEST_F(InstanceLockTest, AFolderThatCannotBeMadeHasNothingToProtect) {
  std::ofstream(folder()) << "a file where the folder should be";
  auto claim = claim_data_folder(folder());
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_FALSE(claim->lock);
  EXPECT_FALSE(claim->handed_over);
}

}  // namespace
