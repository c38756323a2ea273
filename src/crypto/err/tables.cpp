// The default record of table operations: the error-string table and the thread-state
// table, both hash tables guarded by lock 1.
#include <atomic>
#include <cstdint>

#include "crypto/crypto.h"
#include "crypto/err/internal.h"
#include "crypto/lhash/lhash.h"

namespace {

HASH_TABLE* g_strings = nullptr;
HASH_TABLE* g_states = nullptr;
// Callers currently holding the thread-state table; it is freed only by its last user.
int g_state_users = 0;
// Changed only under CRYPTO_LOCK_ERR, so that two threads cannot receive the same number.
int g_next_library = ERR_LIB_FIRST_DYNAMIC;

// Folds the top byte and bits 12 to 23 into the low bits, so codes differing only there still
// spread. For 0x0F067064, h is 0x0F06700C; h % 19 is 15, and XOR with 15 * 13 = 195 gives
// 0x0F0670CF.
unsigned long string_hash(const void* item) {
  auto c = static_cast<std::uint32_t>(static_cast<const ERR_STRING_ENTRY*>(item)->code);
  std::uint32_t h = c ^ (c >> 24) ^ ((c >> 12) & 0xFFF);
  return h ^ ((h % 19) * 13);
}

int string_compare(const void* a, const void* b) {
  unsigned long x = static_cast<const ERR_STRING_ENTRY*>(a)->code;
  unsigned long y = static_cast<const ERR_STRING_ENTRY*>(b)->code;
  // The values are compared, not subtracted, because a difference of unsigned longs may not fit
  // the int result.
  return x == y ? 0 : (x < y ? -1 : 1);
}

unsigned long state_hash(const void* item) {
  return static_cast<const ERR_THREAD_STATE*>(item)->thread_id * 13;
}

int state_compare(const void* a, const void* b) {
  unsigned long x = static_cast<const ERR_THREAD_STATE*>(a)->thread_id;
  unsigned long y = static_cast<const ERR_THREAD_STATE*>(b)->thread_id;
  return x == y ? 0 : (x < y ? -1 : 1);
}

// Takes the write lock even for a plain lookup, since the same path may create the table. With
// create 0 a missing table stays missing.
HASH_TABLE* get_string_table(int create) {
  KV_WRITE_LOCKED(CRYPTO_LOCK_ERR);
  if (g_strings == nullptr && create != 0) g_strings = HASH_TABLE_new(string_hash, string_compare);
  return g_strings;
}

void free_string_table() {
  KV_WRITE_LOCKED(CRYPTO_LOCK_ERR);
  HASH_TABLE_free(g_strings);
  g_strings = nullptr;
}

ERR_STRING_ENTRY* get_string(const ERR_STRING_ENTRY* key) {
  // get_string_table takes and releases the lock itself, so it has to be called before the lock
  // below.
  HASH_TABLE* table = get_string_table(0);
  if (table == nullptr) return nullptr;
  KV_READ_LOCKED(CRYPTO_LOCK_ERR);
  return static_cast<ERR_STRING_ENTRY*>(HASH_TABLE_retrieve(table, key));
}

ERR_STRING_ENTRY* set_string(ERR_STRING_ENTRY* entry) {
  HASH_TABLE* table = get_string_table(1);
  if (table == nullptr) return nullptr;
  KV_WRITE_LOCKED(CRYPTO_LOCK_ERR);
  return static_cast<ERR_STRING_ENTRY*>(HASH_TABLE_insert(table, entry));
}

ERR_STRING_ENTRY* delete_string(const ERR_STRING_ENTRY* key) {
  HASH_TABLE* table = get_string_table(0);
  if (table == nullptr) return nullptr;
  KV_WRITE_LOCKED(CRYPTO_LOCK_ERR);
  return static_cast<ERR_STRING_ENTRY*>(HASH_TABLE_delete(table, key));
}

// Each non-null result counts the caller as a user and needs one release_state_table. Counting
// under the lock that guards the pointer keeps delete_state from freeing the table in between.
HASH_TABLE* get_state_table(int create) {
  KV_WRITE_LOCKED(CRYPTO_LOCK_ERR);
  if (g_states == nullptr && create != 0) g_states = HASH_TABLE_new(state_hash, state_compare);
  if (g_states != nullptr) g_state_users += 1;
  return g_states;
}

void release_state_table(HASH_TABLE** table) {
  if (*table == nullptr) return;
  // Only the caller's copy of the pointer is cleared. The table itself stays in g_states even with
  // no users; delete_state is what frees it.
  if (KV_ADD_LOCKED(&g_state_users, -1, CRYPTO_LOCK_ERR) <= 0) *table = nullptr;
}

ERR_THREAD_STATE* get_state(const ERR_THREAD_STATE* key) {
  HASH_TABLE* table = get_state_table(0);
  if (table == nullptr) return nullptr;
  ERR_THREAD_STATE* state;
  {
    // The block ends the read lock before release_state_table, which takes the same lock to lower
    // the count.
    KV_READ_LOCKED(CRYPTO_LOCK_ERR);
    state = static_cast<ERR_THREAD_STATE*>(HASH_TABLE_retrieve(table, key));
  }
  release_state_table(&table);
  return state;
}

ERR_THREAD_STATE* set_state(ERR_THREAD_STATE* state) {
  HASH_TABLE* table = get_state_table(1);
  if (table == nullptr) return nullptr;
  ERR_THREAD_STATE* replaced;
  {
    KV_WRITE_LOCKED(CRYPTO_LOCK_ERR);
    replaced = static_cast<ERR_THREAD_STATE*>(HASH_TABLE_insert(table, state));
  }
  release_state_table(&table);
  return replaced;
}

ERR_THREAD_STATE* delete_state(const ERR_THREAD_STATE* key) {
  HASH_TABLE* table = get_state_table(0);
  if (table == nullptr) return nullptr;
  ERR_THREAD_STATE* removed;
  bool freed = false;
  {
    KV_WRITE_LOCKED(CRYPTO_LOCK_ERR);
    removed = static_cast<ERR_THREAD_STATE*>(HASH_TABLE_delete(table, key));
    // A count of 1 means this call is the only user. If another thread is inside get_state the
    // count is 2, and freeing would leave it a dangling pointer, so the empty table is kept for a
    // later deletion.
    if (HASH_TABLE_num_items(table) == 0 && g_state_users == 1) {
      HASH_TABLE_free(table);
      g_states = nullptr;
      g_state_users = 0;
      freed = true;
    }
  }
  // When the table was freed, the count was already set to 0, and a release would take it to -1.
  if (!freed) release_state_table(&table);
  return removed;
}

// The first call returns ERR_LIB_FIRST_DYNAMIC itself, and later calls count up from there.
int next_library_number() {
  KV_WRITE_LOCKED(CRYPTO_LOCK_ERR);
  return g_next_library++;
}

constexpr ERR_TABLE_OPS kDefaultOps = {
    .get_string_table = get_string_table,
    .free_string_table = free_string_table,
    .get_string = get_string,
    .set_string = set_string,
    .delete_string = delete_string,
    .get_state_table = get_state_table,
    .release_state_table = release_state_table,
    .get_state = get_state,
    .set_state = set_state,
    .delete_state = delete_state,
    .next_library_number = next_library_number,
};

// Goes from null to a record once and is not changed again, so callers may keep the pointer they
// load.
std::atomic<const ERR_TABLE_OPS*> g_ops{nullptr};

// Installs ops when no record is in place yet; true when it took effect.
bool install(const ERR_TABLE_OPS* ops) {
  KV_WRITE_LOCKED(CRYPTO_LOCK_ERR);
  // Relaxed order is enough here because writers hold the lock. The release store below pairs with
  // the acquire loads in err_ops, which read without it.
  if (g_ops.load(std::memory_order_relaxed) != nullptr) return false;
  g_ops.store(ops, std::memory_order_release);
  return true;
}

}  // namespace

const ERR_TABLE_OPS* err_ops() {
  const ERR_TABLE_OPS* ops = g_ops.load(std::memory_order_acquire);
  if (ops != nullptr) return ops;
  (void)install(&kDefaultOps);
  // Loaded again instead of returning &kDefaultOps, because another thread may have installed its
  // own record first.
  return g_ops.load(std::memory_order_acquire);
}

const ERR_TABLE_OPS* ERR_get_table_ops() { return err_ops(); }

// Must run before anything calls err_ops, as that installs the default for good; even
// ERR_get_table_ops does so. Only the pointer is kept, so the record must outlive all use of the
// module.
int ERR_set_table_ops(const ERR_TABLE_OPS* ops) {
  if (ops == nullptr) return 0;
  return install(ops) ? 1 : 0;
}

int ERR_new_library_number() { return err_ops()->next_library_number(); }
