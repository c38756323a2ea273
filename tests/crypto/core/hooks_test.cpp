// Allocation hooks installed before the library's first allocation. The tests run in
// declaration order: the first one installs the hooks the rest rely on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "crypto/buffer/buffer.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/lhash/lhash.h"
#include "crypto/stack/stack.h"

namespace {

// What the hooks know about a live block: size lets counting_free copy its contents, file names
// the allocating source in a leak report, and pinned tells which allocation hook made it.
struct Block {
  std::size_t size;
  std::string file;
  bool pinned;
};

// Held by the allocation, resize and free hooks while they change g_live, g_last_freed or their
// counters.
std::mutex g_mutex;
std::map<void*, Block> g_live;
long g_allocs = 0;
long g_resizes = 0;
long g_frees = 0;
// Counts frees of pointers that did not come from these hooks, a sign that some allocation
// bypassed them.
long g_foreign_frees = 0;
std::vector<unsigned char> g_last_freed;  // contents of the last block freed
int g_on_alloc_calls = 0;

void* fresh(std::size_t size, const char* file, bool pinned) {
  void* block = std::malloc(size);
  if (block == nullptr) return nullptr;
  std::memset(block, 0xAA, size);  // so a test can tell which bytes the library wrote
  std::lock_guard lock(g_mutex);
  g_live[block] = Block{size, file != nullptr ? file : "", pinned};
  ++g_allocs;
  return block;
}

void* counting_alloc(std::size_t size, const char* file, int) { return fresh(size, file, false); }
void* counting_pinned_alloc(std::size_t size, const char* file, int) { return fresh(size, file, true); }

void* counting_resize(void* block, std::size_t size, const char* file, int) {
  std::lock_guard lock(g_mutex);
  auto it = g_live.find(block);
  // An unknown block is reported as a failed resize instead of being passed to realloc, which
  // accepts only pointers from its own allocator.
  if (it == g_live.end()) return nullptr;
  void* moved = std::realloc(block, size);
  if (moved == nullptr) return nullptr;
  // Dropped only after realloc succeeded, since on failure the old block is still valid and must
  // stay listed. Erasing before inserting also works when the block did not move.
  g_live.erase(it);
  g_live[moved] = Block{size, file != nullptr ? file : "", false};
  ++g_resizes;
  return moved;
}

void counting_free(void* block) {
  if (block == nullptr) return;
  std::lock_guard lock(g_mutex);
  auto it = g_live.find(block);
  if (it == g_live.end()) {
    ++g_foreign_frees;  // never ours: do not hand it to free either
    return;
  }
  const auto* bytes = static_cast<const unsigned char*>(block);
  // Has to come before the erase and the free, after which neither the size nor the bytes may be
  // read.
  g_last_freed.assign(bytes, bytes + it->second.size);
  g_live.erase(it);
  ++g_frees;
  std::free(block);
}

// These are installed only to test the installers and are replaced before the library allocates,
// so their null result is never used.
void* unused_plain_alloc(std::size_t) { return nullptr; }
void* unused_plain_resize(void*, std::size_t) { return nullptr; }
void unused_free(void*) {}

void on_alloc(void*, int, const char*, int, int) { ++g_on_alloc_calls; }

TEST(Hooks, InstallersBeforeTheFirstAllocation) {
  CRYPTO_ALLOC_FN alloc = nullptr;
  CRYPTO_RESIZE_FN resize = nullptr;
  CRYPTO_FREE_FN release = nullptr;
  CRYPTO_get_mem_hooks(&alloc, &resize, &release);
  EXPECT_NE(alloc, nullptr);  // the system allocator, in its plain form
  EXPECT_NE(resize, nullptr);
  EXPECT_NE(release, nullptr);

  // A set with a missing function is refused as a whole.
  EXPECT_EQ(CRYPTO_set_mem_hooks(nullptr, unused_plain_resize, unused_free), 0);
  ASSERT_EQ(CRYPTO_set_mem_hooks(unused_plain_alloc, unused_plain_resize, unused_free), 1);
  // Starts out non-null, so that a null afterwards proves the getter wrote it.
  CRYPTO_ALLOC_EX_FN alloc_ex = counting_alloc;
  CRYPTO_get_mem_hooks_ex(&alloc_ex, nullptr, nullptr);
  EXPECT_EQ(alloc_ex, nullptr);  // installed in the plain form only
  CRYPTO_get_mem_hooks(&alloc, nullptr, nullptr);
  EXPECT_EQ(alloc, unused_plain_alloc);
  CRYPTO_ALLOC_FN pinned = nullptr;
  CRYPTO_get_pinned_mem_hooks(&pinned, nullptr);
  EXPECT_EQ(pinned, unused_plain_alloc);  // the plain installer sets the pinned pair too

  // Hooks can be replaced as often as wanted while nothing has been allocated, and these are the
  // ones the remaining tests count with.
  ASSERT_EQ(CRYPTO_set_mem_hooks_ex(counting_alloc, counting_resize, counting_free), 1);
  ASSERT_EQ(CRYPTO_set_pinned_mem_hooks_ex(counting_pinned_alloc, counting_free), 1);
  CRYPTO_get_mem_hooks(&alloc, nullptr, &release);
  // The allocator now exists only in its extended form, so the plain getter gives null; the free
  // function has a single form and is still returned.
  EXPECT_EQ(alloc, nullptr);
  EXPECT_EQ(release, counting_free);
  CRYPTO_get_mem_hooks_ex(&alloc_ex, nullptr, nullptr);
  EXPECT_EQ(alloc_ex, counting_alloc);

  ASSERT_EQ(CRYPTO_set_mem_debug_hooks(on_alloc, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(CRYPTO_get_mem_debug_options(), 0);
}

TEST(Hooks, FirstAllocationLocksTheHooksIn) {
  void* block = KV_ALLOC(10);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(g_on_alloc_calls, 2);  // before and after
  CRYPTO_free(block);
  // The block is already freed, yet all three installers refuse: what counts is that an allocation
  // has happened, not that one is live.
  EXPECT_EQ(CRYPTO_set_mem_hooks_ex(counting_alloc, counting_resize, counting_free), 0);
  EXPECT_EQ(CRYPTO_set_pinned_mem_hooks(unused_plain_alloc, unused_free), 0);
  EXPECT_EQ(CRYPTO_set_mem_debug_hooks(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(Hooks, OnlyBlocksAbove2048BytesAreStamped) {
  // fresh() fills blocks with 0xAA, so a counter at that value would make a stamp look like
  // untouched memory. Each wipe moves the counter on until the two differ.
  unsigned char scratch[3];
  while (CRYPTO_wipe_counter() == 0xAA) CRYPTO_wipe(scratch, sizeof scratch);
  auto* exact = static_cast<unsigned char*>(KV_ALLOC(2048));
  auto* larger = static_cast<unsigned char*>(KV_ALLOC(2049));
  ASSERT_NE(exact, nullptr);
  ASSERT_NE(larger, nullptr);
  EXPECT_EQ(exact[0], 0xAA);
  EXPECT_EQ(larger[0], CRYPTO_wipe_counter());
  CRYPTO_free(exact);
  CRYPTO_free(larger);
}

TEST(Hooks, WipedResizeLeavesNoSecretBehind) {
  auto* secret = static_cast<unsigned char*>(KV_ALLOC(64));
  ASSERT_NE(secret, nullptr);
  std::memset(secret, 0x5C, 64);
  auto* moved = static_cast<unsigned char*>(KV_RESIZE_WIPED(secret, 64, 128));
  ASSERT_NE(moved, nullptr);
  ASSERT_EQ(g_last_freed.size(), 64u);  // the old block went through the free hook ...
  int left = 0;
  // The wipe may itself write a few bytes equal to 0x5C, so up to two are tolerated; an unwiped
  // block would give 64.
  for (unsigned char b : g_last_freed) left += b == 0x5C;
  EXPECT_LT(left, 3);  // ... wiped first
  // Index 63 is the last byte of the old contents, so all 64 had to be carried over.
  EXPECT_EQ(moved[63], 0x5C);
  CRYPTO_free(moved);

  auto* pinned = static_cast<unsigned char*>(KV_ALLOC_PINNED(32));
  ASSERT_NE(pinned, nullptr);
  EXPECT_TRUE(g_live.at(pinned).pinned);
  CRYPTO_free_pinned(pinned);
}

TEST(Hooks, EveryAllocationOfTheFramePassesThroughTheHooks) {
  long allocs_before = g_allocs;
  // Blocks that were already live belong to earlier work and are not counted as leaks at the end.
  std::map<void*, Block> live_before = g_live;

  // A little of everything: errors with texts, string tables, stacks, hash tables, buffers.
  ERR_register_all_strings();
  for (int i = 0; i < 40; ++i) {
    KV_ERR(ERR_LIB_BUF, BUF_F_BUF_MEM_GROW, ERR_R_MALLOC_FAILURE);
    ERR_attach_strings(3, "a text longer than the first eighty characters of room, ", "so it grows, ",
                       "and once more for good measure at the end of the line");
  }
  char line[256];
  ERR_describe(ERR_peek_newest_error(), line, sizeof line);
  ERR_clear_queue();

  PTR_STACK* stack = PTR_STACK_new_null();
  ASSERT_NE(stack, nullptr);
  // The stack's own address serves as a handy non-null element; a hundred pushes force it to grow.
  for (int i = 0; i < 100; ++i) ASSERT_NE(PTR_STACK_push(stack, stack), 0);
  PTR_STACK* copy = PTR_STACK_copy(stack);
  PTR_STACK_free(copy);
  PTR_STACK_free(stack);

  HASH_TABLE* table = HASH_TABLE_new(nullptr, nullptr);
  ASSERT_NE(table, nullptr);
  // Static, so the names outlast the table that is given pointers to them. The longest, "n299",
  // needs 5 of the 8 bytes.
  static char names[300][8];
  for (int i = 0; i < 300; ++i) {
    std::snprintf(names[i], sizeof names[i], "n%d", i);
    HASH_TABLE_insert(table, names[i]);
  }
  for (int i = 0; i < 300; ++i) HASH_TABLE_delete(table, names[i]);
  HASH_TABLE_free(table);

  BUF_MEM* buffer = BUF_MEM_new();
  ASSERT_NE(buffer, nullptr);
  ASSERT_NE(BUF_MEM_grow(buffer, 5000), 0);
  ASSERT_NE(BUF_MEM_grow_clean(buffer, 9000), 0);
  BUF_MEM_destroy(buffer);
  CRYPTO_free(BUF_strdup("copy"));

  // The error state and string tables have to go before g_live is inspected, or their blocks would
  // show up as left behind.
  ERR_release_thread_state(0);
  ERR_free_strings();

  // Guards against passing trivially: if the library bypassed the hooks, there would be no leaks
  // to see either.
  EXPECT_GT(g_allocs, allocs_before + 50);
  EXPECT_EQ(g_foreign_frees, 0);
  // Everything made above is gone again.
  for (const auto& [block, info] : g_live) {
    EXPECT_TRUE(live_before.count(block) == 1) << "left behind by " << info.file;
  }
}

}  // namespace
