#include "crypto/lhash/lhash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "crypto/crypto.h"
#include "support/failing_alloc.h"

namespace {

using testing_support::AllocCalls;
using testing_support::fail_after;
using testing_support::install_failing_allocator;
using testing_support::stop_failing;

// The hooks go in before the first library allocation, the only time they are accepted.
const bool g_hooks_installed = install_failing_allocator();

struct TableDeleter {
  void operator()(HASH_TABLE* table) const { HASH_TABLE_free(table); }
};
using TablePtr = std::unique_ptr<HASH_TABLE, TableDeleter>;

// Integer items whose hash is shared by groups of four keys, so that walks meet equal
// stored hashes and must fall back on the comparison.
unsigned long hash_int(const void* item) {
  auto key = static_cast<unsigned long>(*static_cast<const int*>(item));
  return ((key / 4) * 2654435761UL) & 0xFFFFFFFFUL;
}
int compare_int(const void* a, const void* b) {
  return *static_cast<const int*>(a) != *static_cast<const int*>(b);
}

// The shape every operation must preserve.
void expect_shape(const HASH_TABLE* t) {
  EXPECT_EQ(t->num_buckets, t->split_limit + t->split);
  EXPECT_EQ(t->num_alloc_buckets, 2 * t->split_limit);
  EXPECT_LE(t->split, t->split_limit);
  EXPECT_LE(t->num_buckets, t->num_alloc_buckets);
}

// Every key is found exactly when the reference holds it, as the very pointer stored, and
// a walk visits each stored item once.
void expect_contents(HASH_TABLE* t, const std::unordered_map<int, int*>& reference, int key_space) {
  for (int k = 0; k < key_space; ++k) {
    auto it = reference.find(k);
    void* found = HASH_TABLE_retrieve(t, &k);
    ASSERT_EQ(found, it == reference.end() ? nullptr : it->second) << "key " << k;
  }
  std::unordered_set<void*> seen;
  HASH_TABLE_doall_arg(
      t,
      [](void* item, void* arg) {
        EXPECT_TRUE(static_cast<std::unordered_set<void*>*>(arg)->insert(item).second);
      },
      &seen);
  EXPECT_EQ(seen.size(), reference.size());
  EXPECT_EQ(HASH_TABLE_num_items(t), reference.size());
}

std::vector<std::string> numbered_strings(int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back("item" + std::to_string(i));
  return out;
}

TEST(HashTable, NewTableShape) {
  TablePtr t(HASH_TABLE_new(nullptr, nullptr));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->num_buckets, 8u);
  EXPECT_EQ(t->num_alloc_buckets, 16u);
  EXPECT_EQ(t->split, 0u);
  EXPECT_EQ(t->split_limit, 8u);
  EXPECT_EQ(t->grow_load, 512u);
  EXPECT_EQ(t->shrink_load, 256u);
  EXPECT_EQ(t->num_items, 0u);
  for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(t->buckets[i], nullptr);
}

