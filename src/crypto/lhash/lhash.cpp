#include "crypto/lhash/lhash.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>

#include "crypto/crypto.h"

// Invariants between operations: split_limit + split == num_buckets, and
// num_alloc_buckets == 2 * split_limit. Buckets below num_buckets are in use; the ones
// above hold null. split normally stays below split_limit; it equals split_limit only
// after the array could not be doubled, a state in which every bucket is in use and
// hashed modulo num_alloc_buckets, so lookups stay correct and the next expansion first
// retries the doubling.

namespace {

constexpr unsigned kInitialBuckets = 8;
constexpr unsigned long kGrowLoad = 512;
constexpr unsigned long kShrinkLoad = 256;
// The allocator takes an int byte count; this many bucket pointers is the most it can give.
constexpr unsigned kMaxBuckets = static_cast<unsigned>(INT_MAX / sizeof(HASH_NODE*));

unsigned long default_hash(const void* item) { return HASH_TABLE_strhash(static_cast<const char*>(item)); }

int default_compare(const void* a, const void* b) {
  return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

// The statistics and the error field change also on a lookup, which several threads may
// run at once on a table filled before they started (the name registry): relaxed atomic
// updates keep those lookups free of data races without ordering anything.
void bump(unsigned long& counter) {
  std::atomic_ref<unsigned long>(counter).fetch_add(1, std::memory_order_relaxed);
}

void clear_error(HASH_TABLE* table) {
  std::atomic_ref<int> error(table->error);
  if (error.load(std::memory_order_relaxed) != 0) error.store(0, std::memory_order_relaxed);
}

unsigned long load_of(const HASH_TABLE* table) { return table->num_items * 256 / table->num_buckets; }

unsigned bucket_of(const HASH_TABLE* table, unsigned long hash) {
  auto b = static_cast<unsigned>(hash % table->split_limit);
  if (b < table->split) b = static_cast<unsigned>(hash % table->num_alloc_buckets);
  return b;
}

// Returns the link that points at the node holding an item equal to `item`, or the null
// link at the end of its chain. The hash is left in *hash for the caller's new node.
HASH_NODE** find_link(HASH_TABLE* table, const void* item, unsigned long* hash) {
  unsigned long h = table->hash(item);
  bump(table->num_hash_calls);
  *hash = h;
  HASH_NODE** link = &table->buckets[bucket_of(table, h)];
  while (*link != nullptr) {
    bump(table->num_hash_comps);
    if ((*link)->hash == h) {
      bump(table->num_comp_calls);
      if (table->compare((*link)->item, item) == 0) break;
    }
    link = &(*link)->next;
  }
  return link;
}

[[nodiscard]] bool double_array(HASH_TABLE* table) {
  if (table->num_alloc_buckets > kMaxBuckets / 2) return false;
  unsigned entries = table->num_alloc_buckets * 2;
  auto* buckets =
      static_cast<HASH_NODE**>(KV_RESIZE(table->buckets, static_cast<int>(entries * sizeof(HASH_NODE*))));
  if (buckets == nullptr) return false;
  std::memset(buckets + table->num_alloc_buckets, 0, table->num_alloc_buckets * sizeof(HASH_NODE*));
  table->buckets = buckets;
  table->split_limit = table->num_alloc_buckets;
  table->num_alloc_buckets = entries;
  table->num_expand_reallocs++;
  table->split = 0;
  return true;
}

void expand(HASH_TABLE* table) {
  // A doubling that failed earlier left every bucket in use; splitting is possible again
  // only once the array has room.
  if (table->split >= table->split_limit && !double_array(table)) {
    table->error++;
    return;
  }

  table->num_buckets++;
  table->num_expands++;
  unsigned p = table->split++;
  HASH_NODE** target = &table->buckets[p + table->split_limit];
  *target = nullptr;
  HASH_NODE** link = &table->buckets[p];
  while (*link != nullptr) {
    HASH_NODE* node = *link;
    if (node->hash % table->num_alloc_buckets != p) {
      *link = node->next;
      node->next = *target;
      *target = node;
    } else {
      link = &node->next;
    }
  }

  if (table->split >= table->split_limit && !double_array(table)) table->error++;
}

void contract(HASH_TABLE* table) {
  unsigned last = table->split + table->split_limit - 1;
  if (table->split == 0) {
    // Halve the array before any chain moves, so that a failed resize leaves the table
    // exactly as it was; the bucket about to be merged (split_limit - 1) survives it.
    auto* buckets = static_cast<HASH_NODE**>(
        KV_RESIZE(table->buckets, static_cast<int>(table->split_limit * sizeof(HASH_NODE*))));
    if (buckets == nullptr) {
      table->error++;
      return;
    }
    table->buckets = buckets;
    table->num_contract_reallocs++;
    table->num_alloc_buckets /= 2;
    table->split_limit /= 2;
    table->split = table->split_limit - 1;
  } else {
    table->split--;
  }
  HASH_NODE* taken = table->buckets[last];
  table->buckets[last] = nullptr;
  table->num_buckets--;
  table->num_contracts++;

  HASH_NODE** link = &table->buckets[table->split];
  while (*link != nullptr) link = &(*link)->next;
  *link = taken;
}

// Walking from the top bucket down, and reading each next link before the call, lets the
// function delete the item it is given (with shrink_load at 0 so no merge moves chains
// under the walk).
template <typename F>
void walk(HASH_TABLE* table, F&& function) {
  if (table == nullptr) return;
  for (unsigned i = table->num_buckets; i-- > 0;) {
    HASH_NODE* node = table->buckets[i];
    while (node != nullptr) {
      HASH_NODE* next = node->next;
      function(node->item);
      node = next;
    }
  }
}

}  // namespace

HASH_TABLE* HASH_TABLE_new(HASH_TABLE_HASH_FN hash, HASH_TABLE_COMPARE_FN compare) {
  auto* table = KV_ALLOC_RECORD(HASH_TABLE);
  if (table == nullptr) return nullptr;
  std::memset(table, 0, sizeof(*table));
  unsigned entries = kInitialBuckets * 2;
  table->buckets = static_cast<HASH_NODE**>(KV_ALLOC(static_cast<int>(entries * sizeof(HASH_NODE*))));
  if (table->buckets == nullptr) {
    CRYPTO_free(table);
    return nullptr;
  }
  std::memset(table->buckets, 0, entries * sizeof(HASH_NODE*));
  table->compare = compare != nullptr ? compare : default_compare;
  table->hash = hash != nullptr ? hash : default_hash;
  table->num_buckets = kInitialBuckets;
  table->num_alloc_buckets = entries;
  table->split = 0;
  table->split_limit = kInitialBuckets;
  table->grow_load = kGrowLoad;
  table->shrink_load = kShrinkLoad;
  return table;
}

void HASH_TABLE_free(HASH_TABLE* table) {
  if (table == nullptr) return;
  for (unsigned i = 0; i < table->num_buckets; ++i) {
    HASH_NODE* node = table->buckets[i];
    while (node != nullptr) {
      HASH_NODE* next = node->next;
      CRYPTO_free(node);
      node = next;
    }
  }
  CRYPTO_free(table->buckets);
  CRYPTO_free(table);
}

void* HASH_TABLE_insert(HASH_TABLE* table, void* item) {
  if (table == nullptr) return nullptr;
  table->error = 0;
  if (load_of(table) >= table->grow_load) expand(table);

  unsigned long h;
  HASH_NODE** link = find_link(table, item, &h);
  if (*link != nullptr) {
    void* old = (*link)->item;
    (*link)->item = item;
    table->num_replace++;
    return old;
  }
  auto* node = KV_ALLOC_RECORD(HASH_NODE);
  if (node == nullptr) {
    table->error++;
    return nullptr;
  }
  node->item = item;
  node->next = nullptr;
  node->hash = h;
  *link = node;
  table->num_insert++;
  table->num_items++;
  return nullptr;
}

void* HASH_TABLE_delete(HASH_TABLE* table, const void* item) {
  if (table == nullptr) return nullptr;
  table->error = 0;
  unsigned long h;
  HASH_NODE** link = find_link(table, item, &h);
  if (*link == nullptr) {
    table->num_no_delete++;
    return nullptr;
  }
  HASH_NODE* node = *link;
  *link = node->next;
  void* removed = node->item;
  CRYPTO_free(node);
  table->num_delete++;
  table->num_items--;
  if (table->num_buckets > 2 * kInitialBuckets && load_of(table) <= table->shrink_load) contract(table);
  return removed;
}

void* HASH_TABLE_retrieve(HASH_TABLE* table, const void* item) {
  if (table == nullptr) return nullptr;
  clear_error(table);
  unsigned long h;
  HASH_NODE** link = find_link(table, item, &h);
  if (*link == nullptr) {
    bump(table->num_retrieve_miss);
    return nullptr;
  }
  bump(table->num_retrieve);
  return (*link)->item;
}

void HASH_TABLE_doall(HASH_TABLE* table, HASH_TABLE_DOALL_FN function) {
  walk(table, [function](void* item) { function(item); });
}

void HASH_TABLE_doall_arg(HASH_TABLE* table, HASH_TABLE_DOALL_ARG_FN function, void* argument) {
  walk(table, [function, argument](void* item) { function(item, argument); });
}

unsigned long HASH_TABLE_num_items(const HASH_TABLE* table) {
  return table == nullptr ? 0 : table->num_items;
}

unsigned long HASH_TABLE_strhash(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  std::uint32_t ret = 0;
  std::uint32_t n = 256;
  for (const char* c = text; *c != '\0'; ++c) {
    // Taken as signed whatever the compiler's char is, so that a text with bytes above
    // 0x7F hashes to the same value on every platform.
    auto ch = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*c)));
    std::uint32_t v = n | ch;
    n += 256;
    std::uint32_t r = ((v >> 2) ^ v) & 15;
    if (r != 0) ret = (ret << r) | (ret >> (32 - r));
    ret ^= v * v;
  }
  return ret ^ (ret >> 16);
}
