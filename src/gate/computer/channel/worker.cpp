#include "gate/computer/channel/worker.hpp"

#include <system_error>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "common/threads.hpp"

namespace qm::computer::channel {
namespace {

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

}  // namespace

Result<std::unique_ptr<CallWorker>> CallWorker::start(std::string name) {
  std::unique_ptr<CallWorker> worker(new CallWorker());
  try {
    worker->thread_ = std::thread([raw = worker.get(), name = std::move(name)] {
      name_current_thread(name);
      raw->run();
    });
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  return worker;
}

void CallWorker::post(std::function<void()> job) {
  {
    std::lock_guard hold(mutex_);
    jobs_.push_back(std::move(job));
    posted_.fetch_add(1, std::memory_order_release);
  }
  wake_.notify_one();
}

void CallWorker::run() {
  for (;;) {
    // The service usually sends its next call as soon as it has the reply, so stay awake for a moment before
    // sleeping: waking a sleeping thread costs more than a quick call. Bounded, so an idle channel costs nothing.
    auto stay_awake_until = std::chrono::steady_clock::now() + kStayAwake;
    while (posted_.load(std::memory_order_acquire) == taken_ && std::chrono::steady_clock::now() < stay_awake_until)
      cpu_relax();
    std::function<void()> job;
    {
      std::unique_lock hold(mutex_);
      wake_.wait(hold, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      ++taken_;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (...) {
      // A job reports through what it posts; one that fails on its own leaves nothing to report.
    }
  }
}

CallWorker::~CallWorker() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard hold(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

}  // namespace qm::computer::channel
