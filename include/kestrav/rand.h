/* Kestrav: seeding the random pool and carrying its seed from one run to the next. */
#ifndef KESTRAV_RAND_H
#define KESTRAV_RAND_H

#include <kestrav/export.h>

KESTRAV_BEGIN_DECLS

/* Mixes num bytes of seed into the pool, counting each byte as one byte of entropy. */
KESTRAV_API void RAND_seed(const void* buf, int num);

/* 1 when the pool holds enough entropy for its output to count as properly seeded
 * (32 bytes), else 0. The automatic poll of the system gives far less: a host seeds the
 * pool from a seed file or with RAND_seed. */
KESTRAV_API int RAND_status(void);

/* Reads up to max_bytes of the file into the pool (the whole file when max_bytes is
 * negative, nothing but the file's status when it is 0) and returns the number of bytes
 * read; 0 when the file cannot be opened. */
KESTRAV_API int RAND_load_file(const char* file, long max_bytes);

/* Writes 1024 fresh bytes of the pool to the file and returns 1024; 0 when the file
 * cannot be written, -1 when the pool was not properly seeded (the file is written all the
 * same). A file this creates is readable by its owner only, where the system allows. */
KESTRAV_API int RAND_write_file(const char* file);

KESTRAV_END_DECLS

#endif
