/*
 * Drives the library's random pool through the RAND calls and checks what each call does to its
 * index, counters and entropy estimate, read back with current_state. The pool is shared by the
 * whole process, so the fixture resets it before and after each test. After a reset the first
 * status or output request runs the poll, which adds bytes and credit of its own; tests that need
 * exact figures avoid this by loading a known state with start_from or start_seeded. Later tests
 * cover locking, threads and replacing the generator, and take their callback or method out again
 * before they end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "platform/platform.h"
#include "support.h"
#include "support/host_locks.h"

namespace {

using rand_testing::blank_state;
using rand_testing::current_state;
using rand_testing::drain_errors;
using rand_testing::kNotSeeded;
using rand_testing::QueuedError;
using rand_testing::start_from;
using rand_testing::start_seeded;

class RandPool : public ::testing::Test {
 protected:
  // RAND_cleanup makes the next request poll again and also reinstates the pool as the current
  // method, so a test cannot inherit credit or a replacement generator from the one before.
  void SetUp() override {
    RAND_cleanup();
    ERR_clear_queue();
  }
  void TearDown() override {
    RAND_cleanup();
    ERR_clear_queue();
  }
};

TEST_F(RandPool, StatusNeedsThirtyTwoBytesOfSeedBeyondThePoll) {
  EXPECT_EQ(RAND_status(), 0);
  // The poll alone credits 2: the memory status and the process id, 1 each.
  EXPECT_DOUBLE_EQ(current_state().entropy, 2.0);
  unsigned char seed[32];
  std::memset(seed, 0x5C, sizeof seed);
  // Each seed byte counts as 1: the poll's 2 and these 29 make 31, one short of the 32 needed, and
  // the single byte below closes the gap.
  RAND_seed(seed, 29);
  EXPECT_EQ(RAND_status(), 0);
  RAND_seed(seed, 1);
  EXPECT_EQ(RAND_status(), 1);

  RAND_cleanup();
  RAND_seed(seed, 32);
  EXPECT_EQ(RAND_status(), 1);
  EXPECT_TRUE(drain_errors().empty());
}

TEST_F(RandPool, ThePollAddsTheTimerMemoryStatusAndProcessId) {
  std::uint64_t counter = 0;
  // Without the counter the poll would lack the timer's 8 bytes, and the totals below would not
  // hold.
  ASSERT_TRUE(platform::high_resolution_counter(&counter)) << "this host has no high-resolution counter";
  EXPECT_EQ(RAND_status(), 0);
  RAND_POOL_STATE polled = current_state();
  // 8 counter bytes, 32 of memory status and 4 of process id, one hashed block each
  // except the memory status (two).
  EXPECT_EQ(polled.initialized, 1);
  // 8 + 32 + 4 = 44 bytes. The index matches the fill level because the pool has not wrapped
  // round.
  EXPECT_EQ(polled.pool_used, 44);
  EXPECT_EQ(polled.pool_index, 44);
  // Input is hashed in chunks of at most 20 bytes, so the 32 bytes of memory status take two
  // blocks: 1 + 2 + 1 = 4. The other counter belongs to output requests, of which there were none.
  EXPECT_EQ(polled.counters[1], 4u);
  EXPECT_EQ(polled.counters[0], 0u);
  // A later status request does not poll again.
  EXPECT_EQ(RAND_status(), 0);
  EXPECT_EQ(current_state().pool_index, 44);
  // An explicit poll runs each time it is asked for, adding another 44 bytes and another 2 of
  // credit.
  EXPECT_EQ(RAND_poll(), 1);
  EXPECT_EQ(current_state().pool_index, 88);
  EXPECT_DOUBLE_EQ(current_state().entropy, 4.0);
}

TEST_F(RandPool, UnseededOutputIsFilledButFailsWithTheAdvice) {
  ERR_register_all_strings();
  unsigned char out[16];
  std::memset(out, 0, sizeof out);
  EXPECT_EQ(RAND_bytes(out, sizeof out), 0);
  // The buffer was zeroed first, so any other content proves it was written despite the failure.
  // Sixteen random bytes all being zero is too unlikely to matter.
  EXPECT_NE(std::vector<unsigned char>(out, out + sizeof out), std::vector<unsigned char>(sizeof out, 0));
  // Peeking leaves the error queued for the drain_errors check further down.
  unsigned long code = ERR_peek_oldest_error();
  EXPECT_STREQ(ERR_library_text(code), "random number generator");
  EXPECT_STREQ(ERR_function_text(code), "ZEVRIN_RAND_BYTES");
  EXPECT_STREQ(ERR_reason_text(code), "PRNG not seeded");
  EXPECT_EQ(drain_errors(), std::vector<QueuedError>{kNotSeeded});
  // The estimate fell from the poll's 2 by the request's 16, to the floor.
  EXPECT_DOUBLE_EQ(current_state().entropy, 0.0);
}

TEST_F(RandPool, PseudoBytesDropTheUnseededErrorOnlyWhenItIsTheOldest) {
  unsigned char out[8];
  EXPECT_EQ(RAND_pseudo_bytes(out, sizeof out), 0);
  EXPECT_TRUE(drain_errors().empty());

  // With an older error ahead of it, the unseeded error is no longer the oldest and has to stay,
  // so both come out in order.
  KV_ERR(ERR_LIB_BUF, BUF_F_BUF_MEM_GROW, ERR_R_MALLOC_FAILURE);
  EXPECT_EQ(RAND_pseudo_bytes(out, sizeof out), 0);
  EXPECT_EQ(drain_errors(), (std::vector<QueuedError>{{7, 100, 65, ""}, kNotSeeded}));

  unsigned char seed[32] = {};
  RAND_seed(seed, sizeof seed);
  EXPECT_EQ(RAND_pseudo_bytes(out, sizeof out), 1);
  EXPECT_TRUE(drain_errors().empty());
}

// Output is made in blocks of up to 10 bytes, and each block moves the index by a full 10 even
// when partly used: 11 bytes need two blocks and advance it by 20.
TEST_F(RandPool, OutputAdvancesTheIndexInStepsOfTen) {
  struct Case {
    int length;
    int advance;
  };
  for (Case c : {Case{0, 0}, Case{1, 10}, Case{10, 10}, Case{11, 20}, Case{20, 20}, Case{21, 30}}) {
    SCOPED_TRACE(c.length);
    start_seeded();
    unsigned char out[32] = {};
    EXPECT_EQ(RAND_bytes(out, c.length), 1);
    RAND_POOL_STATE after = current_state();
    EXPECT_EQ(after.pool_index, c.advance);
    // Counts requests, not blocks: 21 bytes still add 1, and a request for nothing adds 0.
    EXPECT_EQ(after.counters[0], c.length > 0 ? 1u : 0u);
  }
}

TEST_F(RandPool, AddsHashTwentyByteChunksAndIgnoreEmptyInput) {
  struct Case {
    int length;
    std::uint32_t blocks;
  };
  unsigned char input[64];
  std::memset(input, 0xA7, sizeof input);
  for (Case c : {Case{1, 1}, Case{20, 1}, Case{21, 2}, Case{25, 2}, Case{40, 2}, Case{41, 3}}) {
    SCOPED_TRACE(c.length);
    // Starting from a blank state keeps the poll's bytes out of the figures, so they come from
    // this add alone. The index moves by the exact length, while blocks round up: 41 bytes are 20
    // + 20 + 1, three blocks.
    start_from(blank_state(true));
    RAND_add(input, c.length, 0.25);
    RAND_POOL_STATE after = current_state();
    EXPECT_EQ(after.counters[1], c.blocks);
    EXPECT_EQ(after.pool_index, c.length);
    EXPECT_EQ(after.pool_used, c.length);
    EXPECT_DOUBLE_EQ(after.entropy, 0.25);
  }

  start_from(blank_state(true));
  RAND_add(input, 25, 1.0);
  RAND_POOL_STATE before = current_state();
  // Each ignored call claims 5.0 of entropy, so one that was credited without adding bytes would
  // still alter the state. The comparison covers the whole record.
  RAND_add(input, 0, 5.0);
  RAND_add(input, -3, 5.0);
  RAND_add(nullptr, 10, 5.0);
  RAND_POOL_STATE after = current_state();
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

TEST_F(RandPool, TheEstimateStopsGrowingOnceItReachesThirtyTwo) {
  start_from(blank_state(true));
  unsigned char input[40] = {};
  RAND_add(input, 1, 31.5);
  // The limit is tested before adding and the sum is not clamped: 31.5 is below 32, so the full
  // 3.0 goes on, giving 34.5. The next add finds 34.5 and credits nothing.
  RAND_add(input, 1, 3.0);
  EXPECT_DOUBLE_EQ(current_state().entropy, 34.5);
  RAND_add(input, 1, 3.0);
  EXPECT_DOUBLE_EQ(current_state().entropy, 34.5);
}

TEST_F(RandPool, CleanupWipesThePoolAndRunsThePollAgain) {
  unsigned char seed[40] = {1, 2, 3};
  RAND_seed(seed, sizeof seed);
  unsigned char out[20] = {};  // the pool mixes in what the buffer held
  ASSERT_EQ(RAND_bytes(out, sizeof out), 1);
  RAND_POOL_STATE used = current_state();
  // The comparison below needs a pool that has been stirred: a stretch never written could look
  // the same before and after the wipe.
  ASSERT_EQ(used.stirred, 1);

  RAND_cleanup();
  RAND_POOL_STATE cleaned = current_state();
  EXPECT_EQ(cleaned.pool_used, 0);
  EXPECT_EQ(cleaned.pool_index, 0);
  EXPECT_EQ(cleaned.counters[0], 0u);
  EXPECT_EQ(cleaned.counters[1], 0u);
  EXPECT_DOUBLE_EQ(cleaned.entropy, 0.0);
  EXPECT_EQ(cleaned.initialized, 0);
  // Nothing of the old pool or chain is left.
  for (std::size_t i = 0; i + 8 <= RAND_POOL_SIZE; ++i) {
    // Compares 8-byte windows at every offset, so a surviving run is found wherever it starts,
    // while a chance match of 64 bits is negligible.
    ASSERT_NE(std::memcmp(cleaned.pool + i, used.pool + i, 8), 0) << "at " << i;
  }
  EXPECT_NE(std::memcmp(cleaned.chain, used.chain, sizeof used.chain), 0);

  // Still unseeded, but asking was enough to run the poll, which sets initialized again.
  EXPECT_EQ(RAND_status(), 0);
  EXPECT_EQ(current_state().initialized, 1);
}

// Window messages: a changed key or a mouse move in a new direction earns a little.
TEST_F(RandPool, WindowMessagesCreditChangesOnly) {
  struct Case {
    std::uint32_t message;
    std::uint32_t first;
    std::uint32_t second;
    double entropy;
  };
  // Packs a mouse position the way the message carries it, x in the low 16 bits and y in the high
  // 16.
  auto at = [](std::uint32_t x, std::uint32_t y) { return x | (y << 16); };
  // Order matters: start_from resets the pool but not the remembered key, position and step, so
  // each row is judged against the one before. Going from (100,200) to (90,190) is a new step of
  // -10 on both axes and earns 0.2; on to (80,180) repeats it and earns nothing. Both axes must
  // change their step, so (75,170) fails on y alone. A negative entropy skips the check where the
  // earlier state is unknown.
  const Case cases[] = {
      {RAND_MESSAGE_KEY_DOWN, 'Q', 0, -1},  // depends on earlier messages
      {RAND_MESSAGE_KEY_DOWN, 'Q', 0, 0},
      {RAND_MESSAGE_KEY_DOWN, 'R', 7, 0.05},
      {RAND_MESSAGE_MOUSE_MOVE, 0, at(100, 200), -1},
      {RAND_MESSAGE_MOUSE_MOVE, 0, at(100, 200), 0},   // no move
      {RAND_MESSAGE_MOUSE_MOVE, 0, at(90, 190), 0.2},  // new direction on both axes
      {RAND_MESSAGE_MOUSE_MOVE, 0, at(80, 180), 0},    // the same step again
      {RAND_MESSAGE_MOUSE_MOVE, 0, at(75, 170), 0},    // y repeats its step
      {RAND_MESSAGE_MOUSE_MOVE, 0, at(60, 150), 0.2},
      {RAND_MESSAGE_MOUSE_MOVE, 0, at(60, 140), 0},  // x did not move
      {RAND_MESSAGE_MOUSE_MOVE, 0, at(0xFFFF, 0xFFFF), 0.2},
      {0x0113, 5, 6, 0},  // any other message earns nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.message << " " << c.first << " " << c.second);
    start_from(blank_state(true));
    // The result is the seeded status, not whether the message was used, hence 0 here and 1 for
    // the filled estimate at the end.
    EXPECT_EQ(RAND_event(c.message, c.first, c.second), 0);
    RAND_POOL_STATE after = current_state();
    if (c.entropy >= 0) {
      EXPECT_DOUBLE_EQ(after.entropy, c.entropy);
    }
    // The timer's 8 bytes, then three 4-byte values, each hashed alone.
    EXPECT_EQ(after.pool_index, 20);
    EXPECT_EQ(after.counters[1], 4u);
  }
  RAND_POOL_STATE seeded = blank_state(true);
  seeded.entropy = RAND_ENTROPY_NEEDED;
  start_from(seeded);
  EXPECT_EQ(RAND_event(0x0113, 0, 0), 1);
}

// A locking callback that fails the test when a lock is taken twice without release, and
// counts the exclusive takes of the pool's lock.
struct LockRecord {
  int depth[CRYPTO_NUM_LOCKS] = {};
  int pool_takes = 0;
  // Stays set once raised, so a later release cannot hide a double take.
  bool relocked = false;
};
// Global because the locking callback has no parameter for user data.
LockRecord g_record;

void recording_callback(int mode, int n, const char*, int) {
  if ((mode & CRYPTO_MODE_LOCK) != 0) {
    // The old depth is tested: anything but 0 means the lock was already held.
    if (g_record.depth[n]++ != 0) g_record.relocked = true;
    if (n == CRYPTO_LOCK_RAND && (mode & CRYPTO_MODE_WRITE) != 0) ++g_record.pool_takes;
  } else {
    --g_record.depth[n];
  }
}

TEST_F(RandPool, AddsFromInsideAnOutputRequestTakeNoLock) {
  g_record = {};
  CRYPTO_set_locking_callback(recording_callback);
  unsigned char out[10];
  // The first request polls (three adds) and stirs (52) while it holds the pool's lock.
  EXPECT_EQ(RAND_bytes(out, sizeof out), 0);
  int request_takes = g_record.pool_takes;
  EXPECT_EQ(RAND_status(), 0);
  int status_takes = g_record.pool_takes - request_takes;
  CRYPTO_set_locking_callback(nullptr);
  EXPECT_FALSE(g_record.relocked);
  // If the nested adds locked for themselves, the count would be 1 + 3 + 52 = 56 and relocked
  // would be set.
  EXPECT_EQ(request_takes, 1);
  EXPECT_EQ(status_takes, 1);
  // Every take was matched by a release, on all locks.
  for (int depth : g_record.depth) EXPECT_EQ(depth, 0);
  drain_errors();
}

TEST_F(RandPool, ConcurrentRequestsNeitherDeadlockNorRepeat) {
  // Declared first and so destroyed last, after the threads have been joined.
  testing_support::HostLocks locks;
  unsigned char seed[32] = {9};
  RAND_seed(seed, sizeof seed);
  constexpr int kThreads = 6;
  constexpr int kRequests = 300;
  std::mutex outputs_lock;
  std::vector<std::string> outputs;
  // One slot per thread, so the counts need no lock.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::string> mine;
      for (int i = 0; i < kRequests; ++i) {
        // The pool mixes in what the buffer held, so zeroing it gives every request the same input
        // and leaves the pool itself to make the outputs differ.
        unsigned char out[16] = {};
        // The one seed must last for all requests: output from a seeded pool may not bring it back
        // to unseeded.
        if (RAND_bytes(out, sizeof out) != 1) ++failures[static_cast<std::size_t>(t)];
        mine.emplace_back(reinterpret_cast<const char*>(out), sizeof out);
        // Adds and status requests from other threads interleave with the outputs.
        if (i % 7 == 0) RAND_add(out, 5, 0.0);
        if (i % 11 == 0 && RAND_status() != 1) ++failures[static_cast<std::size_t>(t)];
      }
      // Results are gathered per thread and merged once, so this lock does not serialize the
      // requests being tested.
      std::lock_guard<std::mutex> guard(outputs_lock);
      outputs.insert(outputs.end(), mine.begin(), mine.end());
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int f : failures) EXPECT_EQ(f, 0);
  EXPECT_EQ(std::set<std::string>(outputs.begin(), outputs.end()).size(), outputs.size());
  // Exactly 6 * 300 = 1800; an increment lost between threads would leave it lower.
  EXPECT_EQ(current_state().counters[0], static_cast<std::uint32_t>(kThreads * kRequests));
}

// Another generator can take the pool's place; a missing operation answers as no method.
int fixed_bytes(unsigned char* output, int length) {
  std::memset(output, 0x42, static_cast<std::size_t>(length));
  return 1;
}

TEST_F(RandPool, TheCurrentMethodCanBeReplaced) {
  EXPECT_EQ(RAND_get_rand_method(), RAND_pool_method());
  constexpr RAND_METHOD kFixed = {
      .seed = nullptr,
      .bytes = fixed_bytes,
      .cleanup = nullptr,
      .add = nullptr,
      .pseudo_bytes = nullptr,
      .status = nullptr,
  };
  EXPECT_EQ(RAND_set_rand_method(&kFixed), 1);
  unsigned char out[3] = {};
  EXPECT_EQ(RAND_bytes(out, sizeof out), 1);
  EXPECT_EQ(out[2], 0x42);
  // Missing operations answer differently: output gives -1, status gives 0, and seed and add do
  // nothing.
  EXPECT_EQ(RAND_pseudo_bytes(out, sizeof out), -1);
  EXPECT_EQ(RAND_status(), 0);
  unsigned char seed[40] = {};
  RAND_seed(seed, sizeof seed);
  RAND_add(seed, sizeof seed, 40);
  // Works although kFixed has no cleanup of its own, and puts the pool back as the current method.
  RAND_cleanup();
  EXPECT_EQ(RAND_get_rand_method(), RAND_pool_method());
  EXPECT_EQ(RAND_status(), 0);  // the seed never reached the pool
}

}  // namespace
