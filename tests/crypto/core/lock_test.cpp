/*
 * Exercises the library's locking layer through callbacks that record or fake the host's locks.
 * Static locks reach one callback as a mode and a non-negative number; dynamic locks have negative
 * numbers and go through separate create, lock and destroy callbacks. The callbacks, the recorded
 * calls and the fake-lock counters are process-wide, so the fixture clears the recording before
 * each test and removes the callbacks after it, while tests on the counters compare against a
 * value read beforehand.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "support/host_locks.h"

namespace {

std::vector<std::pair<int, int>> g_calls;  // (mode, lock) in call order

void recording_callback(int mode, int n, const char*, int) { g_calls.emplace_back(mode, n); }

class Locks : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    ERR_clear_queue();
  }
  // Callbacks outlive the test that installs them, so one left behind would change what later
  // tests see, such as the no-callback cases.
  void TearDown() override {
    CRYPTO_set_locking_callback(nullptr);
    CRYPTO_set_locked_add_callback(nullptr);
    CRYPTO_set_dynlock_create_callback(nullptr);
    CRYPTO_set_dynlock_lock_callback(nullptr);
    CRYPTO_set_dynlock_destroy_callback(nullptr);
  }
};

TEST_F(Locks, NumberAndNames) {
  EXPECT_EQ(CRYPTO_num_locks(), 39);
  const std::pair<int, const char*> names[] = {
      {-3, "dynamic"}, {0, "<<ERROR>>"}, {1, "err"},   {18, "rand"},  {19, "rand2"},
      {21, "BIO"},     {29, "dynlock"},  {38, "comp"}, {39, "ERROR"},
  };
  // The table covers the edges: a negative number is "dynamic", 0 has its own marker, 38 is the
  // last built-in name and 39 already falls outside.
  for (const auto& [n, name] : names) EXPECT_STREQ(CRYPTO_lock_name(n), name) << n;
}

TEST_F(Locks, ApplicationLockNamesNumberFrom40) {
  int first = CRYPTO_get_new_lockid("first app lock");
  int second = CRYPTO_get_new_lockid("second app lock");
  // Only a lower bound is checked, because numbers handed out earlier in the same process are not
  // given back here; the second is then relative to the first.
  ASSERT_GE(first, 40);
  EXPECT_EQ(second, first + 1);
  EXPECT_STREQ(CRYPTO_lock_name(first), "first app lock");
  EXPECT_STREQ(CRYPTO_lock_name(second), "second app lock");
  EXPECT_STREQ(CRYPTO_lock_name(second + 1), "ERROR");
}

TEST_F(Locks, CallbackSeesModeAndNumber) {
  KV_LOCK(CRYPTO_READ_LOCK, 3);
  KV_LOCK(CRYPTO_READ_UNLOCK, 3);  // without a callback nothing happens
  EXPECT_TRUE(g_calls.empty());

  CRYPTO_set_locking_callback(recording_callback);
  EXPECT_EQ(CRYPTO_get_locking_callback(), recording_callback);
  { KV_WRITE_LOCKED(CRYPTO_LOCK_SSL_CTX); }
  { KV_READ_LOCKED(CRYPTO_LOCK_X509); }
  // Each scope gives a take and a release: the write lock on 12 arrives as 9 then 10, the read
  // lock on 3 as 5 then 6.
  const std::vector<std::pair<int, int>> expected = {{9, 12}, {10, 12}, {5, 3}, {6, 3}};
  EXPECT_EQ(g_calls, expected);
}

TEST_F(Locks, AddLockedTakesTheLockExclusively) {
  int x = 5;
  EXPECT_EQ(KV_ADD_LOCKED(&x, 1, 12), 6);  // no callback: a plain add
  CRYPTO_set_locking_callback(recording_callback);
  // x goes 5, 6, 4, and then 4 + 100 * 1 = 104 through the host's add. The factor 100 makes the
  // host's result differ from a plain add.
  EXPECT_EQ(KV_ADD_LOCKED(&x, -2, 21), 4);
  const std::vector<std::pair<int, int>> expected = {{9, 21}, {10, 21}};
  EXPECT_EQ(g_calls, expected);

  CRYPTO_set_locked_add_callback(
      [](int* p, int amount, int, const char*, int) { return *p += 100 * amount; });
  EXPECT_EQ(KV_ADD_LOCKED(&x, 1, 21), 104);
  EXPECT_EQ(g_calls.size(), 2u);  // the host's own add replaces the lock
}

TEST_F(Locks, ConcurrentAddsLoseNoUpdate) {
  // Without a host callback the add is a plain one and threads could overwrite each other's
  // updates. Declared before the threads, this object outlives them all.
  testing_support::HostLocks host_locks;
  int counter = 0;
  constexpr int kThreads = 8;
  constexpr int kAdds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&counter] {
      for (int i = 0; i < kAdds; ++i) KV_ADD_LOCKED(&counter, 1, CRYPTO_LOCK_BIO);
    });
  }
  // The counter may be read only after every join; the total is then 8 * 20000 = 160000.
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, kThreads * kAdds);
}

TEST_F(Locks, ThreadIdComesFromTheHostWhenGiven) {
  unsigned long own = CRYPTO_current_thread_id();
  unsigned long other = 0;
  std::thread([&other] { other = CRYPTO_current_thread_id(); }).join();
  EXPECT_NE(own, other);
  CRYPTO_set_thread_id_callback([]() -> unsigned long { return 4242; });
  EXPECT_EQ(CRYPTO_current_thread_id(), 4242u);
  // TearDown does not touch this callback, so the test removes it itself, and the check below
  // shows that the default id comes back unchanged.
  CRYPTO_set_thread_id_callback(nullptr);
  EXPECT_EQ(CRYPTO_current_thread_id(), own);
}

// Dynamic locks: a fake lock is just a counter of takes, so the test can see which one
// the library used.
struct CRYPTO_DYNLOCK_DATA_FAKE {
  int takes;
  int id;
};
int g_created = 0;
int g_destroyed = 0;

CRYPTO_DYNLOCK_DATA* fake_create(const char*, int) {
  auto* lock = new CRYPTO_DYNLOCK_DATA_FAKE{0, ++g_created};
  return reinterpret_cast<CRYPTO_DYNLOCK_DATA*>(lock);
}
void fake_lock(int mode, CRYPTO_DYNLOCK_DATA* data, const char*, int) {
  // Releases come through the same callback without the lock bit, so a take and its release count
  // once.
  if ((mode & CRYPTO_MODE_LOCK) != 0) reinterpret_cast<CRYPTO_DYNLOCK_DATA_FAKE*>(data)->takes += 1;
}
void fake_destroy(CRYPTO_DYNLOCK_DATA* data, const char*, int) {
  ++g_destroyed;
  delete reinterpret_cast<CRYPTO_DYNLOCK_DATA_FAKE*>(data);
}

TEST_F(Locks, DynamicLockNeedsACreateCallback) {
  // 0 can signal failure because real dynamic locks are negative. The failure queues one error,
  // and the second read finds the queue empty.
  EXPECT_EQ(CRYPTO_get_new_dynlockid(), 0);
  EXPECT_EQ(ERR_get_error(), 0x0F067064u);
  EXPECT_EQ(ERR_get_error(), 0u);
  KV_LOCK(CRYPTO_WRITE_LOCK, -1);  // without a lock callback a negative lock is ignored
}

TEST_F(Locks, DynamicLocksAreNumberedFromMinusOneAndSlotsAreReused) {
  CRYPTO_set_dynlock_create_callback(fake_create);
  CRYPTO_set_dynlock_lock_callback(fake_lock);
  CRYPTO_set_dynlock_destroy_callback(fake_destroy);
  int a = CRYPTO_get_new_dynlockid();
  int b = CRYPTO_get_new_dynlockid();
  ASSERT_LT(a, 0);
  EXPECT_EQ(b, a - 1);

  KV_LOCK(CRYPTO_WRITE_LOCK, b);
  KV_LOCK(CRYPTO_WRITE_UNLOCK, b);
  // The hold returns the library's pointer to the fake made by fake_create, so its counter shows
  // that lock b, and not a, was taken. Each hold needs a matching destroy call before the lock can
  // go away.
  auto* held = reinterpret_cast<CRYPTO_DYNLOCK_DATA_FAKE*>(CRYPTO_hold_dynlock(b));
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->takes, 1);
  CRYPTO_destroy_dynlock(b);  // drops the hold

  // The counter is never reset, so only the difference is meaningful.
  int destroyed = g_destroyed;
  CRYPTO_destroy_dynlock(a);
  EXPECT_EQ(g_destroyed, destroyed + 1);
  EXPECT_EQ(CRYPTO_hold_dynlock(a), nullptr);
  EXPECT_EQ(CRYPTO_get_new_dynlockid(), a);  // the emptied slot is taken first
  CRYPTO_destroy_dynlock(a);
  CRYPTO_destroy_dynlock(b);
  // A number far beyond the slots in use gives null, just like an emptied slot.
  EXPECT_EQ(CRYPTO_hold_dynlock(-1000), nullptr);
}

TEST_F(Locks, LockingAMissingDynamicLockIsFatal) {
  GTEST_FLAG_SET(death_test_style, "fast");  // no re-exec: it works under emulators too
  // The body runs in a child process, so the callback set there never reaches this one. It has to
  // be set before the lock call, since a negative lock is ignored without it.
  EXPECT_DEATH(
      {
        CRYPTO_set_dynlock_lock_callback(fake_lock);
        KV_LOCK(CRYPTO_WRITE_LOCK, -77);
      },
      "lock\\.cpp\\(.*\\): Kestrav internal error, assertion failed: pointer != NULL");
}

}  // namespace
