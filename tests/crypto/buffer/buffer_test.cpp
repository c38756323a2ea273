/*
 * Exercises the growable buffer and the bounded string helpers, including how they behave when
 * memory runs out. A failing allocator is installed during static initialisation; tests arm it
 * with fail_after and must call stop_failing afterwards, because it affects the whole process. The
 * plain and clean grow functions share one table, so both run through the same checks and differ
 * only where their zeroing differs. Failures are judged by return value, by the queued error code
 * and by the buffer being unchanged.
 */
#include "crypto/buffer/buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "support/errors.h"
#include "support/failing_alloc.h"

namespace {

using testing_support::AllocCalls;
using testing_support::fail_after;
using testing_support::install_failing_allocator;
using testing_support::stop_failing;

// The hooks go in before the first library allocation, the only time they are accepted.
const bool g_hooks_installed = install_failing_allocator();

// Frees the buffer together with its data, also when an ASSERT returns early.
struct BufferDeleter {
  void operator()(BUF_MEM* buffer) const { BUF_MEM_destroy(buffer); }
};
using BufferPtr = std::unique_ptr<BUF_MEM, BufferDeleter>;

// Blocks from the BUF_ duplicating functions come from the library's allocator, so they must go
// back through CRYPTO_free and not through delete.
struct Freer {
  void operator()(void* block) const { CRYPTO_free(block); }
};

using GrowFn = int (*)(BUF_MEM*, int);

// Pairs each grow function with the code it reports in errors, so the failure tests can build the
// exact expected value.
struct GrowForm {
  const char* name;
  GrowFn grow;
  int function;
};
const GrowForm kForms[] = {
    {"grow", BUF_MEM_grow, BUF_F_BUF_MEM_GROW},
    {"grow_clean", BUF_MEM_grow_clean, BUF_F_BUF_MEM_GROW_CLEAN},
};

using testing_support::sole_error;

TEST(Buffer, NewIsEmpty) {
  BufferPtr b(BUF_MEM_new());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->length, 0);
  EXPECT_EQ(b->capacity, 0);
  EXPECT_EQ(b->data, nullptr);
  // Destroying a null buffer must be accepted and do nothing.
  BUF_MEM_destroy(nullptr);
}

// The expected capacities equal (n + 3) / 3 * 4 in integer arithmetic: 10 gives 13 / 3 = 4, so 16;
// 17 gives 20 / 3 = 6, so 24; 1000 gives 334 * 4 = 1336.
TEST(Buffer, CapacityGrowsToFourThirds) {
  for (const GrowForm& form : kForms) {
    SCOPED_TRACE(form.name);
    BufferPtr b(BUF_MEM_new());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(form.grow(b.get(), 10), 10);
    EXPECT_EQ(b->capacity, 16);
    char* data = b->data;
    // 16 is exactly the capacity, so the block must neither grow nor move.
    EXPECT_EQ(form.grow(b.get(), 16), 16);
    EXPECT_EQ(b->capacity, 16);
    EXPECT_EQ(b->data, data);
    EXPECT_EQ(form.grow(b.get(), 17), 17);
    EXPECT_EQ(b->capacity, 24);
    EXPECT_EQ(form.grow(b.get(), 1000), 1000);
    EXPECT_EQ(b->capacity, 1336);
    EXPECT_EQ(b->length, 1000);
  }
}

// Growing zeroes the bytes it adds to the length; shrinking keeps the dropped bytes in
// the plain form and zeroes them in the clean form.
TEST(Buffer, ZeroingOnGrowthAndShrink) {
  for (const GrowForm& form : kForms) {
    SCOPED_TRACE(form.name);
    bool clean = form.grow == BUF_MEM_grow_clean;
    BufferPtr b(BUF_MEM_new());
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(form.grow(b.get(), 12), 12);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(b->data[i], 0) << i;
    // Writes past the length of 12 but inside the allocation, whose capacity is 15 / 3 * 4 = 20.
    // The last four bytes show later what lies beyond the old length.
    std::memset(b->data, 'x', 16);

    // Shrinking from 12 to 4 drops bytes 4 to 11, and only these are cleared in the clean form.
    // Bytes 12 to 15 were never part of the length and keep their x.
    EXPECT_EQ(form.grow(b.get(), 4), 4);
    EXPECT_EQ(std::string(b->data, 16),
              std::string(4, 'x') + std::string(8, clean ? '\0' : 'x') + std::string(4, 'x'));
    EXPECT_EQ(form.grow(b.get(), 14), 14);  // within the capacity
    // Bytes 4 to 13 are new to the length and read as zero in both forms, even where the plain
    // shrink had left an x. The two after them stay.
    EXPECT_EQ(std::string(b->data, 16), std::string(4, 'x') + std::string(10, '\0') + "xx");

    std::memset(b->data, 'y', 16);
    EXPECT_EQ(form.grow(b.get(), 40), 40);  // beyond the capacity
    // The length was 14, so 14 bytes survive the larger allocation. The y at positions 14 and 15
    // lay outside the length and must come out as zero.
    EXPECT_EQ(std::string(b->data, 40), std::string(14, 'y') + std::string(26, '\0'));

    // Here 0 is the requested size, the same value that a failure returns, so the length is
    // checked to tell the two apart.
    EXPECT_EQ(form.grow(b.get(), 0), 0);
    EXPECT_EQ(b->length, 0);
  }
}

