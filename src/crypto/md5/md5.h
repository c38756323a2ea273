// MD5 (RFC 1321). The state is a flat record, so a context is copied byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int MD5_DIGEST_LENGTH = 16;

struct MD5_STATE {
  std::uint32_t h[4];
  std::uint32_t bits_low;
  std::uint32_t bits_high;
  unsigned char buffer[64];
  std::uint32_t fill;
};
static_assert(sizeof(MD5_STATE) == 92);

int MD5_Init(MD5_STATE* state);
int MD5_Update(MD5_STATE* state, const void* data, std::size_t length);
// Writes 16 bytes and leaves the record to be started again.
int MD5_Final(unsigned char* output, MD5_STATE* state);
