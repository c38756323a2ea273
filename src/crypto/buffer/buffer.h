// BUF_MEM, the growable byte buffer, and the bounded string helpers.
#pragma once

#include <cstddef>

struct BUF_MEM {
  int length;
  char* data;
  int capacity;
};

[[nodiscard]] BUF_MEM* BUF_MEM_new();
void BUF_MEM_destroy(BUF_MEM* buffer);
// Return n, or 0 on failure (with "malloc failure" on the queue).
[[nodiscard]] int BUF_MEM_grow(BUF_MEM* buffer, int n);
[[nodiscard]] int BUF_MEM_grow_clean(BUF_MEM* buffer, int n);

[[nodiscard]] char* BUF_strdup(const char* text);
[[nodiscard]] char* BUF_strndup(const char* text, std::size_t n);
[[nodiscard]] void* BUF_memdup(const void* bytes, std::size_t n);
std::size_t BUF_strcopy(char* destination, const char* source, std::size_t size);
std::size_t BUF_strappend(char* destination, const char* source, std::size_t size);
