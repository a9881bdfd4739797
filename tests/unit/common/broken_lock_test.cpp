/*
 * Tests BreakableMutex, a mutex around a value whose lock() returns either a guard or, once the
 * mutex is broken, the message it was built with. A guard released while its own exception unwinds
 * breaks the mutex for every later lock. A guard taken during the unwinding of an earlier
 * exception and released normally does not break it, and mark_broken on a held guard breaks it on
 * purpose. Four threads pushing at once lose no element.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "common/broken_lock.hpp"

namespace {

TEST(BreakableMutex, ExceptionWhileHeldBreaksItForGood) {
  qm::BreakableMutex<int> state("a biblioteca de reuniões está indisponível", 1);
  {
    auto guard = state.lock();
    ASSERT_TRUE(guard);
    **guard = 2;
  }
  EXPECT_THROW(
      {
        auto guard = state.lock();
        **guard = 3;
        throw std::runtime_error("holder failed");
      },
      std::runtime_error);
  // Checked twice to show that the broken state lasts across locks.
  for (int i = 0; i < 2; ++i) {
    auto again = state.lock();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "a biblioteca de reuniões está indisponível");
  }
  EXPECT_TRUE(state.is_broken());
}

TEST(BreakableMutex, GuardTakenDuringUnwindingOfAnotherExceptionIsNotBlamed) {
  qm::BreakableMutex<int> state("broken", 0);
  try {
    struct Cleanup {
      qm::BreakableMutex<int>& s;
      ~Cleanup() {
        auto guard = s.lock();  // taken while an exception is already in flight, released normally
        if (guard) **guard = 5;
      }
    } cleanup{state};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  auto guard = state.lock();
  ASSERT_TRUE(guard);
  EXPECT_EQ(**guard, 5);
}

TEST(BreakableMutex, MarkBrokenAndMutualExclusion) {
  qm::BreakableMutex<std::vector<int>> state("broken");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) (*state.lock())->push_back(i);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ((*state.lock())->size(), 4000u);
  state.lock()->mark_broken();
  EXPECT_FALSE(state.lock());
}

}  // namespace
