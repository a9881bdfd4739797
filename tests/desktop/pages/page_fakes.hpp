#pragma once
// The page harness's fake service and fake Firebase Auth in a Node process, on the fixed loopback ports the test
// build of the pages names (see frontend/tests/pages/desktop-fakes.mjs). Shared by the desktop page tests and the
// screens tool.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qm::desktop_test {

struct FakeAccount {
  const char* email;
  const char* uid;
};

// Every account of the fakes signs in with this password.
inline constexpr const char* kFakePassword = "segredo-forte";

// The Node process holding the fakes. Its standard input stays open for its whole life: should the caller die, the
// pipe closes and the fakes end with it instead of holding the fixed ports.
class PageFakes {
 public:
  // `extra` goes after the accounts on the command line ("--seed", "screens").
  PageFakes(const std::filesystem::path& log, const std::vector<FakeAccount>& accounts,
            const std::vector<std::string>& extra = {});
  ~PageFakes();
  PageFakes(const PageFakes&) = delete;
  PageFakes& operator=(const PageFakes&) = delete;

  // Waits until the lines seen so far satisfy the condition; false once the limit passes or the fakes ended.
  bool wait_for(const std::function<bool(const std::vector<std::string>&)>& condition,
                std::chrono::milliseconds limit);
  bool wait_for_line(const std::string& line, std::chrono::milliseconds limit);
  std::vector<std::string> lines();
  // What the fakes said, for failure messages.
  std::string report();
  // One command line to the fakes ("emit <event> <json>").
  bool send(const std::string& line);

 private:
  bool reap(std::chrono::milliseconds limit);

  std::filesystem::path log_;
  pid_t pid_ = -1;
  int input_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool ended_ = false;
};

}  // namespace qm::desktop_test
