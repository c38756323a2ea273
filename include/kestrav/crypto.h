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

typedef void (*CRYPTO_LOCKING_CALLBACK)(int mode, int n, const char* file, int line);

/* Number of numbered locks a multi-threaded host's callback must provide (39). */
KESTRAV_API int CRYPTO_num_locks(void);

/* Installs the callback that takes and releases lock n; null removes it. A host that
 * calls the library from several threads installs it before any other call. */
KESTRAV_API void CRYPTO_set_locking_callback(CRYPTO_LOCKING_CALLBACK callback);

/* Releases a block the library handed over to the host. Null is accepted. */
KESTRAV_API void CRYPTO_free(void* block);

KESTRAV_END_DECLS

#endif
