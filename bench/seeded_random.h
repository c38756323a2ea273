// The public-key benchmarks' random source: one fixed-seed nettle stream per program part,
// with the shapes nettle's and mbedTLS's functions take, so every run draws the same keys.
#pragma once

#include <nettle/yarrow.h>

#include <cstddef>
#include <cstdint>

#include "crypto/rand/rand.h"

namespace kestrav_bench {

inline void nettle_random(void* ctx, size_t length, uint8_t* out) {
  yarrow256_random(static_cast<yarrow256_ctx*>(ctx), length, out);
}

// mbedTLS's generator for the benchmark: the same fixed-seed stream.
inline int mbedtls_random(void* ctx, unsigned char* out, size_t length) {
  nettle_random(ctx, length, out);
  return 0;
}

// A stream seeded from `seed`; seeds the library's pool from `pool_seed` as well.
inline yarrow256_ctx seeded_stream(uint8_t seed, unsigned char pool_seed) {
  yarrow256_ctx c;
  yarrow256_init(&c, 0, nullptr);
  uint8_t seed_bytes[32] = {seed};
  yarrow256_seed(&c, sizeof seed_bytes, seed_bytes);
  unsigned char pool_bytes[32] = {pool_seed};
  RAND_seed(pool_bytes, sizeof pool_bytes);
  return c;
}

}  // namespace kestrav_bench
