// Numbered locks exist only through the host's callback: the library never makes a mutex
// of its own, so without a callback every lock operation is a no-op.
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/stack/stack.h"
#include "platform/platform.h"

namespace {

// Plain globals, read without any lock, so the host should install its callbacks before other
// threads start using the library.
CRYPTO_LOCKING_CALLBACK g_locking = nullptr;
CRYPTO_ADD_LOCK_FN g_locked_add = nullptr;
CRYPTO_THREAD_ID_FN g_thread_id = nullptr;

// Names of application locks, registered from 40 on.
PTR_STACK* g_app_lock_names = nullptr;

// Indexed directly by lock number in CRYPTO_lock_name, so the order is significant: moving an
// entry renames two locks. A missing initialiser would leave a null name at the end.
constexpr const char* kLockNames[CRYPTO_NUM_LOCKS] = {
    "<<ERROR>>",
    "err",
    "ex_data",
    "x509",
    "x509_info",
    "x509_pkey",
    "x509_crl",
    "x509_req",
    "dsa",
    "rsa",
    "evp_pkey",
    "x509_store",
    "ssl_ctx",
    "ssl_cert",
    "ssl_session",
    "ssl_sess_cert",
    "ssl",
    "ssl_method",
    "rand",
    "rand2",
    "debug_malloc",
    "BIO",
    "gethostbyname",
    "getservbyname",
    "readdir",
    "RSA_blinding",
    "dh",
    "debug_malloc2",
    "dso",
    "dynlock",
    "engine",
    "ui",
    "ecdsa",
    "ec",
    "ecdh",
    "bn",
    "ec_pre_comp",
    "store",
    "comp",
};

}  // namespace

extern "C" KESTRAV_API int CRYPTO_num_locks(void) { return CRYPTO_NUM_LOCKS; }

extern "C" KESTRAV_API void CRYPTO_set_locking_callback(CRYPTO_LOCKING_CALLBACK callback) {
  g_locking = callback;
}

CRYPTO_LOCKING_CALLBACK CRYPTO_get_locking_callback() { return g_locking; }

// The sign of n picks the route: 0 and above goes to the host's static callback, negative numbers
// name dynamic locks. A dynamic lock without a callback returns before any reference is taken, so
// there is nothing to release on that path.
void CRYPTO_apply_lock(int mode, int n, const char* file, int line) {
  if (n >= 0) {
    if (g_locking != nullptr) g_locking(mode, n, file, line);
    return;
  }
  CRYPTO_DYNLOCK_LOCK_FN lock = CRYPTO_get_dynlock_lock_callback();
  if (lock == nullptr) return;
  // Hold a reference for the length of the call, so that a concurrent destroy cannot
  // free the lock under us.
  CRYPTO_DYNLOCK_DATA* pointer = CRYPTO_hold_dynlock(n);
  KV_ASSERT(pointer != NULL);
  lock(mode, pointer, file, line);
  // Gives back the reference taken above; leaving it out would keep the lock alive for good.
  CRYPTO_destroy_dynlock(n);
}

int CRYPTO_add_locked(int* pointer, int amount, int n, const char* file, int line) {
  // The host's own add replaces the whole lock, add and unlock sequence. Without it the sum is
  // only as atomic as the locking callback makes it; with neither callback it is an ordinary
  // addition.
  if (g_locked_add != nullptr) return g_locked_add(pointer, amount, n, file, line);
  CRYPTO_apply_lock(CRYPTO_WRITE_LOCK, n, file, line);
  // Captured while the lock is held, since another thread may change *pointer right after the
  // unlock. A count of 1 with amount -1 returns 0, even if the count moves on afterwards.
  int result = *pointer += amount;
  CRYPTO_apply_lock(CRYPTO_WRITE_UNLOCK, n, file, line);
  return result;
}

unsigned long CRYPTO_current_thread_id() {
  return g_thread_id != nullptr ? g_thread_id() : platform::current_thread_id();
}

void CRYPTO_set_thread_id_callback(CRYPTO_THREAD_ID_FN callback) { g_thread_id = callback; }
CRYPTO_THREAD_ID_FN CRYPTO_get_thread_id_callback() { return g_thread_id; }
void CRYPTO_set_locked_add_callback(CRYPTO_ADD_LOCK_FN callback) { g_locked_add = callback; }
CRYPTO_ADD_LOCK_FN CRYPTO_get_locked_add_callback() { return g_locked_add; }

int CRYPTO_get_new_lockid(const char* name) {
  if (g_app_lock_names == nullptr) {
    g_app_lock_names = PTR_STACK_new_null();
    if (g_app_lock_names == nullptr) {
      KV_ERR(ERR_LIB_CRYPTO, CRYPTO_F_CRYPTO_GET_NEW_LOCKID, ERR_R_MALLOC_FAILURE);
      return 0;
    }
  }
  std::size_t length = name != nullptr ? std::strlen(name) : 0;
  // The bound keeps length + 1, which includes the terminator, within the int passed to the
  // allocator. A null name has length 0 and is stored as an empty string.
  auto* copy = length < 0x7FFFFFFF ? static_cast<char*>(KV_ALLOC(static_cast<int>(length) + 1)) : nullptr;
  if (copy == nullptr) {
    KV_ERR(ERR_LIB_CRYPTO, CRYPTO_F_CRYPTO_GET_NEW_LOCKID, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  if (length > 0) std::memcpy(copy, name, length);
  copy[length] = '\0';
  int count = PTR_STACK_push(g_app_lock_names, copy);
  // The stack did not take the copy, so it is still owned here and must be freed.
  if (count == 0) {
    CRYPTO_free(copy);
    return 0;
  }
  // The push returns the new number of names, so the second registration gives 39 + 2 = 41, which
  // CRYPTO_lock_name maps back to position 1.
  return CRYPTO_NUM_LOCKS + count;
}

const char* CRYPTO_lock_name(int n) {
  if (n < 0) return "dynamic";
  if (n < CRYPTO_NUM_LOCKS) return kLockNames[n];
  // Registration hands out 40 for the first name, so 40 names position 0.
  const auto* name = static_cast<const char*>(PTR_STACK_value(g_app_lock_names, n - CRYPTO_NUM_LOCKS - 1));
  return name != nullptr ? name : "ERROR";
}