TEST(HashTable, FirstExpansionIsOnTheSeventeenthInsert) {
  std::vector<std::string> names = numbered_strings(17);
  TablePtr t(HASH_TABLE_new(nullptr, nullptr));
  ASSERT_NE(t, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(HASH_TABLE_insert(t.get(), names[i].data()), nullptr);
  EXPECT_EQ(t->num_buckets, 8u);
  EXPECT_EQ(t->num_expands, 0u);
  EXPECT_EQ(HASH_TABLE_insert(t.get(), names[16].data()), nullptr);
  EXPECT_EQ(t->num_buckets, 9u);
  EXPECT_EQ(t->split, 1u);
  EXPECT_EQ(t->num_expands, 1u);
  for (std::string& name : names) EXPECT_EQ(HASH_TABLE_retrieve(t.get(), name.c_str()), name.data());
}

// Contraction starts only above 16 buckets in use: emptying a table of 9 or 16 buckets
// leaves it as it is, one of 17 merges back to 16 and no further.
TEST(HashTable, DeletionsContractOnlyAboveSixteenBuckets) {
  struct Case {
    unsigned grown_to;
    unsigned after_emptying;
    unsigned long contractions;
  };
  for (Case c : {Case{9, 9, 0}, Case{16, 16, 0}, Case{17, 16, 1}}) {
    SCOPED_TRACE(c.grown_to);
    std::vector<std::string> names = numbered_strings(200);
    TablePtr t(HASH_TABLE_new(nullptr, nullptr));
    ASSERT_NE(t, nullptr);
    int inserted = 0;
    while (t->num_buckets < c.grown_to) {
      ASSERT_LT(inserted, 200);
      EXPECT_EQ(HASH_TABLE_insert(t.get(), names[inserted++].data()), nullptr);
    }
    ASSERT_EQ(t->num_buckets, c.grown_to);
    for (int i = 0; i < inserted; ++i)
      EXPECT_EQ(HASH_TABLE_delete(t.get(), names[i].c_str()), names[i].data());
    EXPECT_EQ(t->num_buckets, c.after_emptying);
    EXPECT_EQ(t->num_contracts, c.contractions);
    EXPECT_EQ(t->num_items, 0u);
    expect_shape(t.get());
  }
}

TEST(HashTable, EqualItemReplacesAndIsReturned) {
  TablePtr t(HASH_TABLE_new(nullptr, nullptr));
  ASSERT_NE(t, nullptr);
  char first[] = "name";
  char second[] = "name";
  EXPECT_EQ(HASH_TABLE_insert(t.get(), first), nullptr);
  EXPECT_EQ(HASH_TABLE_insert(t.get(), second), first);
  EXPECT_EQ(t->error, 0);
  EXPECT_EQ(HASH_TABLE_num_items(t.get()), 1u);
  EXPECT_EQ(HASH_TABLE_retrieve(t.get(), "name"), second);
  EXPECT_EQ(HASH_TABLE_retrieve(t.get(), "other"), nullptr);
  EXPECT_EQ(HASH_TABLE_delete(t.get(), "name"), second);
  EXPECT_EQ(HASH_TABLE_delete(t.get(), "name"), nullptr);
  EXPECT_EQ(HASH_TABLE_num_items(t.get()), 0u);
  EXPECT_EQ(t->num_insert, 1u);
  EXPECT_EQ(t->num_replace, 1u);
  EXPECT_EQ(t->num_delete, 1u);
  EXPECT_EQ(t->num_no_delete, 1u);
  EXPECT_EQ(t->num_retrieve, 1u);
  EXPECT_EQ(t->num_retrieve_miss, 1u);
}

TEST(HashTable, NullTable) {
  int v = 0;
  EXPECT_EQ(HASH_TABLE_num_items(nullptr), 0u);
  EXPECT_EQ(HASH_TABLE_insert(nullptr, &v), nullptr);
  EXPECT_EQ(HASH_TABLE_delete(nullptr, &v), nullptr);
  EXPECT_EQ(HASH_TABLE_retrieve(nullptr, &v), nullptr);
  HASH_TABLE_doall(nullptr, [](void*) { ADD_FAILURE(); });
  HASH_TABLE_doall_arg(
      nullptr, [](void*, void*) { ADD_FAILURE(); }, nullptr);
  HASH_TABLE_free(nullptr);
}

// Expected values worked out independently from the definition of the hash. Bytes above
// 0x7F count as negative: "\xE9" is -23, whose square is 0x211.
TEST(HashTable, StringHashValues) {
  struct Case {
    const char* text;
    unsigned long hash;
  };
  const Case cases[] = {
      {nullptr, 0},
      {"", 0},
      {"a", 0x1E6C0},
      {"ab", 0x79EAE1A},
      {"\xE9", 0x211},
      {"caf\xE9", 0xEB58831D},
      {"\xFF\x80\x7F", 0xC790C},
      {"SHA1", 0xF6D14670},
      {"ssl3-sha1", 0xA0664DB5},
      {"0123456789abcdefghijklmnopqrstuvwxyz", 0x76A1511A},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HASH_TABLE_strhash(c.text), c.hash) << (c.text == nullptr ? "(null)" : c.text);
  }
}

HASH_TABLE* g_walked_table = nullptr;
std::unordered_set<void*> g_walked;
void delete_during_walk(void* item) {
  EXPECT_TRUE(g_walked.insert(item).second);
  EXPECT_EQ(HASH_TABLE_delete(g_walked_table, item), item);
}

