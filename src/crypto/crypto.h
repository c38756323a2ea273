// Core runtime services: allocation through replaceable hooks, wiping of secrets, the
// numbered locks taken through the host's callback, dynamic locks, thread identity and the
// fatal path. Every other module stands on this header.
#pragma once

#include <kestrav/crypto.h>

#include <cstddef>

// ---------------------------------------------------------------------------------------
// Allocation

using CRYPTO_ALLOC_FN = void* (*)(std::size_t size);
using CRYPTO_RESIZE_FN = void* (*)(void* block, std::size_t size);
using CRYPTO_FREE_FN = void (*)(void* block);
using CRYPTO_ALLOC_EX_FN = void* (*)(std::size_t size, const char* file, int line);
using CRYPTO_RESIZE_EX_FN = void* (*)(void* block, std::size_t size, const char* file, int line);

// Tracking hooks; phase is 0 before the real operation and 1 after it.
using CRYPTO_ON_ALLOC_FN = void (*)(void* block, int size, const char* file, int line, int phase);
using CRYPTO_ON_RESIZE_FN = void (*)(void* old_block, void* new_block, int size, const char* file, int line,
                                     int phase);
using CRYPTO_ON_FREE_FN = void (*)(void* block, int phase);
using CRYPTO_SET_OPTIONS_FN = void (*)(long options);
using CRYPTO_GET_OPTIONS_FN = long (*)();

// size <= 0 gives null without an error; callers push their own "malloc failure".
[[nodiscard]] void* CRYPTO_alloc(int size, const char* file, int line);
[[nodiscard]] void* CRYPTO_alloc_pinned(int size, const char* file, int line);
// size <= 0 gives null and leaves the block allocated.
[[nodiscard]] void* CRYPTO_resize(void* block, int size, const char* file, int line);
// Moves the block to a fresh one, wiping the old_length bytes left behind. Only grows.
[[nodiscard]] void* CRYPTO_resize_wiped(void* block, int old_length, int size, const char* file, int line);
void CRYPTO_free_pinned(void* block);
// CRYPTO_free is exported and declared in <kestrav/crypto.h>.

// Overwrites the region with a pattern that depends on a running counter, so that the
// writes cannot be dropped as dead stores.
void CRYPTO_wipe(void* region, std::size_t length);
// The counter the next wipe starts from (also stamped into large fresh blocks).
unsigned char CRYPTO_wipe_counter();

int CRYPTO_set_mem_hooks(CRYPTO_ALLOC_FN allocate, CRYPTO_RESIZE_FN resize, CRYPTO_FREE_FN release);
int CRYPTO_set_mem_hooks_ex(CRYPTO_ALLOC_EX_FN allocate, CRYPTO_RESIZE_EX_FN resize, CRYPTO_FREE_FN release);
int CRYPTO_set_pinned_mem_hooks(CRYPTO_ALLOC_FN allocate, CRYPTO_FREE_FN release);
int CRYPTO_set_pinned_mem_hooks_ex(CRYPTO_ALLOC_EX_FN allocate, CRYPTO_FREE_FN release);
int CRYPTO_set_mem_debug_hooks(CRYPTO_ON_ALLOC_FN on_alloc, CRYPTO_ON_RESIZE_FN on_resize,
                               CRYPTO_ON_FREE_FN on_free, CRYPTO_SET_OPTIONS_FN set_options,
                               CRYPTO_GET_OPTIONS_FN get_options);

// Readers: a null out-pointer is skipped; a hook installed in the other form reads as null.
void CRYPTO_get_mem_hooks(CRYPTO_ALLOC_FN* allocate, CRYPTO_RESIZE_FN* resize, CRYPTO_FREE_FN* release);
void CRYPTO_get_mem_hooks_ex(CRYPTO_ALLOC_EX_FN* allocate, CRYPTO_RESIZE_EX_FN* resize,
                             CRYPTO_FREE_FN* release);
void CRYPTO_get_pinned_mem_hooks(CRYPTO_ALLOC_FN* allocate, CRYPTO_FREE_FN* release);
void CRYPTO_get_pinned_mem_hooks_ex(CRYPTO_ALLOC_EX_FN* allocate, CRYPTO_FREE_FN* release);
void CRYPTO_get_mem_debug_hooks(CRYPTO_ON_ALLOC_FN* on_alloc, CRYPTO_ON_RESIZE_FN* on_resize,
                                CRYPTO_ON_FREE_FN* on_free, CRYPTO_SET_OPTIONS_FN* set_options,
                                CRYPTO_GET_OPTIONS_FN* get_options);
