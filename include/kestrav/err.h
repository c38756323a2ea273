/* Kestrav: the calling thread's error queue. */
#ifndef KESTRAV_ERR_H
#define KESTRAV_ERR_H

#include <kestrav/export.h>

#include <stddef.h>

KESTRAV_BEGIN_DECLS

/* An error code packs library (8 bits), function (12 bits) and reason (12 bits). */
#define ERR_MAKE_CODE(lib, func, reason)                                             \
  ((((unsigned long)(lib)&0xFFUL) << 24) | (((unsigned long)(func)&0xFFFUL) << 12) | \
   ((unsigned long)(reason)&0xFFFUL))
#define ERR_GET_LIB(code) ((int)(((unsigned long)(code) >> 24) & 0xFFUL))
#define ERR_GET_FUNC(code) ((int)(((unsigned long)(code) >> 12) & 0xFFFUL))
#define ERR_GET_REASON(code) ((int)((unsigned long)(code)&0xFFFUL))

/* Removes the oldest error of the calling thread and returns its code; 0 when the
 * queue is empty. Each thread has a queue of its own, which keeps the last 15 errors (the
 * oldest are dropped when more arrive); a host empties it by calling this until it answers
 * 0. ERR_GET_LIB, ERR_GET_FUNC and ERR_GET_REASON take the code apart; the library number
 * of the protocol engine is 20, of the system calls 2. */
KESTRAV_API unsigned long ERR_get_error(void);

/* The text of an error code, "error:%08lX:library:function:reason", with the texts that
 * SSL_load_error_strings loaded (numbers where none is known, as "lib(20)"), cut to
 * size - 1 characters and always terminated; a text that had to be cut still has its four
 * colons. A null buffer or a size of 0 writes nothing. 256 bytes hold every text of the
 * library's own. Pushes no error and leaves the queue as it was. */
KESTRAV_API void ERR_describe(unsigned long code, char* buffer, size_t size);

KESTRAV_END_DECLS

#endif
