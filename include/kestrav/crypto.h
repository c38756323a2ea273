/* Kestrav: memory release and the host's locking callback. */
#ifndef KESTRAV_CRYPTO_H
#define KESTRAV_CRYPTO_H

#include <kestrav/export.h>

KESTRAV_BEGIN_DECLS

/* Mode bits handed to the locking callback. The library uses exactly four
 * combinations: LOCK|READ (5), UNLOCK|READ (6), LOCK|WRITE (9), UNLOCK|WRITE (10). */
#define CRYPTO_MODE_LOCK 1
#define CRYPTO_MODE_UNLOCK 2
#define CRYPTO_MODE_READ 4
#define CRYPTO_MODE_WRITE 8

/* The host's locking callback: takes (mode with CRYPTO_MODE_LOCK) or releases (mode with
 * CRYPTO_MODE_UNLOCK) lock n, 0 <= n < CRYPTO_num_locks(), for reading (CRYPTO_MODE_READ)
 * or writing (CRYPTO_MODE_WRITE); file and line name the library's source of the call, for
 * the host's diagnostics. One plain mutex per lock number, taken outright for reads and
 * writes alike, serves. It must not call the library. */
typedef void (*CRYPTO_LOCKING_CALLBACK)(int mode, int n, const char* file, int line);

/* Number of numbered locks a multi-threaded host's callback must provide (39). Never
 * fails. */
KESTRAV_API int CRYPTO_num_locks(void);

/* Installs the callback that takes and releases lock n; null removes it. A host that
 * calls the library from several threads installs it before any other call, and keeps it
 * until the last call has returned. Without a callback the library takes no locks, which
 * is right for a host of one thread. Pushes no error. */
KESTRAV_API void CRYPTO_set_locking_callback(CRYPTO_LOCKING_CALLBACK callback);

/* Releases a block the library handed over to the host (the text X509_NAME_oneline made
 * without a buffer). Null is accepted; pushes no error. */
KESTRAV_API void CRYPTO_free(void* block);

KESTRAV_END_DECLS

#endif