// Each rejected size must leave length, capacity, data pointer and contents as they were, so a
// caller can go on using the buffer after a failure.
TEST(Buffer, BadSizesAndFailedAllocationLeaveTheBufferUnchanged) {
  // Without the hooks fail_after would have no effect and the memory cases would prove nothing.
  ASSERT_TRUE(g_hooks_installed);
  for (const GrowForm& form : kForms) {
    SCOPED_TRACE(form.name);
    BufferPtr b(BUF_MEM_new());
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(form.grow(b.get(), 5), 5);
    std::memcpy(b->data, "abcde", 5);
    char* data = b->data;
    ERR_clear_queue();

    struct Attempt {
      int n;
      bool fail_memory;
    };
    // 1610612733 is the first size whose capacity, about four thirds of it, overflows
    // an int; from INT_MAX - 2 on, even the rounding overflows.
    for (Attempt a : {Attempt{-1, false}, Attempt{INT_MIN, false}, Attempt{1610612733, false},
                      Attempt{INT_MAX - 2, false}, Attempt{INT_MAX, false}, Attempt{100, true}}) {
      SCOPED_TRACE(a.n);
      // 100 exceeds the capacity of 8, so the call really has to ask for memory and meets the
      // failure.
      if (a.fail_memory) fail_after(0);
      EXPECT_EQ(form.grow(b.get(), a.n), 0);
      stop_failing();
      // Negative and overflowing sizes are reported with the same reason as a real allocation
      // failure.
      EXPECT_EQ(sole_error(), ERR_MAKE_CODE(ERR_LIB_BUF, form.function, ERR_R_MALLOC_FAILURE));
      EXPECT_EQ(b->length, 5);
      EXPECT_EQ(b->capacity, 8);
      EXPECT_EQ(b->data, data);
      EXPECT_EQ(std::string(b->data, 5), "abcde");
    }
    // A null buffer has its own reason, distinct from the size errors above.
    EXPECT_EQ(form.grow(nullptr, 5), 0);
    EXPECT_EQ(sole_error(), ERR_MAKE_CODE(ERR_LIB_BUF, form.function, ERR_R_PASSED_NULL_PARAMETER));
  }
}

TEST(Buffer, NewReportsAllocationFailure) {
  ASSERT_TRUE(g_hooks_installed);
  ERR_clear_queue();
  fail_after(0, AllocCalls::allocations);
  BUF_MEM* b = BUF_MEM_new();
  // Allocation is restored before the checks, so nothing after this point runs with it failing.
  stop_failing();
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(sole_error(), ERR_MAKE_CODE(ERR_LIB_BUF, BUF_F_BUF_MEM_NEW, ERR_R_MALLOC_FAILURE));
}

// The duplicates are separate blocks owned by the caller. A null source is not an error: it gives
// null and leaves the queue empty, which the last line confirms.
TEST(Strings, Duplicates) {
  ERR_clear_queue();
  std::unique_ptr<char, Freer> dup(BUF_strdup("hello"));
  ASSERT_NE(dup, nullptr);
  EXPECT_STREQ(dup.get(), "hello");

  struct Case {
    const char* text;
    std::size_t n;
    const char* expected;
  };
  // The limit is an upper bound: 50 still copies only the five characters present, and 0 gives an
  // empty string rather than null.
  for (Case c : {Case{"hello", 3, "hel"}, Case{"hello", 5, "hello"}, Case{"hello", 50, "hello"},
                 Case{"hello", 0, ""}, Case{"", 4, ""}}) {
    SCOPED_TRACE(c.n);
    std::unique_ptr<char, Freer> copy(BUF_strndup(c.text, c.n));
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy.get(), c.expected);
  }

  // Zero bytes at the start and end would cut a string copy short, so this shows that memdup goes
  // by the size alone.
  const unsigned char bytes[] = {0, 1, 0xFF, 0};
  std::unique_ptr<void, Freer> mem(BUF_memdup(bytes, sizeof(bytes)));
  ASSERT_NE(mem, nullptr);
  EXPECT_EQ(std::memcmp(mem.get(), bytes, sizeof(bytes)), 0);

  EXPECT_EQ(BUF_strdup(nullptr), nullptr);
  EXPECT_EQ(BUF_strndup(nullptr, 4), nullptr);
  EXPECT_EQ(BUF_memdup(nullptr, 4), nullptr);
  EXPECT_EQ(ERR_get_error(), 0u);
}

