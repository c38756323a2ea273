// Random numbers of a given length or below a bound, from the random pool.
#include <cstring>
#include <ctime>

#include "crypto/bn/internal.h"
#include "crypto/crypto.h"
#include "crypto/rand/rand.h"

namespace {

[[nodiscard]] int random_bits(bool strong, BIGNUM* r, int bits, int top, int bottom) {
  if (bits < 0 || (bits == 1 && top > 0)) {
    // Two top bits do not fit in one bit, and the byte below them does not exist.
    KV_BN_ERR(BN_F_BNRAND, BN_R_INVALID_LENGTH);
    return 0;
  }
  if (bits == 0) return BN_zero(r);
  const int bytes = bits / 8 + (bits % 8 != 0 ? 1 : 0);
  const int b = (bits - 1) % 8;
  auto* buffer = static_cast<unsigned char*>(KV_ALLOC(bytes));
  if (buffer == nullptr) {
    KV_BN_ERR(BN_F_BNRAND, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  // The pool mixes the output buffer's old bytes into what it hands out: start from zeros,
  // so nothing of an earlier allocation (and nothing unwritten) goes in.
  std::memset(buffer, 0, static_cast<std::size_t>(bytes));
  // The time adds no entropy, only a difference between otherwise equal pools.
  const auto now = static_cast<std::uint32_t>(std::time(nullptr));
  RAND_add(&now, sizeof now, 0.0);

  int ok = 0;
  const int got = strong ? RAND_bytes(buffer, bytes) : RAND_pseudo_bytes(buffer, bytes);
  if (strong ? got > 0 : got != -1) {
    if (top != -1) {
      if (top != 0) {
        if (b == 0) {
          buffer[0] = 1;
          buffer[1] |= 0x80;
        } else {
          buffer[0] |= static_cast<unsigned char>(3 << (b - 1));
        }
      } else {
        buffer[0] |= static_cast<unsigned char>(1 << b);
      }
    }
    buffer[0] &= static_cast<unsigned char>(0xFF >> (7 - b));
    if (bottom != 0) buffer[bytes - 1] |= 1;
    ok = BN_bin2bn(buffer, bytes, r) != nullptr ? 1 : 0;
  }
  CRYPTO_wipe(buffer, static_cast<std::size_t>(bytes));
  CRYPTO_free(buffer);
  return ok;
}

[[nodiscard]] int random_range(bool strong, BIGNUM* r, const BIGNUM* range) {
  if (range->negative != 0 || BN_is_zero(range)) {
    KV_BN_ERR(BN_F_BN_RAND_RANGE, BN_R_INVALID_RANGE);
    return 0;
  }
  const int n = BN_num_bits(range);
  if (n == 1) return BN_zero(r);
  int left = 100;
  if (!BN_is_bit_set(range, n - 2) && !BN_is_bit_set(range, n - 3)) {
    // range is 100..., so 3 range has n + 1 bits: draw n + 1 bits and fold the result
    // into [0, range) by up to two subtractions, which keeps it uniform and takes fewer
    // draws than rejecting everything from range up.
    do {
      if (random_bits(strong, r, n + 1, -1, 0) == 0) return 0;
      if (BN_ucmp(r, range) >= 0) {
        if (BN_usub(r, r, range) == 0) return 0;
        if (BN_ucmp(r, range) >= 0 && BN_usub(r, r, range) == 0) return 0;
      }
      if (--left == 0) {
        KV_BN_ERR(BN_F_BN_RAND_RANGE, BN_R_TOO_MANY_ITERATIONS);
        return 0;
      }
    } while (BN_ucmp(r, range) >= 0);
  } else {
    do {
      if (random_bits(strong, r, n, -1, 0) == 0) return 0;
      if (--left == 0) {
        KV_BN_ERR(BN_F_BN_RAND_RANGE, BN_R_TOO_MANY_ITERATIONS);
        return 0;
      }
    } while (BN_ucmp(r, range) >= 0);
  }
  return 1;
}

}  // namespace

int BN_rand(BIGNUM* r, int bits, int top, int bottom) { return random_bits(true, r, bits, top, bottom); }
int BN_pseudo_rand(BIGNUM* r, int bits, int top, int bottom) {
  return random_bits(false, r, bits, top, bottom);
}
int BN_rand_range(BIGNUM* r, const BIGNUM* range) { return random_range(true, r, range); }
int BN_pseudo_rand_range(BIGNUM* r, const BIGNUM* range) { return random_range(false, r, range); }
