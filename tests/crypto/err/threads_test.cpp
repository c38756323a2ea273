/*
 * Eight threads push, describe and drain errors at once, each with its own library number, and
 * count wrong codes in one atomic, so entries crossing between threads show as mismatches.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "crypto/err/err.h"
#include "support/host_locks.h"

namespace {

TEST(ErrorThreads, EachThreadSeesOnlyItsOwnRing) {
  testing_support::HostLocks host_locks;
  ERR_register_all_strings();
  constexpr int kThreads = 8;
  constexpr int kRounds = 3000;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &mismatches] {
      for (int round = 0; round < kRounds; ++round) {
        // n runs from 1 to 15, the ring's capacity, so no entry is lost before it is read back.
        int n = 1 + round % 15;
        for (int i = 0; i < n; ++i) ERR_push_error(100 + t, 100 + i, 100 + round % 4000, __FILE__, __LINE__);
        ERR_attach_strings(2, "thread ", "text");
        char line[256];
        ERR_describe(ERR_peek_newest_error(), line, sizeof line);
        for (int i = 0; i < n; ++i) {
          if (ERR_get_error() != ERR_MAKE_CODE(100 + t, 100 + i, 100 + round % 4000)) mismatches++;
        }
        if (ERR_get_error() != 0) mismatches++;
        // The next round then has to start on a newly made state.
        if (round % 500 == 0) ERR_release_thread_state(0);
      }
      ERR_release_thread_state(0);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