TEST(Strings, DuplicateFailures) {
  ASSERT_TRUE(g_hooks_installed);
  ERR_clear_queue();
  const unsigned long memdup_failure = ERR_MAKE_CODE(ERR_LIB_BUF, BUF_F_BUF_MEMDUP, ERR_R_MALLOC_FAILURE);
  const unsigned long strndup_failure = ERR_MAKE_CODE(ERR_LIB_BUF, BUF_F_BUF_STRNDUP, ERR_R_MALLOC_FAILURE);

  // Unlike a null source, a size of zero is reported as an allocation failure.
  EXPECT_EQ(BUF_memdup("x", 0), nullptr);
  EXPECT_EQ(sole_error(), memdup_failure);
  // A limit too large for one allocation fails rather than wrapping around.
  EXPECT_EQ(BUF_strndup("x", static_cast<std::size_t>(-1)), nullptr);
  EXPECT_EQ(sole_error(), strndup_failure);

  // The failure stays armed for both calls below, until stop_failing.
  fail_after(0, AllocCalls::allocations);
  EXPECT_EQ(BUF_memdup("x", 1), nullptr);
  EXPECT_EQ(sole_error(), memdup_failure);
  EXPECT_EQ(BUF_strdup("x"), nullptr);
  // BUF_strdup has no code of its own here; its failure appears under the strndup function.
  EXPECT_EQ(sole_error(), strndup_failure);
  stop_failing();
}

// The result is the length the full text would have needed, so a result of at least size means
// truncation: "hello" into 5 bytes returns 5 and stores "hell". For append, the existing text
// counts only up to size: "abcd" with size 2 gives 2 + 2 = 4.
TEST(Strings, BoundedCopyAndAppend) {
  struct Case {
    const char* initial;  // destination text before the call; null for copy
    const char* source;
    std::size_t size;
    std::size_t result;
    const char* expected;  // the first size bytes afterwards, or null when untouched
  };
  const Case cases[] = {
      {nullptr, "hello", 10, 5, "hello"}, {nullptr, "hello", 6, 5, "hello"}, {nullptr, "hello", 5, 5, "hell"},
      {nullptr, "hello", 1, 5, ""},       {nullptr, "hello", 0, 5, nullptr}, {nullptr, "", 4, 0, ""},
      {"ab", "cde", 10, 5, "abcde"},      {"ab", "cde", 5, 5, "abcd"},       {"ab", "cde", 3, 5, "ab"},
      {"abcd", "xy", 4, 6, nullptr},  // no terminator within size: nothing written
      {"abcd", "xy", 2, 4, nullptr},      {"", "xy", 0, 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << (c.initial ? c.initial : "(copy)") << " + " << c.source << " size " << c.size);
    char destination[16];
    // The filler makes stray writes visible, since no source or initial text contains this
    // character.
    std::memset(destination, '#', sizeof(destination));
    std::size_t result;
    if (c.initial == nullptr) {
      result = BUF_strcopy(destination, c.source, c.size);
    } else {
      // The terminator is copied too, because append finds the end of the existing text by it.
      std::memcpy(destination, c.initial, std::strlen(c.initial) + 1);
      result = BUF_strappend(destination, c.source, c.size);
    }
    EXPECT_EQ(result, c.result);
    if (c.expected != nullptr) {
      EXPECT_STREQ(destination, c.expected);
    } else if (c.initial == nullptr) {
      // A copy with size 0 may not write even a terminator, so the filler is still in the first
      // byte.
      EXPECT_EQ(destination[0], '#');
    } else {
      EXPECT_STREQ(destination, c.initial);
    }
    // Nothing past the first size bytes (or past the initial text) is touched.
    std::size_t used = c.initial == nullptr ? 0 : std::strlen(c.initial) + 1;
    // The check starts after the larger of the two regions, since initial text longer than size is
    // legitimately there: "abcd" with size 2 occupies five bytes, so it starts at 5.
    for (std::size_t i = std::max(c.size, used); i < sizeof(destination); ++i)
      EXPECT_EQ(destination[i], '#') << i;
  }
}

}  // namespace
