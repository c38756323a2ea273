/*
 * Checks the allocation wrappers: which sizes they refuse, what a resize keeps, and when the
 * allocation hooks can still be replaced. The tests share the process-wide hooks and wipe counter,
 * so each one sets up the state it depends on, such as a first allocation or a moved counter. A
 * refused resize leaves the old block with the caller, while a successful one replaces it, so only
 * the newest pointer is freed.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/crypto.h"
#include "crypto/err/err.h"

namespace {

// These stubs only need to be valid arguments. Were an installer to accept them, later allocations
// would return null and fail visibly.
void* plain_alloc(std::size_t) { return nullptr; }
void* plain_resize(void*, std::size_t) { return nullptr; }
void plain_free(void*) {}
void* ex_alloc(std::size_t, const char*, int) { return nullptr; }
void* ex_resize(void*, std::size_t, const char*, int) { return nullptr; }

TEST(Alloc, NonPositiveSizesGiveNullAndNoError) {
  ERR_clear_queue();
  for (int size : {0, -1, -2048}) {
    EXPECT_EQ(KV_ALLOC(size), nullptr) << size;
    EXPECT_EQ(KV_ALLOC_PINNED(size), nullptr) << size;
  }
  EXPECT_EQ(ERR_peek_oldest_error(), 0u);
}

TEST(Alloc, InstallersRefuseOnceTheLibraryHasAllocated) {
  // Allocating here makes the refusal independent of which tests ran before.
  void* block = KV_ALLOC(8);
  ASSERT_NE(block, nullptr);
  CRYPTO_free(block);
  CRYPTO_ALLOC_FN before_alloc = nullptr;
  CRYPTO_get_mem_hooks(&before_alloc, nullptr, nullptr);

  EXPECT_EQ(CRYPTO_set_mem_hooks(plain_alloc, plain_resize, plain_free), 0);
  EXPECT_EQ(CRYPTO_set_mem_hooks_ex(ex_alloc, ex_resize, plain_free), 0);
  EXPECT_EQ(CRYPTO_set_pinned_mem_hooks(plain_alloc, plain_free), 0);
  EXPECT_EQ(CRYPTO_set_pinned_mem_hooks_ex(ex_alloc, plain_free), 0);

  CRYPTO_ALLOC_FN after_alloc = nullptr;
  CRYPTO_get_mem_hooks(&after_alloc, nullptr, nullptr);
  // Besides returning 0, a refused installer must leave the current hook in place.
  EXPECT_EQ(before_alloc, after_alloc);
}

TEST(Alloc, ResizeKeepsContentsAndRefusesNonPositiveSizes) {
  auto* block = static_cast<char*>(KV_ALLOC(4));
  ASSERT_NE(block, nullptr);
  // Four bytes include the terminator, so the string comparisons below are bounded.
  std::memcpy(block, "abc", 4);
  EXPECT_EQ(KV_RESIZE(block, 0), nullptr);  // the block stays allocated
  EXPECT_STREQ(block, "abc");
  auto* grown = static_cast<char*>(KV_RESIZE(block, 4000));
  ASSERT_NE(grown, nullptr);
  EXPECT_STREQ(grown, "abc");
  CRYPTO_free(grown);

  auto* fresh = static_cast<char*>(KV_RESIZE(nullptr, 16));  // a null block allocates
  ASSERT_NE(fresh, nullptr);
  CRYPTO_free(fresh);
  CRYPTO_free(nullptr);
}

TEST(Alloc, ResizeWipedCopiesAndHandlesShrinking) {
  auto* block = static_cast<char*>(KV_ALLOC(32));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 32; ++i) block[i] = static_cast<char>(i);
  // The refusal must not release the block, because the next call still reads all 32 bytes from
  // it.
  EXPECT_EQ(KV_RESIZE_WIPED(block, 32, 0), nullptr);
  auto* grown = static_cast<char*>(KV_RESIZE_WIPED(block, 32, 64));
  ASSERT_NE(grown, nullptr);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(grown[i], static_cast<char>(i));
  // Shrinking keeps what fits instead of copying past the new block.
  auto* small = static_cast<char*>(KV_RESIZE_WIPED(grown, 64, 8));
  ASSERT_NE(small, nullptr);
  // Of the 64 bytes only the first 8 fit, and they still hold 0 to 7.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(small[i], static_cast<char>(i));
  CRYPTO_free(small);
}

TEST(Alloc, LargeBlocksStartWithTheWipeCounter) {
  unsigned char scratch[5];
  // A counter left at its starting value could match fresh memory by chance.
  CRYPTO_wipe(scratch, sizeof scratch);  // move the counter somewhere
  auto* block = static_cast<unsigned char*>(KV_ALLOC(2049));
  ASSERT_NE(block, nullptr);
  // Compared before the free, while the block is still readable and nothing else has moved the
  // counter.
  EXPECT_EQ(block[0], CRYPTO_wipe_counter());
  CRYPTO_free(block);
}

}  // namespace