TEST(HashTable, WalkMayDeleteTheItemItIsGiven) {
  std::vector<std::string> names = numbered_strings(300);
  TablePtr t(HASH_TABLE_new(nullptr, nullptr));
  ASSERT_NE(t, nullptr);
  for (std::string& name : names) EXPECT_EQ(HASH_TABLE_insert(t.get(), name.data()), nullptr);
  ASSERT_GT(t->num_buckets, 16u);

  g_walked_table = t.get();
  g_walked.clear();
  unsigned long saved = t->shrink_load;
  t->shrink_load = 0;
  HASH_TABLE_doall(t.get(), delete_during_walk);
  t->shrink_load = saved;
  EXPECT_EQ(g_walked.size(), 300u);
  EXPECT_EQ(HASH_TABLE_num_items(t.get()), 0u);
  expect_shape(t.get());
}

// Tens of thousands of random operations against a reference map: the table fills,
// churns and drains, and after each step it holds exactly what the reference holds.
TEST(HashTable, RandomOperationsAgainstReference) {
  const unsigned seed = 0x5EED1234;
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  constexpr int kKeys = 30000;
  // Two equal copies of every key, so that an insertion can replace one with the other.
  std::vector<int> copies_a(kKeys), copies_b(kKeys);
  for (int k = 0; k < kKeys; ++k) copies_a[k] = copies_b[k] = k;

  TablePtr t(HASH_TABLE_new(hash_int, compare_int));
  ASSERT_NE(t, nullptr);
  std::unordered_map<int, int*> reference;
  unsigned most_buckets = 0;

  // Insertion weight in percent for each phase: fill, churn, drain.
  const struct {
    int operations;
    unsigned insert_percent;
  } phases[] = {{30000, 80}, {20000, 50}, {40000, 20}};
  int step = 0;
  for (const auto& phase : phases) {
    for (int i = 0; i < phase.operations; ++i, ++step) {
      SCOPED_TRACE(step);
      int key = static_cast<int>(rng() % kKeys);
      unsigned roll = rng() % 100;
      auto it = reference.find(key);
      if (roll < phase.insert_percent) {
        int* item = (rng() & 1) != 0 ? &copies_a[key] : &copies_b[key];
        void* old = HASH_TABLE_insert(t.get(), item);
        ASSERT_EQ(old, it == reference.end() ? nullptr : it->second);
        reference[key] = item;
      } else if (roll < phase.insert_percent + (100 - phase.insert_percent) * 3 / 4) {
        ASSERT_EQ(HASH_TABLE_delete(t.get(), &key), it == reference.end() ? nullptr : it->second);
        if (it != reference.end()) reference.erase(it);
      } else {
        ASSERT_EQ(HASH_TABLE_retrieve(t.get(), &key), it == reference.end() ? nullptr : it->second);
      }
      ASSERT_EQ(t->error, 0);
      ASSERT_EQ(t->num_items, reference.size());
      ASSERT_EQ(t->num_buckets, t->split_limit + t->split);
      ASSERT_EQ(t->num_alloc_buckets, 2 * t->split_limit);
      // The load stays between one and two items a bucket, one bucket either way.
      ASSERT_LE(t->num_items, 2UL * t->num_buckets);
      ASSERT_TRUE(t->num_buckets <= 16 || t->num_buckets <= t->num_items + 1) << t->num_buckets;
      if (t->num_buckets > most_buckets) most_buckets = t->num_buckets;
      if (step % 5000 == 0) expect_contents(t.get(), reference, kKeys);
    }
    expect_contents(t.get(), reference, kKeys);
  }

  EXPECT_GT(most_buckets, 4096u);
  std::vector<int> left;
  for (const auto& entry : reference) left.push_back(entry.first);
  std::shuffle(left.begin(), left.end(), rng);
  for (int key : left) {
    ASSERT_EQ(HASH_TABLE_delete(t.get(), &key), reference[key]);
    reference.erase(key);
  }
  expect_contents(t.get(), reference, kKeys);
  EXPECT_EQ(t->num_buckets, 16u);
  EXPECT_EQ(t->num_alloc_buckets, 32u);
  EXPECT_EQ(t->num_contract_reallocs + 1, t->num_expand_reallocs);
  expect_shape(t.get());
}

