#include "crypto/ex_data.h"

#include <atomic>
#include <climits>

#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/lhash/lhash.h"
#include "crypto/stack/stack.h"

// The class registry and every class's callback list are guarded by lock 2: exclusive to
// create or change them, shared to read callbacks. Callbacks never run under the lock; they
// run on a snapshot of the records, so that a callback may itself register an index. The
// registry and the implementation record are also published through atomics, so that the
// common case of "already there" needs no exclusive lock and no thread reads a pointer
// while another writes it.

namespace {

struct CallbackRecord {
  long argl;
  void* argp;
  CRYPTO_EX_NEW_FN new_fn;
  CRYPTO_EX_FREE_FN free_fn;
  CRYPTO_EX_DUP_FN dup_fn;
};

struct ClassRecord {
  int ex_class;
  Stack<CallbackRecord>* callbacks;  // indexed by extra-data index; entries may be null
  int count;                         // indices handed out
};

std::atomic<HASH_TABLE*> g_classes{nullptr};
std::atomic<const EX_DATA_OPS*> g_ops{nullptr};
int g_next_class = CRYPTO_EX_CLASS_FIRST_DYNAMIC;  // under lock 2

unsigned long class_hash(const void* item) {
  return static_cast<unsigned long>(static_cast<const ClassRecord*>(item)->ex_class);
}

// Ordered without subtracting, which could overflow for class numbers far apart.
int class_compare(const void* a, const void* b) {
  int x = static_cast<const ClassRecord*>(a)->ex_class;
  int y = static_cast<const ClassRecord*>(b)->ex_class;
  return (x > y) - (x < y);
}

void free_callback(CallbackRecord* record) { CRYPTO_free(record); }

void free_class(void* item) {
  auto* record = static_cast<ClassRecord*>(item);
  Stack<CallbackRecord>::pop_free(record->callbacks, free_callback);
  CRYPTO_free(record);
}

// Called under the exclusive lock.
ClassRecord* add_class(HASH_TABLE* classes, int ex_class) {
  auto* record = KV_ALLOC_RECORD(ClassRecord);
  if (record == nullptr) return nullptr;
  record->ex_class = ex_class;
  record->count = 0;
  record->callbacks = Stack<CallbackRecord>::make();
  if (record->callbacks == nullptr) {
    CRYPTO_free(record);
    return nullptr;
  }
  if (HASH_TABLE_insert(classes, record) == nullptr && classes->error != 0) {
    free_class(record);
    return nullptr;
  }
  return record;
}

ClassRecord* def_get_class(int ex_class) {
  if (g_classes.load(std::memory_order_acquire) == nullptr) {
    KV_WRITE_LOCKED(CRYPTO_LOCK_EX_DATA);
    if (g_classes.load(std::memory_order_relaxed) == nullptr) {
      g_classes.store(HASH_TABLE_new(class_hash, class_compare), std::memory_order_release);
    }
  }
  ClassRecord* found = nullptr;
  {
    // Exclusive even to look: a lookup updates the table's counters.
    KV_WRITE_LOCKED(CRYPTO_LOCK_EX_DATA);
    HASH_TABLE* classes = g_classes.load(std::memory_order_relaxed);
    if (classes != nullptr) {
      ClassRecord key = {.ex_class = ex_class, .callbacks = nullptr, .count = 0};
      found = static_cast<ClassRecord*>(HASH_TABLE_retrieve(classes, &key));
      if (found == nullptr) found = add_class(classes, ex_class);
    }
  }
  if (found == nullptr) KV_ERR(ERR_LIB_CRYPTO, CRYPTO_F_DEF_GET_CLASS, ERR_R_MALLOC_FAILURE);
  return found;
}

// The callback records of a class, copied under the shared lock.
struct Snapshot {
  CallbackRecord** records;
  int count;
};

// Copies at most `limit` records (all of them when limit < 0). Fails only when a non-empty
// copy cannot be allocated.
[[nodiscard]] bool take_snapshot(ClassRecord* item, int limit, Snapshot* out) {
  out->records = nullptr;
  out->count = 0;
  KV_READ_LOCKED(CRYPTO_LOCK_EX_DATA);
  int n = item->callbacks->count();
  if (limit >= 0 && limit < n) n = limit;
  if (n <= 0) return true;
  if (static_cast<unsigned>(n) > INT_MAX / sizeof(CallbackRecord*)) return false;
  out->records = static_cast<CallbackRecord**>(KV_ALLOC(n * static_cast<int>(sizeof(CallbackRecord*))));
  if (out->records == nullptr) return false;
  for (int i = 0; i < n; ++i) out->records[i] = item->callbacks->value(i);
  out->count = n;
  return true;
}

int def_new_class() {
  KV_WRITE_LOCKED(CRYPTO_LOCK_EX_DATA);
  return g_next_class++;
}

void def_clear_classes() {
  HASH_TABLE* classes;
  {
    KV_WRITE_LOCKED(CRYPTO_LOCK_EX_DATA);
    classes = g_classes.exchange(nullptr, std::memory_order_acq_rel);
  }
  HASH_TABLE_doall(classes, free_class);
  HASH_TABLE_free(classes);
}

int def_add_index(int ex_class, long argl, void* argp, CRYPTO_EX_NEW_FN new_fn, CRYPTO_EX_DUP_FN dup_fn,
                  CRYPTO_EX_FREE_FN free_fn) {
  ClassRecord* item = def_get_class(ex_class);
  if (item == nullptr) return -1;
  auto* record = KV_ALLOC_RECORD(CallbackRecord);
  if (record == nullptr) {
    KV_ERR(ERR_LIB_CRYPTO, CRYPTO_F_DEF_ADD_INDEX, ERR_R_MALLOC_FAILURE);
    return -1;
  }
  *record = {.argl = argl, .argp = argp, .new_fn = new_fn, .free_fn = free_fn, .dup_fn = dup_fn};

  int index = -1;
  {
    KV_WRITE_LOCKED(CRYPTO_LOCK_EX_DATA);
    bool room = true;
    while (room && item->callbacks->count() <= item->count) room = item->callbacks->push(nullptr) != 0;
    if (room) {
      index = item->count++;
      PTR_STACK_set(item->callbacks->raw(), index, record);
    }
  }
  if (index < 0) {
    KV_ERR(ERR_LIB_CRYPTO, CRYPTO_F_DEF_ADD_INDEX, ERR_R_MALLOC_FAILURE);
    CRYPTO_free(record);
  }
  return index;
}

int def_init_ex_data(int ex_class, void* object, EX_DATA_HOLDER* holder) {
  // Emptied before anything can fail, so that releasing the object after a failed init
  // never reads whatever the holder held.
  holder->values = nullptr;
  ClassRecord* item = def_get_class(ex_class);
  if (item == nullptr) return 0;
  Snapshot snapshot;
  if (!take_snapshot(item, -1, &snapshot)) {
    KV_ERR(ERR_LIB_CRYPTO, CRYPTO_F_INT_NEW_EX_DATA, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  for (int i = 0; i < snapshot.count; ++i) {
    const CallbackRecord* record = snapshot.records[i];
    if (record != nullptr && record->new_fn != nullptr) {
      record->new_fn(object, CRYPTO_fetch_ex_data(holder, i), holder, i, record->argl, record->argp);
    }
  }
  CRYPTO_free(snapshot.records);
  return 1;
}

int def_copy_ex_data(int ex_class, EX_DATA_HOLDER* destination, EX_DATA_HOLDER* source) {
  if (source->values == nullptr) return 1;
  ClassRecord* item = def_get_class(ex_class);
  if (item == nullptr) return 0;
  Snapshot snapshot;
  if (!take_snapshot(item, PTR_STACK_count(source->values), &snapshot)) {
    KV_ERR(ERR_LIB_CRYPTO, CRYPTO_F_INT_DUP_EX_DATA, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  int ok = 1;
  for (int i = 0; i < snapshot.count; ++i) {
    void* value = CRYPTO_fetch_ex_data(source, i);
    const CallbackRecord* record = snapshot.records[i];
    if (record != nullptr && record->dup_fn != nullptr) {
      record->dup_fn(destination, source, &value, i, record->argl, record->argp);
    }
    // A value that cannot be stored is not silently dropped: the copy is then incomplete,
    // and the caller must know it.
    if (CRYPTO_set_ex_data(destination, i, value) == 0) {
      ok = 0;
      break;
    }
  }
  CRYPTO_free(snapshot.records);
  return ok;
}

void def_release_ex_data(int ex_class, void* object, EX_DATA_HOLDER* holder) {
  ClassRecord* item = def_get_class(ex_class);
  if (item == nullptr) return;
  Snapshot snapshot;
  if (!take_snapshot(item, -1, &snapshot)) {
    KV_ERR(ERR_LIB_CRYPTO, CRYPTO_F_INT_FREE_EX_DATA, ERR_R_MALLOC_FAILURE);
    return;
  }
  for (int i = 0; i < snapshot.count; ++i) {
    const CallbackRecord* record = snapshot.records[i];
    if (record != nullptr && record->free_fn != nullptr) {
      record->free_fn(object, CRYPTO_fetch_ex_data(holder, i), holder, i, record->argl, record->argp);
    }
  }
  CRYPTO_free(snapshot.records);
  PTR_STACK_free(holder->values);
  holder->values = nullptr;
}

constexpr EX_DATA_OPS kDefaultOps = {
    .new_class = def_new_class,
    .clear_classes = def_clear_classes,
    .get_new_index = def_add_index,
    .init_ex_data = def_init_ex_data,
    .copy_ex_data = def_copy_ex_data,
    .release_ex_data = def_release_ex_data,
};

const EX_DATA_OPS* ops() {
  const EX_DATA_OPS* current = g_ops.load(std::memory_order_acquire);
  if (current != nullptr) return current;
  KV_WRITE_LOCKED(CRYPTO_LOCK_EX_DATA);
  current = g_ops.load(std::memory_order_relaxed);
  if (current == nullptr) {
    current = &kDefaultOps;
    g_ops.store(current, std::memory_order_release);
  }
  return current;
}

}  // namespace

const EX_DATA_OPS* CRYPTO_get_ex_data_ops() { return ops(); }

int CRYPTO_set_ex_data_ops(const EX_DATA_OPS* replacement) {
  if (replacement == nullptr) return 0;
  KV_WRITE_LOCKED(CRYPTO_LOCK_EX_DATA);
  if (g_ops.load(std::memory_order_relaxed) != nullptr) return 0;
  g_ops.store(replacement, std::memory_order_release);
  return 1;
}

int CRYPTO_new_ex_data_class() { return ops()->new_class(); }

void CRYPTO_clear_ex_data_classes() {
  ops()->clear_classes();
  KV_WRITE_LOCKED(CRYPTO_LOCK_EX_DATA);
  g_ops.store(nullptr, std::memory_order_release);
}

int CRYPTO_get_ex_new_index(int ex_class, long argl, void* argp, CRYPTO_EX_NEW_FN new_fn,
                            CRYPTO_EX_DUP_FN dup_fn, CRYPTO_EX_FREE_FN free_fn) {
  return ops()->get_new_index(ex_class, argl, argp, new_fn, dup_fn, free_fn);
}

int CRYPTO_init_ex_data(int ex_class, void* object, EX_DATA_HOLDER* holder) {
  return ops()->init_ex_data(ex_class, object, holder);
}

int CRYPTO_copy_ex_data(int ex_class, EX_DATA_HOLDER* destination, EX_DATA_HOLDER* source) {
  return ops()->copy_ex_data(ex_class, destination, source);
}

void CRYPTO_release_ex_data(int ex_class, void* object, EX_DATA_HOLDER* holder) {
  ops()->release_ex_data(ex_class, object, holder);
}

int CRYPTO_set_ex_data(EX_DATA_HOLDER* holder, int index, void* value) {
  if (holder->values == nullptr) {
    holder->values = PTR_STACK_new_null();
    if (holder->values == nullptr) {
      KV_ERR(ERR_LIB_CRYPTO, CRYPTO_F_CRYPTO_SET_EX_DATA, ERR_R_MALLOC_FAILURE);
      return 0;
    }
  }
  while (PTR_STACK_count(holder->values) <= index) {
    if (PTR_STACK_push(holder->values, nullptr) == 0) {
      KV_ERR(ERR_LIB_CRYPTO, CRYPTO_F_CRYPTO_SET_EX_DATA, ERR_R_MALLOC_FAILURE);
      return 0;
    }
  }
  PTR_STACK_set(holder->values, index, value);
  return 1;
}

void* CRYPTO_fetch_ex_data(const EX_DATA_HOLDER* holder, int index) {
  if (holder == nullptr) return nullptr;
  return PTR_STACK_value(holder->values, index);
}
