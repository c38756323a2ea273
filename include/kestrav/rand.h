/* Kestrav: seeding the random pool and carrying its seed from one run to the next. */
#ifndef KESTRAV_RAND_H
#define KESTRAV_RAND_H

#include <kestrav/export.h>

KESTRAV_BEGIN_DECLS

/* Mixes num bytes of seed into the pool, counting each byte as one byte of entropy: give
 * it only bytes no one else can know (from a hardware source or the system's). A null
 * buffer or a num below 1 adds nothing. Pushes no error. */
KESTRAV_API void RAND_seed(const void* buf, int num);

/* 1 when the pool holds enough entropy for its output to count as properly seeded
 * (32 bytes), else 0. The automatic poll of the system gives far less: a host seeds the
 * pool from a seed file or with RAND_seed. */
KESTRAV_API int RAND_status(void);

/* Reads up to max_bytes of the file into the pool (the whole file when max_bytes is
 * negative, nothing but the file's status when it is 0) and returns the number of bytes
 * read, each counted as entropy; 0 when the file cannot be opened or is null. Pushes no
 * error. The usual seed file is the one RAND_write_file wrote at the end of the last run:
 * RAND_load_file(name, -1) at start gives 1024 bytes. */
KESTRAV_API int RAND_load_file(const char* file, long max_bytes);

/* Writes 1024 fresh bytes of the pool to the file and returns 1024; 0 when the file
 * cannot be written (or is null), -1 when the pool was not properly seeded (the file is
 * written all the same, and should not be trusted as seed). A file this creates is
 * readable by its owner only, where the system allows; the bytes are secret and the file
 * is read once, by the next run's RAND_load_file. Pushes no error. */
KESTRAV_API int RAND_write_file(const char* file);

KESTRAV_END_DECLS

#endif
