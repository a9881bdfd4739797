#include "common/stoppable_sleep.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace qm {

bool sleep_unless_stopped(std::stop_token stop, std::chrono::steady_clock::time_point until) {
  if (!stop.stop_possible()) {
    std::this_thread::sleep_until(until);
    return false;
  }
  // The wait registers itself with the stop, which wakes it the moment it is asked.
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  return wake.wait_until(lock, stop, until, [&] { return stop.stop_requested(); });
}

}  // namespace qm
