/*
 * Exercises the process-wide registry that hands out classes and indices with new, dup and free
 * callbacks, and the holders that keep one pointer per index. Recording callbacks append to
 * g_calls, which the fixture empties before each test, so a test can compare the exact sequence of
 * calls. Failures come from an allocator that grants a set number of successes before it refuses.
 * Two tests install host locks, to check that callbacks run unlocked and that threads can share a
 * class. The last test clears the registry and swaps in another implementation, then leaves the
 * default one in place.
 */
#include "crypto/ex_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/stack/stack.h"
#include "support/errors.h"
#include "support/failing_alloc.h"
#include "support/host_locks.h"

namespace {

using testing_support::install_failing_allocator;
using testing_support::stop_failing;
using testing_support::with_successes;

// The hooks go in before the first library allocation, the only time they are accepted.
const bool g_hooks_installed = install_failing_allocator();

// Made before any test runs, so it is the first class this process hands out.
const int g_first_class = CRYPTO_new_ex_data_class();

using testing_support::sole_error;

// Library and reason are the same in all the failure tests, so the function code alone tells which
// step ran out of memory: class lookup, registration, storing or a snapshot.
unsigned long malloc_failure_in(int function) {
  return ERR_MAKE_CODE(ERR_LIB_CRYPTO, function, ERR_R_MALLOC_FAILURE);
}

// What the callbacks were called with.
struct Call {
  char what;  // 'n'ew, 'f'ree, 'd'up
  // Null for dup, which is not given an object.
  void* object;
  // For dup, the pointer found on entry, before on_dup replaces it.
  void* value;
  EX_DATA_HOLDER* holder;  // the destination for dup
  // Null for new and free, which have no source.
  EX_DATA_HOLDER* source;
  int index;
  long argl;
  void* argp;
  // Memberwise equality lets a test compare whole vectors of calls, so a missing, extra or
  // reordered callback fails as well as a wrong argument.
  bool operator==(const Call&) const = default;
};
std::vector<Call> g_calls;
// Only its address matters: on_dup stores it, so a slot that went through dup can be told from a
// plainly copied pointer.
int g_duplicate = 0;

int on_new(void* object, void* value, EX_DATA_HOLDER* holder, int index, long argl, void* argp) {
  g_calls.push_back({'n', object, value, holder, nullptr, index, argl, argp});
  return 1;
}
void on_free(void* object, void* value, EX_DATA_HOLDER* holder, int index, long argl, void* argp) {
  g_calls.push_back({'f', object, value, holder, nullptr, index, argl, argp});
}
// value_pointer is the address of the value being copied, not the value itself. Writing through it
// decides what the destination receives, while the source keeps its own pointer.
int on_dup(EX_DATA_HOLDER* destination, EX_DATA_HOLDER* source, void* value_pointer, int index, long argl,
           void* argp) {
  void** value = static_cast<void**>(value_pointer);
  g_calls.push_back({'d', nullptr, *value, destination, source, index, argl, argp});
  *value = &g_duplicate;
  return 1;
}

// Returns the class's next index, or -1 when an allocation fails.
int add_plain_index(int ex_class) {
  return CRYPTO_get_ex_new_index(ex_class, 0, nullptr, nullptr, nullptr, nullptr);
}

class ExData : public ::testing::Test {
 protected:
  void SetUp() override {
    // The installation ran during static initialisation, before g_first_class because of their
    // order in this file. Had it been refused, the failure tests would run with an allocator that
    // cannot fail on demand.
    ASSERT_TRUE(g_hooks_installed);
    // sole_error() is meant to see only what the current test pushed.
    ERR_clear_queue();
    g_calls.clear();
  }
  // Runs even when an ASSERT ends a test early, so a failure limit does not leak into the next
  // test.
  void TearDown() override { stop_failing(); }
};

TEST_F(ExData, ClassesAndIndicesCountFromTheirBase) {
  EXPECT_EQ(g_first_class, 100);
  int a = CRYPTO_new_ex_data_class();
  int b = CRYPTO_new_ex_data_class();
  // Other tests may have made classes in between, depending on the order they run in, so only
  // growth is certain here; b directly follows a.
  EXPECT_GT(a, g_first_class);
  EXPECT_EQ(b, a + 1);
  // The built-in class must count from 0 like the two new ones, which holds as long as nothing
  // else in the process has registered an index with it.
  for (int ex_class : {a, b, static_cast<int>(CRYPTO_EX_CLASS_ECDH)}) {
    SCOPED_TRACE(ex_class);
    for (int expected = 0; expected < 3; ++expected) EXPECT_EQ(add_plain_index(ex_class), expected);
  }
}

TEST_F(ExData, StoringPadsTheHolderWithNulls) {
  EX_DATA_HOLDER holder = {nullptr};
  EXPECT_EQ(CRYPTO_fetch_ex_data(&holder, 0), nullptr);
  int v = 0;
  int w = 0;
  // Storing at index 3 of an empty holder fills slots 0 to 2 with null first, giving a count of 4.
  ASSERT_EQ(CRYPTO_set_ex_data(&holder, 3, &v), 1);
  EXPECT_EQ(PTR_STACK_count(holder.values), 4);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(CRYPTO_fetch_ex_data(&holder, i), nullptr) << i;
  EXPECT_EQ(CRYPTO_fetch_ex_data(&holder, 3), &v);
  // Fetching past the end or at a negative index gives null, the same answer as an empty slot.
  EXPECT_EQ(CRYPTO_fetch_ex_data(&holder, 4), nullptr);
  EXPECT_EQ(CRYPTO_fetch_ex_data(&holder, -1), nullptr);

  // An index inside the current range is overwritten in place, so the count stays at 4.
  ASSERT_EQ(CRYPTO_set_ex_data(&holder, 1, &w), 1);
  EXPECT_EQ(PTR_STACK_count(holder.values), 4);
  EXPECT_EQ(CRYPTO_fetch_ex_data(&holder, 1), &w);

  // The class has no indices and so no callbacks, yet release still frees the holder's stack and
  // resets the pointer.
  CRYPTO_release_ex_data(CRYPTO_new_ex_data_class(), nullptr, &holder);
  EXPECT_EQ(holder.values, nullptr);
}

TEST_F(ExData, LifecycleRunsEachIndexsCallbacksInOrder) {
  int ex_class = CRYPTO_new_ex_data_class();
  int tag = 0;
  ASSERT_EQ(CRYPTO_get_ex_new_index(ex_class, 10, &tag, on_new, nullptr, on_free), 0);
  // An index without callbacks in the middle shows that the others keep their own numbers and
  // arguments when it is skipped.
  ASSERT_EQ(CRYPTO_get_ex_new_index(ex_class, 11, &tag, nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(CRYPTO_get_ex_new_index(ex_class, 12, nullptr, on_new, on_dup, on_free), 2);

  int object = 0;
  // A fresh object's memory holds whatever was there before.
  EX_DATA_HOLDER holder = {reinterpret_cast<PTR_STACK*>(&object)};
  // Init has to overwrite the stale pointer without following it. No slots exist afterwards, which
  // is why the new callbacks receive a null value.
  ASSERT_EQ(CRYPTO_init_ex_data(ex_class, &object, &holder), 1);
  EXPECT_EQ(holder.values, nullptr);
  EXPECT_EQ(g_calls, (std::vector<Call>{{'n', &object, nullptr, &holder, nullptr, 0, 10, &tag},
                                        {'n', &object, nullptr, &holder, nullptr, 2, 12, nullptr}}));

  g_calls.clear();
  int a = 0;
  int c = 0;
  ASSERT_EQ(CRYPTO_set_ex_data(&holder, 0, &a), 1);
  ASSERT_EQ(CRYPTO_set_ex_data(&holder, 2, &c), 1);
  // The callbacks must see the stored pointers, so they run before the holder's stack is freed.
  // Slot 1 is null padding and has no callback to report it.
  CRYPTO_release_ex_data(ex_class, &object, &holder);
  EXPECT_EQ(g_calls, (std::vector<Call>{{'f', &object, &a, &holder, nullptr, 0, 10, &tag},
                                        {'f', &object, &c, &holder, nullptr, 2, 12, nullptr}}));
  EXPECT_EQ(holder.values, nullptr);
}

TEST_F(ExData, CopyGoesThroughDupOrCopiesThePointer) {
  int ex_class = CRYPTO_new_ex_data_class();
  int tag = 0;
  ASSERT_EQ(CRYPTO_get_ex_new_index(ex_class, 20, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(CRYPTO_get_ex_new_index(ex_class, 21, &tag, nullptr, on_dup, nullptr), 1);

  EX_DATA_HOLDER source = {nullptr};
  EX_DATA_HOLDER destination = {nullptr};
  int a = 0;
  int b = 0;
  int unregistered = 0;
  ASSERT_EQ(CRYPTO_set_ex_data(&source, 0, &a), 1);
  ASSERT_EQ(CRYPTO_set_ex_data(&source, 1, &b), 1);
  ASSERT_EQ(CRYPTO_set_ex_data(&source, 5, &unregistered), 1);  // no index 5 in the class

  ASSERT_EQ(CRYPTO_copy_ex_data(ex_class, &destination, &source), 1);
  EXPECT_EQ(CRYPTO_fetch_ex_data(&destination, 0), &a);
  EXPECT_EQ(CRYPTO_fetch_ex_data(&destination, 1), &g_duplicate);
  // Copying walks the class's indices, not the source's slots: the source has 6 slots, but only 0
  // and 1 are registered, so the destination ends with 2.
  EXPECT_EQ(PTR_STACK_count(destination.values), 2);
  EXPECT_EQ(CRYPTO_fetch_ex_data(&source, 1), &b);
  // Index 0 has no dup callback and its pointer is copied as it is, so only index 1 is recorded,
  // with the source's original value.
  EXPECT_EQ(g_calls, (std::vector<Call>{{'d', nullptr, &b, &destination, &source, 1, 21, &tag}}));

  CRYPTO_release_ex_data(ex_class, nullptr, &source);
  CRYPTO_release_ex_data(ex_class, nullptr, &destination);
}

std::atomic<int> g_lock_calls{0};
void counting_lock(int, int, const char*, int) { ++g_lock_calls; }

TEST_F(ExData, CopyFromAnEmptyHolderTouchesNoClass) {
  // Asked for before the counting starts, so that any locking done to pick the implementation
  // stays out of the count.
  ASSERT_NE(CRYPTO_get_ex_data_ops(), nullptr);
  EX_DATA_HOLDER source = {nullptr};
  EX_DATA_HOLDER destination = {nullptr};
  CRYPTO_set_locking_callback(counting_lock);
  g_lock_calls = 0;
  // The class number was never handed out and no allocation may succeed, so success with no lock
  // taken shows that an empty source ends the copy before the registry is consulted.
  int result = with_successes(0, [&] { return CRYPTO_copy_ex_data(987654, &destination, &source); });
  CRYPTO_set_locking_callback(nullptr);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(g_lock_calls.load(), 0);
  EXPECT_EQ(destination.values, nullptr);
  EXPECT_EQ(ERR_get_error(), 0u);
}

// Asked from another thread, so that a lock this thread holds would show as taken.
bool ex_data_lock_is_free() {
  bool free = false;
  std::thread probe([&free] {
    std::mutex& m = testing_support::host_mutexes()[CRYPTO_LOCK_EX_DATA];
    // Calling try_lock on a std::mutex the calling thread already owns is undefined, hence the
    // probe thread. A lock that was obtained must be given back, or the library would block on it
    // later.
    free = m.try_lock();
    if (free) m.unlock();
  });
  // The join makes the thread's write to free visible here and keeps the captured reference valid.
  probe.join();
  return free;
}

// Callbacks are not told their class, so new_that_registers reads it from here.
int g_reentrant_class = 0;
// Negative until new_that_registers has added its index, which keeps later inits from adding more.
int g_added_index = -1;
// Only ever and-ed with a new result, so a single callback that finds the lock taken leaves it
// false.
bool g_lock_free_in_callbacks = true;

int new_that_registers(void*, void*, EX_DATA_HOLDER*, int, long, void*) {
  bool free = ex_data_lock_is_free();
  g_lock_free_in_callbacks &= free;
  // Only when free: registering under a held lock would hang rather than fail.
  if (free && g_added_index < 0) {
    g_added_index = CRYPTO_get_ex_new_index(g_reentrant_class, 7, nullptr, on_new, nullptr, nullptr);
  }
  return 1;
}
int dup_checking(EX_DATA_HOLDER*, EX_DATA_HOLDER*, void*, int, long, void*) {
  g_lock_free_in_callbacks &= ex_data_lock_is_free();
  return 1;
}
void free_checking(void*, void*, EX_DATA_HOLDER*, int, long, void*) {
  g_lock_free_in_callbacks &= ex_data_lock_is_free();
}

TEST_F(ExData, CallbacksRunOutsideTheLockOnASnapshot) {
  // Supplies the mutexes that ex_data_lock_is_free() probes.
  testing_support::HostLocks host_locks;
  g_reentrant_class = CRYPTO_new_ex_data_class();
  ASSERT_EQ(
      CRYPTO_get_ex_new_index(g_reentrant_class, 0, nullptr, new_that_registers, dup_checking, free_checking),
      0);

  int object = 0;
  EX_DATA_HOLDER first = {nullptr};
  ASSERT_EQ(CRYPTO_init_ex_data(g_reentrant_class, &object, &first), 1);
  // The callback of index 0 registered index 1 while init was still running, which needs the lock
  // to be free at that moment.
  EXPECT_EQ(g_added_index, 1);
  EXPECT_TRUE(g_calls.empty());  // the index added meanwhile is not in this init's snapshot

  EX_DATA_HOLDER second = {nullptr};
  ASSERT_EQ(CRYPTO_init_ex_data(g_reentrant_class, &object, &second), 1);
  // The second init sees both indices, but new_that_registers does not write to g_calls, so only
  // on_new at index 1 with argl 7 appears.
  EXPECT_EQ(g_calls, (std::vector<Call>{{'n', &object, nullptr, &second, nullptr, 1, 7, nullptr}}));

  int value = 0;
  // An empty source would make the copy return before reaching any callback, so a value goes in
  // first to get dup_checking called.
  ASSERT_EQ(CRYPTO_set_ex_data(&first, 0, &value), 1);
  ASSERT_EQ(CRYPTO_copy_ex_data(g_reentrant_class, &second, &first), 1);
  CRYPTO_release_ex_data(g_reentrant_class, &object, &first);
  CRYPTO_release_ex_data(g_reentrant_class, &object, &second);
  EXPECT_TRUE(g_lock_free_in_callbacks);
}

constexpr int kThreads = 8;
constexpr int kRounds = 150;
// One element for each of the 8 * 150 = 1200 registrations. The pointer that belongs to an index
// is the address of the element with that number, so a value that turns up under another index is
// detectable.
std::array<int, kThreads * kRounds> g_slots;
std::atomic<int> g_mismatches{0};

// Release also runs this for indices registered by other threads, whose slots in this holder are
// null. Only a non-null pointer under the wrong index is therefore a mismatch.
void free_expecting_slot(void*, void* value, EX_DATA_HOLDER*, int index, long, void*) {
  if (value != nullptr && value != &g_slots.at(static_cast<std::size_t>(index))) ++g_mismatches;
}

TEST_F(ExData, ThreadsRegisterAndUseHoldersConcurrently) {
  testing_support::HostLocks host_locks;
  int ex_class = CRYPTO_new_ex_data_class();
  // Sized before the threads start, so the element each thread holds by reference does not move,
  // and no two threads write to the same inner vector.
  std::vector<std::vector<int>> indices(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([ex_class, &mine = indices[static_cast<std::size_t>(t)]] {
      for (int round = 0; round < kRounds; ++round) {
        int index = CRYPTO_get_ex_new_index(ex_class, 0, nullptr, nullptr, nullptr, free_expecting_slot);
        if (index < 0) {
          ++g_mismatches;
          continue;
        }
        mine.push_back(index);
        void* slot = &g_slots.at(static_cast<std::size_t>(index));
        EX_DATA_HOLDER original = {nullptr};
        EX_DATA_HOLDER copy = {nullptr};
        // The chain stops at its first failure. Both holders start out null, so the releases below
        // have a defined holder to work on even then.
        if (CRYPTO_init_ex_data(ex_class, nullptr, &original) != 1 ||
            CRYPTO_init_ex_data(ex_class, nullptr, &copy) != 1 ||
            CRYPTO_set_ex_data(&original, index, slot) != 1 ||
            CRYPTO_copy_ex_data(ex_class, &copy, &original) != 1 ||
            CRYPTO_fetch_ex_data(&copy, index) != slot) {
          ++g_mismatches;
        }
        CRYPTO_release_ex_data(ex_class, nullptr, &original);
        CRYPTO_release_ex_data(ex_class, nullptr, &copy);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  // Threads report through the atomic counter, and the assertions are made here once they have all
  // been joined.
  EXPECT_EQ(g_mismatches.load(), 0);
  std::vector<int> all;
  for (const std::vector<int>& mine : indices) all.insert(all.end(), mine.begin(), mine.end());
  std::sort(all.begin(), all.end());
  std::vector<int> expected(kThreads * kRounds);
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int>(i);
  // Sorted, the indices must be exactly 0 to 1199: a gap would mean a lost index and a repeat one
  // handed out twice.
  EXPECT_EQ(all, expected);
}

TEST_F(ExData, RegistrationFailuresPushTheirErrorAndUseNoIndex) {
  // A class never seen before cannot be created.
  int unseen = CRYPTO_new_ex_data_class();
  EXPECT_EQ(with_successes(0, [&] { return add_plain_index(unseen); }), -1);
  EXPECT_EQ(sole_error(), malloc_failure_in(CRYPTO_F_DEF_GET_CLASS));
  // Getting 0 now shows that the failed attempt used up no index.
  EXPECT_EQ(add_plain_index(unseen), 0);

  // The callback record, then the growth of the class's list, fail; no index is lost.
  int ex_class = CRYPTO_new_ex_data_class();
  ASSERT_EQ(add_plain_index(ex_class), 0);
  EXPECT_EQ(with_successes(0, [&] { return add_plain_index(ex_class); }), -1);
  EXPECT_EQ(sole_error(), malloc_failure_in(CRYPTO_F_DEF_ADD_INDEX));
  int growth_failures = 0;
  for (int expected = 1; expected < 40; ++expected) {
    // One success covers the callback record, so a failure here comes from growing the list. That
    // happens only when the list is full, so the loop counts the failures and retries, and the
    // retry must yield the same expected index.
    int index = with_successes(1, [&] { return add_plain_index(ex_class); });
    if (index < 0) {
      ++growth_failures;
      EXPECT_EQ(sole_error(), malloc_failure_in(CRYPTO_F_DEF_ADD_INDEX));
      index = add_plain_index(ex_class);
    }
    EXPECT_EQ(index, expected);
  }
  // Without at least one failed growth among indices 1 to 39, the loop would have passed without
  // testing that path.
  EXPECT_GT(growth_failures, 0);
  EXPECT_EQ(ERR_get_error(), 0u);
}

TEST_F(ExData, HolderFailuresPushTheirError) {
  int ex_class = CRYPTO_new_ex_data_class();
  ASSERT_EQ(CRYPTO_get_ex_new_index(ex_class, 0, nullptr, on_new, nullptr, on_free), 0);
  int object = 0;
  int value = 0;

  {
    SCOPED_TRACE("storing in an empty holder, then past the end of a full one");
    EX_DATA_HOLDER holder = {nullptr};
    EXPECT_EQ(with_successes(0, [&] { return CRYPTO_set_ex_data(&holder, 0, &value); }), 0);
    EXPECT_EQ(sole_error(), malloc_failure_in(CRYPTO_F_CRYPTO_SET_EX_DATA));
    EXPECT_EQ(holder.values, nullptr);
    ASSERT_EQ(CRYPTO_set_ex_data(&holder, 0, &value), 1);
    // Index 1000 lies far beyond the single slot in use, so the stack has to grow to pad up to it;
    // the value already stored must survive the failure.
    EXPECT_EQ(with_successes(0, [&] { return CRYPTO_set_ex_data(&holder, 1000, &value); }), 0);
    EXPECT_EQ(sole_error(), malloc_failure_in(CRYPTO_F_CRYPTO_SET_EX_DATA));
    EXPECT_EQ(CRYPTO_fetch_ex_data(&holder, 0), &value);
    // Freed directly instead of through release, so on_free does not run and g_calls stays empty
    // for the checks in the next block.
    PTR_STACK_free(holder.values);
  }
  {
    SCOPED_TRACE("init: the class, then the snapshot");
    int unseen = CRYPTO_new_ex_data_class();
    EX_DATA_HOLDER holder = {reinterpret_cast<PTR_STACK*>(&object)};
    EXPECT_EQ(with_successes(0, [&] { return CRYPTO_init_ex_data(unseen, &object, &holder); }), 0);
    EXPECT_EQ(sole_error(), malloc_failure_in(CRYPTO_F_DEF_GET_CLASS));
    EXPECT_EQ(holder.values, nullptr);  // safe to release

    holder.values = reinterpret_cast<PTR_STACK*>(&object);
    // This class already exists, so the first allocation init needs is the snapshot of its
    // callbacks. When that fails, on_new must not have been called.
    EXPECT_EQ(with_successes(0, [&] { return CRYPTO_init_ex_data(ex_class, &object, &holder); }), 0);
    EXPECT_EQ(sole_error(), malloc_failure_in(CRYPTO_F_INT_NEW_EX_DATA));
    EXPECT_EQ(holder.values, nullptr);
    EXPECT_TRUE(g_calls.empty());
  }
  {
    SCOPED_TRACE("copy: the snapshot, then storing in the destination");
    EX_DATA_HOLDER source = {nullptr};
    EX_DATA_HOLDER destination = {nullptr};
    ASSERT_EQ(CRYPTO_set_ex_data(&source, 0, &value), 1);
    EXPECT_EQ(with_successes(0, [&] { return CRYPTO_copy_ex_data(ex_class, &destination, &source); }), 0);
    EXPECT_EQ(sole_error(), malloc_failure_in(CRYPTO_F_INT_DUP_EX_DATA));
    // One success pays for the snapshot; the next allocation is the destination's own stack, so
    // the error now comes from the store.
    EXPECT_EQ(with_successes(1, [&] { return CRYPTO_copy_ex_data(ex_class, &destination, &source); }), 0);
    EXPECT_EQ(sole_error(), malloc_failure_in(CRYPTO_F_CRYPTO_SET_EX_DATA));
    EXPECT_EQ(destination.values, nullptr);
    PTR_STACK_free(source.values);
  }
  {
    SCOPED_TRACE("release: the snapshot");
    EX_DATA_HOLDER holder = {nullptr};
    ASSERT_EQ(CRYPTO_set_ex_data(&holder, 0, &value), 1);
    // Release returns nothing, so the lambda returns a dummy 0 for with_successes to pass on. The
    // failure shows only in the error queue.
    with_successes(0, [&] {
      CRYPTO_release_ex_data(ex_class, &object, &holder);
      return 0;
    });
    EXPECT_EQ(sole_error(), malloc_failure_in(CRYPTO_F_INT_FREE_EX_DATA));
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(CRYPTO_fetch_ex_data(&holder, 0), &value);  // left for a later release
    // With memory available again, the same call completes the release and on_free runs exactly
    // once.
    CRYPTO_release_ex_data(ex_class, &object, &holder);
    EXPECT_EQ(g_calls, (std::vector<Call>{{'f', &object, &value, &holder, nullptr, 0, 0, nullptr}}));
  }
}

std::vector<std::string> g_ops_calls;
// Each function only records its name, and the unusual results 4242 and 42 show that the caller
// gets this table's answer and not the default's.
const EX_DATA_OPS kRecordingOps = {
    .new_class =
        [] {
          g_ops_calls.push_back("new_class");
          return 4242;
        },
    .clear_classes = [] { g_ops_calls.push_back("clear_classes"); },
    .get_new_index =
        [](int, long, void*, CRYPTO_EX_NEW_FN, CRYPTO_EX_DUP_FN, CRYPTO_EX_FREE_FN) {
          g_ops_calls.push_back("get_new_index");
          return 42;
        },
    .init_ex_data =
        [](int, void*, EX_DATA_HOLDER*) {
          g_ops_calls.push_back("init_ex_data");
          return 1;
        },
    .copy_ex_data =
        [](int, EX_DATA_HOLDER*, EX_DATA_HOLDER*) {
          g_ops_calls.push_back("copy_ex_data");
          return 1;
        },
    .release_ex_data = [](int, void*, EX_DATA_HOLDER*) { g_ops_calls.push_back("release_ex_data"); },
};

TEST_F(ExData, ClearingForgetsClassesAndLetsAnotherImplementationIn) {
  const EX_DATA_OPS* default_ops = CRYPTO_get_ex_data_ops();
  ASSERT_NE(default_ops, nullptr);
  EXPECT_EQ(CRYPTO_set_ex_data_ops(&kRecordingOps), 0);  // already in use
  EXPECT_EQ(CRYPTO_set_ex_data_ops(nullptr), 0);

  int ex_class = CRYPTO_new_ex_data_class();
  ASSERT_EQ(add_plain_index(ex_class), 0);
  ASSERT_EQ(add_plain_index(ex_class), 1);
  CRYPTO_clear_ex_data_classes();
  // The class number is still accepted after clearing, but its two indices are forgotten and
  // counting restarts at 0.
  EXPECT_EQ(add_plain_index(ex_class), 0);

  // The registration just made put the default implementation back in use, so it has to be cleared
  // again before another can be installed.
  CRYPTO_clear_ex_data_classes();
  ASSERT_EQ(CRYPTO_set_ex_data_ops(&kRecordingOps), 1);
  // The slot is taken again, so even the default is refused until the next clear.
  EXPECT_EQ(CRYPTO_set_ex_data_ops(default_ops), 0);
  EXPECT_EQ(CRYPTO_get_ex_data_ops(), &kRecordingOps);
  EX_DATA_HOLDER holder = {nullptr};
  EXPECT_EQ(CRYPTO_new_ex_data_class(), 4242);
  EXPECT_EQ(add_plain_index(1), 42);
  EXPECT_EQ(CRYPTO_init_ex_data(1, nullptr, &holder), 1);
  EXPECT_EQ(CRYPTO_copy_ex_data(1, &holder, &holder), 1);
  CRYPTO_release_ex_data(1, nullptr, &holder);
  CRYPTO_clear_ex_data_classes();
  EXPECT_EQ(g_ops_calls, (std::vector<std::string>{"new_class", "get_new_index", "init_ex_data",
                                                   "copy_ex_data", "release_ex_data", "clear_classes"}));
  // Clearing ran the recording table's own clear_classes and then put the default implementation
  // back.
  EXPECT_EQ(CRYPTO_get_ex_data_ops(), default_ops);
}

}  // namespace
