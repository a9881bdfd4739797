/*
 * Checks the thread naming and launch helpers. Names are cut to the 15 bytes the platform allows
 * without splitting a UTF-8 character. A thread can run with a requested stack size and is joined
 * before the call returns, and a detached thread carries its shortened name.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>

#include "common/threads.hpp"

namespace {

TEST(Threads, NameIsCutToFifteenBytesWithoutSplittingCharacters) {
  EXPECT_EQ(qm::thread_name_for("meeting-recorder-0b9c6a1e"), "meeting-recorde");
  EXPECT_EQ(qm::thread_name_for("short"), "short");
  EXPECT_EQ(qm::thread_name_for("abcdefghijklmné"), "abcdefghijklmn");  // é would straddle byte 15
}

TEST(Threads, StackThreadRunsAndIsJoined) {
  std::size_t stack = 0;
  auto status = qm::run_on_thread_with_stack("ctx", 8u << 20, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(status);
  // The stack must be at least the requested 8 MiB, since the platform may round the size up.
  EXPECT_GE(stack, 8u << 20);
}

TEST(Threads, DetachedThreadCarriesItsName) {
  std::promise<std::string> name;
  ASSERT_TRUE(qm::spawn_detached("worker-name-long-enough", [&] {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name.set_value(buf);
  }));
  // get() blocks until the detached thread has set the name, so no join is needed.
  EXPECT_EQ(name.get_future().get(), "worker-name-lon");
}

}  // namespace
