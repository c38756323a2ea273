// Dynamic locks: locks the host creates on request, numbered -1, -2, ... A record is
// reference-counted so that a lock being used by CRYPTO_apply_lock is not destroyed
// under the caller.
#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/stack/stack.h"

namespace {

// Keeps a table of host-made locks and hands out negative ids for its slots. Creating an id needs
// the host's create callback; the new record starts with one reference, owned by the id. Holding a
// lock adds a reference and returns the host's data, and each destroy call drops one, so every
// hold must be paired with a destroy. The slot is emptied and the host's lock destroyed when the
// count reaches zero.
struct DynlockRecord {
  int references;
  CRYPTO_DYNLOCK_DATA* data;
};

CRYPTO_DYNLOCK_CREATE_FN g_create = nullptr;
CRYPTO_DYNLOCK_LOCK_FN g_lock = nullptr;
CRYPTO_DYNLOCK_DESTROY_FN g_destroy = nullptr;

// Guarded by lock 29; a slot may be empty.
PTR_STACK* g_registry = nullptr;

// Inverts the numbering of CRYPTO_get_new_dynlockid: id -1 is slot 0 and id -3 is slot 2.
int slot_of(int n) { return n == 0 ? 0 : -n - 1; }

}  // namespace

void CRYPTO_set_dynlock_create_callback(CRYPTO_DYNLOCK_CREATE_FN callback) { g_create = callback; }
void CRYPTO_set_dynlock_lock_callback(CRYPTO_DYNLOCK_LOCK_FN callback) { g_lock = callback; }
void CRYPTO_set_dynlock_destroy_callback(CRYPTO_DYNLOCK_DESTROY_FN callback) { g_destroy = callback; }
CRYPTO_DYNLOCK_CREATE_FN CRYPTO_get_dynlock_create_callback() { return g_create; }
CRYPTO_DYNLOCK_LOCK_FN CRYPTO_get_dynlock_lock_callback() { return g_lock; }
CRYPTO_DYNLOCK_DESTROY_FN CRYPTO_get_dynlock_destroy_callback() { return g_destroy; }

int CRYPTO_get_new_dynlockid() {
  if (g_create == nullptr) {
    KV_ERR(ERR_LIB_CRYPTO, CRYPTO_F_CRYPTO_GET_NEW_DYNLOCKID, CRYPTO_R_NO_DYNLOCK_CREATE_CALLBACK);
    return 0;
  }
  // Carries the outcome out of the locked block, so that g_registry is not read again without the
  // lock.
  bool have_registry;
  {
    KV_WRITE_LOCKED(CRYPTO_LOCK_DYNLOCK);
    if (g_registry == nullptr) g_registry = PTR_STACK_new_null();
    have_registry = g_registry != nullptr;
  }
  if (!have_registry) {
    KV_ERR(ERR_LIB_CRYPTO, CRYPTO_F_CRYPTO_GET_NEW_DYNLOCKID, ERR_R_MALLOC_FAILURE);
    return 0;
  }

  auto* record = KV_ALLOC_RECORD(DynlockRecord);
  if (record == nullptr) {
    KV_ERR(ERR_LIB_CRYPTO, CRYPTO_F_CRYPTO_GET_NEW_DYNLOCKID, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  record->references = 1;
  // The host's callback runs with the registry lock released, so it may take locks itself.
  record->data = g_create(__FILE__, __LINE__);
  if (record->data == nullptr) {
    CRYPTO_free(record);
    KV_ERR(ERR_LIB_CRYPTO, CRYPTO_F_CRYPTO_GET_NEW_DYNLOCKID, ERR_R_MALLOC_FAILURE);
    return 0;
  }

  int index;
  {
    KV_WRITE_LOCKED(CRYPTO_LOCK_DYNLOCK);
    // Looks for an emptied slot first, so the id of a destroyed lock can be given out again.
    index = PTR_STACK_find(g_registry, nullptr);
    if (index == -1) {
      // The push returns the new count, or 0 on failure, which becomes index -1 here.
      index = PTR_STACK_push(g_registry, record) - 1;
    } else {
      PTR_STACK_set(g_registry, index, record);
    }
  }
  if (index == -1) {
    if (g_destroy != nullptr) g_destroy(record->data, __FILE__, __LINE__);
    CRYPTO_free(record);
    return 0;
  }
  return -(index + 1);
}

CRYPTO_DYNLOCK_DATA* CRYPTO_hold_dynlock(int n) {
  KV_WRITE_LOCKED(CRYPTO_LOCK_DYNLOCK);
  auto* record = static_cast<DynlockRecord*>(PTR_STACK_value(g_registry, slot_of(n)));
  if (record == nullptr) return nullptr;
  record->references += 1;
  return record->data;
}

void CRYPTO_destroy_dynlock(int n) {
  if (g_destroy == nullptr) return;
  DynlockRecord* emptied = nullptr;
  {
    KV_WRITE_LOCKED(CRYPTO_LOCK_DYNLOCK);
    int i = slot_of(n);
    auto* record = static_cast<DynlockRecord*>(PTR_STACK_value(g_registry, i));
    if (record != nullptr) {
      record->references -= 1;
      if (record->references <= 0) {
        PTR_STACK_set(g_registry, i, nullptr);
        // Already out of the table, the record can no longer be found by a hold, so it is released
        // after the lock is dropped.
        emptied = record;
      }
    }
  }
  if (emptied != nullptr) {
    g_destroy(emptied->data, __FILE__, __LINE__);
    CRYPTO_free(emptied);
  }
}