void CRYPTO_set_mem_debug_options(long options);
long CRYPTO_get_mem_debug_options();

// Allocation tracking switch: 0 off, 1 on, 2 enable, 3 disable. Returns the previous bits.
int CRYPTO_set_tracking_mode(int mode);

#define KV_ALLOC(size) CRYPTO_alloc((size), __FILE__, __LINE__)
#define KV_ALLOC_PINNED(size) CRYPTO_alloc_pinned((size), __FILE__, __LINE__)
#define KV_RESIZE(block, size) CRYPTO_resize((block), (size), __FILE__, __LINE__)
#define KV_RESIZE_WIPED(block, old_length, size) \
  CRYPTO_resize_wiped((block), (old_length), (size), __FILE__, __LINE__)

// Allocates one T-sized block, uninitialised; null on failure.
template <typename T>
[[nodiscard]] T* kv_alloc_record(const char* file, int line) {
  static_assert(sizeof(T) <= 0x7FFFFFFF);
  return static_cast<T*>(CRYPTO_alloc(static_cast<int>(sizeof(T)), file, line));
}
#define KV_ALLOC_RECORD(T) kv_alloc_record<T>(__FILE__, __LINE__)

// Wipes a region when it goes out of scope: for key material held on the stack.
class WipeOnExit {
 public:
  WipeOnExit(void* region, std::size_t length) : region_(region), length_(length) {}
  ~WipeOnExit() { CRYPTO_wipe(region_, length_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  void* region_;
  std::size_t length_;
};

// ---------------------------------------------------------------------------------------
// Locks

enum CRYPTO_LOCK_ID : int {
  CRYPTO_LOCK_ERR = 1,
  CRYPTO_LOCK_EX_DATA = 2,
  CRYPTO_LOCK_X509 = 3,
  CRYPTO_LOCK_X509_INFO = 4,
  CRYPTO_LOCK_X509_PKEY = 5,
  CRYPTO_LOCK_X509_CRL = 6,
  CRYPTO_LOCK_X509_REQ = 7,
  CRYPTO_LOCK_DSA = 8,
  CRYPTO_LOCK_RSA = 9,
  CRYPTO_LOCK_EVP_PKEY = 10,
  CRYPTO_LOCK_X509_STORE = 11,
  CRYPTO_LOCK_SSL_CTX = 12,
  CRYPTO_LOCK_SSL_CERT = 13,
  CRYPTO_LOCK_SSL_SESSION = 14,
  CRYPTO_LOCK_SSL_SESS_CERT = 15,
  CRYPTO_LOCK_SSL = 16,
  CRYPTO_LOCK_SSL_METHOD = 17,
  CRYPTO_LOCK_RAND = 18,
  CRYPTO_LOCK_RAND2 = 19,
  CRYPTO_LOCK_DEBUG_MALLOC = 20,
  CRYPTO_LOCK_BIO = 21,
  CRYPTO_LOCK_GETHOSTBYNAME = 22,
  CRYPTO_LOCK_GETSERVBYNAME = 23,
  CRYPTO_LOCK_READDIR = 24,
  CRYPTO_LOCK_RSA_BLINDING = 25,
  CRYPTO_LOCK_DH = 26,
  CRYPTO_LOCK_DEBUG_MALLOC2 = 27,
  CRYPTO_LOCK_DSO = 28,
  CRYPTO_LOCK_DYNLOCK = 29,
  CRYPTO_LOCK_ENGINE = 30,
  CRYPTO_LOCK_UI = 31,
  CRYPTO_LOCK_ECDSA = 32,
  CRYPTO_LOCK_EC = 33,
  CRYPTO_LOCK_ECDH = 34,
  CRYPTO_LOCK_BN = 35,
  CRYPTO_LOCK_EC_PRE_COMP = 36,
  CRYPTO_LOCK_STORE = 37,
  CRYPTO_LOCK_COMP = 38,
  CRYPTO_NUM_LOCKS = 39,
};

// The four mode combinations the library passes.
constexpr int CRYPTO_READ_LOCK = CRYPTO_MODE_LOCK | CRYPTO_MODE_READ;        // 5
constexpr int CRYPTO_READ_UNLOCK = CRYPTO_MODE_UNLOCK | CRYPTO_MODE_READ;    // 6
constexpr int CRYPTO_WRITE_LOCK = CRYPTO_MODE_LOCK | CRYPTO_MODE_WRITE;      // 9
constexpr int CRYPTO_WRITE_UNLOCK = CRYPTO_MODE_UNLOCK | CRYPTO_MODE_WRITE;  // 10

using CRYPTO_ADD_LOCK_FN = int (*)(int* pointer, int amount, int n, const char* file, int line);
using CRYPTO_THREAD_ID_FN = unsigned long (*)();
struct CRYPTO_DYNLOCK_DATA;
using CRYPTO_DYNLOCK_CREATE_FN = CRYPTO_DYNLOCK_DATA* (*)(const char* file, int line);
using CRYPTO_DYNLOCK_LOCK_FN = void (*)(int mode, CRYPTO_DYNLOCK_DATA* lock, const char* file, int line);
using CRYPTO_DYNLOCK_DESTROY_FN = void (*)(CRYPTO_DYNLOCK_DATA* lock, const char* file, int line);

CRYPTO_LOCKING_CALLBACK CRYPTO_get_locking_callback();
void CRYPTO_apply_lock(int mode, int n, const char* file, int line);
int CRYPTO_add_locked(int* pointer, int amount, int n, const char* file, int line);
unsigned long CRYPTO_current_thread_id();
void CRYPTO_set_thread_id_callback(CRYPTO_THREAD_ID_FN callback);
CRYPTO_THREAD_ID_FN CRYPTO_get_thread_id_callback();
void CRYPTO_set_locked_add_callback(CRYPTO_ADD_LOCK_FN callback);
CRYPTO_ADD_LOCK_FN CRYPTO_get_locked_add_callback();

void CRYPTO_set_dynlock_create_callback(CRYPTO_DYNLOCK_CREATE_FN callback);
void CRYPTO_set_dynlock_lock_callback(CRYPTO_DYNLOCK_LOCK_FN callback);
void CRYPTO_set_dynlock_destroy_callback(CRYPTO_DYNLOCK_DESTROY_FN callback);
CRYPTO_DYNLOCK_CREATE_FN CRYPTO_get_dynlock_create_callback();
CRYPTO_DYNLOCK_LOCK_FN CRYPTO_get_dynlock_lock_callback();
CRYPTO_DYNLOCK_DESTROY_FN CRYPTO_get_dynlock_destroy_callback();
// Creates a dynamic lock and returns its (negative) number; 0 on failure.
[[nodiscard]] int CRYPTO_get_new_dynlockid();
CRYPTO_DYNLOCK_DATA* CRYPTO_hold_dynlock(int n);
void CRYPTO_destroy_dynlock(int n);

// Registers an application lock name; returns its number (40 for the first) or 0.
[[nodiscard]] int CRYPTO_get_new_lockid(const char* name);
const char* CRYPTO_lock_name(int n);

#define KV_LOCK(mode, n) CRYPTO_apply_lock((mode), (n), __FILE__, __LINE__)
#define KV_ADD_LOCKED(pointer, amount, n) CRYPTO_add_locked((pointer), (amount), (n), __FILE__, __LINE__)

// Holds numbered lock n for the guard's scope, shared or exclusive.
class [[nodiscard]] ScopedLock {
 public:
  ScopedLock(int n, bool exclusive, const char* file, int line)
      : n_(n), exclusive_(exclusive), file_(file), line_(line) {
    CRYPTO_apply_lock(exclusive ? CRYPTO_WRITE_LOCK : CRYPTO_READ_LOCK, n_, file_, line_);
  }
  ~ScopedLock() {
    CRYPTO_apply_lock(exclusive_ ? CRYPTO_WRITE_UNLOCK : CRYPTO_READ_UNLOCK, n_, file_, line_);
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  int n_;
  bool exclusive_;
  const char* file_;
  int line_;
};

#define KV_CONCAT_(a, b) a##b
#define KV_CONCAT(a, b) KV_CONCAT_(a, b)
#define KV_WRITE_LOCKED(n) \
  ScopedLock KV_CONCAT(kv_lock_, __LINE__) { (n), true, __FILE__, __LINE__ }
#define KV_READ_LOCKED(n) \
  ScopedLock KV_CONCAT(kv_lock_, __LINE__) { (n), false, __FILE__, __LINE__ }

// ---------------------------------------------------------------------------------------
// Fatal path

[[noreturn]] void CRYPTO_die(const char* file, int line, const char* assertion);
void CRYPTO_show_fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Guards an internal invariant: a failed test never returns.
#define KV_ASSERT(test) ((test) ? static_cast<void>(0) : CRYPTO_die(__FILE__, __LINE__, #test))
