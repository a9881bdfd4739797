#pragma once
// Watches what OpenSSL frees on the threads a test marks, to show that a thread gives OpenSSL's per-thread state
// back before it reports its work ended. Left to the thread-exit destructor, that state is freed after the report,
// when the process may already be exiting and OpenSSL's own clean-up may have freed it: a double free at exit.
// OpenSSL takes memory functions only before its first allocation, so a test that watches is a program of its own
// and installs the watch from a constructor that runs before every static object:
//   __attribute__((constructor(101))) void watch() { watch_installed = OpenSslFreeWatch::install(); }
#include <openssl/crypto.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace qm::test {

class OpenSslFreeWatch {
 public:
  static bool install() { return CRYPTO_set_mem_functions(plain_malloc, plain_realloc, watched_free) == 1; }

  // From here on, what OpenSSL frees on the calling thread is counted.
  static void mark_current_thread() { marked = true; }
  // Asked on a marked thread at each free: true once that thread's work counts as ended.
  static void set_end_probe(bool (*ended)()) { end_probe.store(ended); }

  static int frees_on_marked_threads() { return marked_frees.load(); }
  static int frees_after_the_end() { return late_frees.load(); }

 private:
  static void* plain_malloc(std::size_t size, const char*, int) { return std::malloc(size); }
  static void* plain_realloc(void* block, std::size_t size, const char*, int) { return std::realloc(block, size); }
  static void watched_free(void* block, const char*, int) {
    if (block && marked) {
      marked_frees.fetch_add(1);
      if (auto ended = end_probe.load(); ended && ended()) late_frees.fetch_add(1);
    }
    std::free(block);
  }

  static inline thread_local bool marked = false;
  static inline std::atomic<bool (*)()> end_probe{nullptr};
  static inline std::atomic<int> marked_frees{0};
  static inline std::atomic<int> late_frees{0};
};

inline pid_t current_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Waits, at most the bound, until the thread has left the process; its exit destructors have run by then.
inline bool thread_gone(pid_t tid, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const auto task = "/proc/self/task/" + std::to_string(tid);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::filesystem::exists(task)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace qm::test
