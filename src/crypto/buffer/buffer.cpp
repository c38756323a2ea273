#include "crypto/buffer/buffer.h"

#include <climits>
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/err/err.h"

namespace {

// About four thirds of n, so that a run of small appends does not reallocate each time.
// Returns 0 when n is negative or the capacity would not fit in an int.
int capacity_for(int n) {
  if (n < 0 || n > INT_MAX - 3) return 0;
  int thirds = (n + 3) / 3;
  if (thirds > INT_MAX / 4) return 0;
  return thirds * 4;
}

void zero(char* data, int from, int to) {
  if (to > from) std::memset(data + from, 0, static_cast<std::size_t>(to - from));
}

}  // namespace

BUF_MEM* BUF_MEM_new() {
  auto* buffer = KV_ALLOC_RECORD(BUF_MEM);
  if (buffer == nullptr) {
    KV_ERR(ERR_LIB_BUF, BUF_F_BUF_MEM_NEW, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  buffer->length = 0;
  buffer->data = nullptr;
  buffer->capacity = 0;
  return buffer;
}

void BUF_MEM_destroy(BUF_MEM* buffer) {
  if (buffer == nullptr) return;
  if (buffer->data != nullptr) {
    std::memset(buffer->data, 0, static_cast<std::size_t>(buffer->capacity));
    // The block is freed next, which would let the compiler drop the stores above.
    __asm__ __volatile__("" : : "r"(buffer->data) : "memory");
    CRYPTO_free(buffer->data);
  }
  CRYPTO_free(buffer);
}

int BUF_MEM_grow(BUF_MEM* buffer, int n) {
  if (buffer == nullptr) {
    KV_ERR(ERR_LIB_BUF, BUF_F_BUF_MEM_GROW, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (n < 0) {
    KV_ERR(ERR_LIB_BUF, BUF_F_BUF_MEM_GROW, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  if (buffer->length >= n) {
    buffer->length = n;
    return n;
  }
  if (buffer->capacity >= n) {
    zero(buffer->data, buffer->length, n);
    buffer->length = n;
    return n;
  }
  int m = capacity_for(n);
  char* data = m == 0 ? nullptr : static_cast<char*>(KV_RESIZE(buffer->data, m));
  if (data == nullptr) {
    KV_ERR(ERR_LIB_BUF, BUF_F_BUF_MEM_GROW, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  buffer->data = data;
  buffer->capacity = m;
  zero(buffer->data, buffer->length, n);
  buffer->length = n;
  return n;
}

int BUF_MEM_grow_clean(BUF_MEM* buffer, int n) {
  if (buffer == nullptr) {
    KV_ERR(ERR_LIB_BUF, BUF_F_BUF_MEM_GROW_CLEAN, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (n < 0) {
    KV_ERR(ERR_LIB_BUF, BUF_F_BUF_MEM_GROW_CLEAN, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  if (buffer->length >= n) {
    zero(buffer->data, n, buffer->length);
    buffer->length = n;
    return n;
  }
  if (buffer->capacity >= n) {
    zero(buffer->data, buffer->length, n);
    buffer->length = n;
    return n;
  }
  int m = capacity_for(n);
  // A plain resize may leave a copy of the old contents in the freed block.
  char* data = m == 0 ? nullptr : static_cast<char*>(KV_RESIZE_WIPED(buffer->data, buffer->capacity, m));
  if (data == nullptr) {
    KV_ERR(ERR_LIB_BUF, BUF_F_BUF_MEM_GROW_CLEAN, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  buffer->data = data;
  buffer->capacity = m;
  zero(buffer->data, buffer->length, n);
  buffer->length = n;
  return n;
}
