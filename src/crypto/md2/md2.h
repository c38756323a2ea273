// MD2 (RFC 1319). The state is a flat record, so a context is copied byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int MD2_DIGEST_LENGTH = 16;
constexpr int MD2_BLOCK = 16;

struct MD2_STATE {
  std::uint32_t fill;
  unsigned char buffer[MD2_BLOCK];
  std::uint32_t checksum[MD2_BLOCK];  // each word holds one byte value
  std::uint32_t state[MD2_BLOCK];     // likewise
};
static_assert(sizeof(MD2_STATE) == 148);

int MD2_Init(MD2_STATE* state);
int MD2_Update(MD2_STATE* state, const void* data, std::size_t length);
int MD2_Final(unsigned char* output, MD2_STATE* state);
