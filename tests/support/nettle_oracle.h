// Shared pieces of the differential tests against nettle and GMP: nettle's seeded random
// source and the conversions between GMP's numbers and the library's. Header-only, so that
// only the tests that link nettle and GMP see these headers.
#pragma once

#include <gmp.h>
#include <nettle/yarrow.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/bn/bn.h"

namespace testing_support {

// nettle's random-function shape over a yarrow256 context.
inline void nettle_random(void* ctx, size_t length, uint8_t* out) {
  yarrow256_random(static_cast<yarrow256_ctx*>(ctx), length, out);
}

// Seeds `ctx` from a fixed number, so that a failing run can be repeated.
inline void seed_yarrow(yarrow256_ctx* ctx, unsigned seed) {
  yarrow256_init(ctx, 0, nullptr);
  uint8_t bytes[32] = {};
  std::memcpy(bytes, &seed, sizeof seed);
  yarrow256_seed(ctx, sizeof bytes, bytes);
}

inline BIGNUM* from_mpz(const mpz_t v) {
  std::vector<unsigned char> out((mpz_sizeinbase(v, 2) + 7) / 8 + 1);
  std::size_t count = 0;
  mpz_export(out.data(), &count, 1, 1, 1, 0, v);
  return BN_bin2bn(out.data(), static_cast<int>(count), nullptr);
}

inline void to_mpz(mpz_t out, const BIGNUM* n) {
  std::vector<unsigned char> bytes(static_cast<std::size_t>(BN_num_bytes(n)));
  BN_bn2bin(n, bytes.data());
  mpz_import(out, bytes.size(), 1, 1, 1, 0, bytes.data());
}

}  // namespace testing_support
