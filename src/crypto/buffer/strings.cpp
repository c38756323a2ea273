/*
 * Duplicates strings and byte blocks into memory from the library's allocator, and copies or
 * appends strings within a destination of fixed size. The duplicators pass null through quietly
 * and queue an error when allocation fails.
 */
#include <climits>
#include <cstring>

#include "crypto/buffer/buffer.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"

char* BUF_strdup(const char* text) {
  if (text == nullptr) return nullptr;
  return BUF_strndup(text, std::strlen(text));
}

char* BUF_strndup(const char* text, std::size_t n) {
  if (text == nullptr) return nullptr;
  // The allocator takes an int, and n + 1 must not wrap.
  char* copy = n >= INT_MAX ? nullptr : static_cast<char*>(KV_ALLOC(static_cast<int>(n + 1)));
  if (copy == nullptr) {
    KV_ERR(ERR_LIB_BUF, BUF_F_BUF_STRNDUP, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  BUF_strcopy(copy, text, n + 1);
  return copy;
}

void* BUF_memdup(const void* bytes, std::size_t n) {
  if (bytes == nullptr) return nullptr;
  void* copy = n > INT_MAX ? nullptr : KV_ALLOC(static_cast<int>(n));
  // A zero n also arrives here, because the allocator returns null for size 0.
  if (copy == nullptr) {
    KV_ERR(ERR_LIB_BUF, BUF_F_BUF_MEMDUP, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  std::memcpy(copy, bytes, n);
  return copy;
}

// Returns the full source length, so a result of size or more means truncation: "hello" into 4
// bytes stores "hel" and returns 5.
std::size_t BUF_strcopy(char* destination, const char* source, std::size_t size) {
  std::size_t length = 0;
  for (; source[length] != '\0'; ++length) {
    if (length + 1 < size) destination[length] = source[length];
  }
  if (size > 0) destination[length < size ? length : size - 1] = '\0';
  return length;
}

std::size_t BUF_strappend(char* destination, const char* source, std::size_t size) {
  std::size_t l = 0;
  while (l < size && destination[l] != '\0') ++l;
  // If no terminator lies within size, the remaining room is 0 and nothing is written.
  return l + BUF_strcopy(destination + l, source, size - l);
}