TEST(HashTable, FailedNodeAllocationStoresNothing) {
  ASSERT_TRUE(g_hooks_installed);
  TablePtr t(HASH_TABLE_new(nullptr, nullptr));
  ASSERT_NE(t, nullptr);
  char name[] = "name";
  fail_after(0, AllocCalls::allocations);
  EXPECT_EQ(HASH_TABLE_insert(t.get(), name), nullptr);
  stop_failing();
  EXPECT_EQ(t->error, 1);
  EXPECT_EQ(HASH_TABLE_num_items(t.get()), 0u);
  EXPECT_EQ(HASH_TABLE_retrieve(t.get(), "name"), nullptr);
  EXPECT_EQ(t->error, 0);
}

// While the bucket array cannot change size, insertions and deletions still take
// effect, every item stays reachable, and the table resumes its growth and shrinking
// once memory is back.
TEST(HashTable, FailedArrayResizeKeepsEveryItemReachable) {
  ASSERT_TRUE(g_hooks_installed);
  constexpr int kKeys = 2000;
  std::vector<int> keys(kKeys);
  for (int k = 0; k < kKeys; ++k) keys[k] = k;
  std::unordered_map<int, int*> reference;
  TablePtr t(HASH_TABLE_new(hash_int, compare_int));
  ASSERT_NE(t, nullptr);

  // Growth: the split that fills the array cannot double it, and every later insertion
  // retries and fails, so the table stays at 16 buckets while the chains lengthen.
  fail_after(0, AllocCalls::resizes);
  int failed_growths = 0;
  for (int k = 0; k < 1000; ++k) {
    EXPECT_EQ(HASH_TABLE_insert(t.get(), &keys[k]), nullptr);
    reference[k] = &keys[k];
    failed_growths += t->error;
    ASSERT_LE(t->error, 1);
    expect_shape(t.get());
  }
  stop_failing();
  EXPECT_EQ(t->num_buckets, 16u);
  EXPECT_EQ(t->split, t->split_limit);
  EXPECT_EQ(t->num_expand_reallocs, 0u);
  // The split that fills the array (31st insertion), then every insertion from the 33rd
  // on, each of which finds the load at 512 and retries the doubling.
  EXPECT_EQ(failed_growths, 1 + (1000 - 32));
  expect_contents(t.get(), reference, kKeys);

  for (int k = 1000; k < kKeys; ++k) {
    EXPECT_EQ(HASH_TABLE_insert(t.get(), &keys[k]), nullptr);
    EXPECT_EQ(t->error, 0);
    reference[k] = &keys[k];
  }
  EXPECT_EQ(t->num_buckets, kKeys / 2u);  // back at two items a bucket
  expect_shape(t.get());
  expect_contents(t.get(), reference, kKeys);

  // Shrinking: merges go on until the array would have to halve, which then fails on
  // every deletion without moving a chain.
  fail_after(0, AllocCalls::resizes);
  int failed_shrinks = 0;
  for (int k = 0; k < kKeys; ++k) {
    EXPECT_EQ(HASH_TABLE_delete(t.get(), &keys[k]), &keys[k]);
    reference.erase(k);
    failed_shrinks += t->error;
    ASSERT_LE(t->error, 1);
    expect_shape(t.get());
    if (k % 250 == 0) expect_contents(t.get(), reference, kKeys);
  }
  stop_failing();
  EXPECT_GT(failed_shrinks, 0);
  EXPECT_EQ(t->num_buckets, t->split_limit);
  EXPECT_GT(t->num_buckets, 16u);

  EXPECT_EQ(HASH_TABLE_insert(t.get(), &keys[0]), nullptr);
  EXPECT_EQ(HASH_TABLE_delete(t.get(), &keys[0]), &keys[0]);
  EXPECT_EQ(t->error, 0);
  EXPECT_EQ(t->num_buckets, t->split_limit * 2 - 1);
  EXPECT_EQ(t->num_contract_reallocs, 1u);
  expect_shape(t.get());
}

}  // namespace
