#pragma once
// The channel's worker thread for tool calls: tool calls block (captures, accessibility walks, input), so they
// run here while the channel thread goes on reading frames and watching the generation.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/result.hpp"

namespace qm::computer::channel {

class CallWorker {
 public:
  // The error is the system's text when the thread cannot be started.
  static Result<std::unique_ptr<CallWorker>> start(std::string name);

  // Jobs run one after another, in the order posted.
  void post(std::function<void()> job);

  // Drops jobs that have not begun and waits for the one that runs, which is never interrupted.
  ~CallWorker();

  CallWorker(const CallWorker&) = delete;
  CallWorker& operator=(const CallWorker&) = delete;

 private:
  CallWorker() = default;
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  static constexpr std::chrono::microseconds kStayAwake{200};
  std::atomic<std::uint64_t> posted_{0};
  std::uint64_t taken_ = 0;  // jobs taken, counted by the worker alone
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace qm::computer::channel
