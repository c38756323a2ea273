// Modular exponentiation for secret exponents: fixed windows, so that the sequence of
// squarings and products does not depend on the exponent, and a table of all powers laid
// out so that reading any entry touches the same cache lines.
#include <climits>
#include <cstdint>

#include "crypto/bn/internal.h"
#include "crypto/crypto.h"

namespace {

constexpr int kLine = 64;  // the cache line the table is aligned to

// The table of powers: byte k of entry i (its words in memory order, padded to `top`
// words) lives at k * width + i. An entry's bytes are spread one per stride of `width`
// bytes, and width divides the line, so every entry is read from the same lines.
class PowerTable {
 public:
  PowerTable(int top, int width) : top_(top), width_(width) {
    // A modulus of millions of words would make a table beyond any allocation size.
    const std::int64_t length = static_cast<std::int64_t>(top) * BN_WORD_BYTES * width;
    if (length > INT_MAX - kLine) return;
    length_ = static_cast<int>(length);
    raw_ = static_cast<unsigned char*>(KV_ALLOC(length_ + kLine));
    if (raw_ != nullptr) {
      // From the first line boundary strictly after the start of the block.
      auto start = reinterpret_cast<std::uintptr_t>(raw_);
      bytes_ = raw_ + (kLine - start % kLine);
      std::memset(bytes_, 0, static_cast<std::size_t>(length_));
    }
  }
  ~PowerTable() {
    if (raw_ == nullptr) return;
    CRYPTO_wipe(bytes_, static_cast<std::size_t>(length_));
    CRYPTO_free(raw_);
  }
  PowerTable(const PowerTable&) = delete;
  PowerTable& operator=(const PowerTable&) = delete;

  bool ready() const { return raw_ != nullptr; }

  [[nodiscard]] bool put(BIGNUM* b, int index) {
    if (bn_wexpand(b, top_) == nullptr) return false;
    bn_zero_words(b->words + b->used, top_ - b->used);
    const auto* from = reinterpret_cast<const unsigned char*>(b->words);
    for (int k = 0; k < top_ * BN_WORD_BYTES; ++k) bytes_[k * width_ + index] = from[k];
    return true;
  }

  [[nodiscard]] bool get(BIGNUM* b, int index) const {
    if (bn_wexpand(b, top_) == nullptr) return false;
    auto* to = reinterpret_cast<unsigned char*>(b->words);
    for (int k = 0; k < top_ * BN_WORD_BYTES; ++k) to[k] = bytes_[k * width_ + index];
    b->used = top_;
    b->negative = 0;
    bn_normalize(b);
    return true;
  }

 private:
  int top_;
  int width_;
  int length_ = 0;
  unsigned char* raw_ = nullptr;
  unsigned char* bytes_ = nullptr;
};

// Zeroes the numbers that held the base and the powers read back, on every way out.
class WipeNumbers {
 public:
  WipeNumbers(BIGNUM* a, BIGNUM* b) : a_(a), b_(b) {}
  ~WipeNumbers() {
    if (a_ != nullptr) BN_wipe(a_);
    if (b_ != nullptr) BN_wipe(b_);
  }
  WipeNumbers(const WipeNumbers&) = delete;
  WipeNumbers& operator=(const WipeNumbers&) = delete;

 private:
  BIGNUM* a_;
  BIGNUM* b_;
};

}  // namespace

int bn_consttime_window_bits(int b) {
  if (b > 937) return 6;
  if (b > 306) return 5;
  if (b > 89) return 4;
  if (b > 22) return 3;
  return 1;
}

// Side channels: fixed operations and table lines; leaks the exponent's length, and the intermediates'
// leading zero words through the length-branching multiplications and each power's normalising.
int BN_mod_exp_mont_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx,
                              BN_MONT_CONTEXT* in_mont) {
  if (m->used == 0 || (m->words[0] & 1) == 0) {
    KV_BN_ERR(BN_F_BN_MOD_EXP_MONT_CONSTTIME, BN_R_CALLED_WITH_EVEN_MODULUS);
    return 0;
  }
  const int top = m->used;
  const int bits = BN_num_bits(p);
  if (bits == 0) return BN_one(r);

  BnFrame frame(ctx);
  BIGNUM* power = BN_CTX_get(ctx);
  BIGNUM* base = BN_CTX_get(ctx);
  BIGNUM* acc = BN_CTX_get(ctx);
  WipeNumbers wipe(power, base);
  if (acc == nullptr) return 0;
  MontHolder holder;
  BN_MONT_CONTEXT* mont = holder.get(in_mont, m, ctx, BN_F_BN_MOD_EXP_MONT_CONSTTIME);
  if (mont == nullptr) return 0;

  const int window = bn_consttime_window_bits(bits);
  const int powers = 1 << window;
  PowerTable table(top, powers);
  if (!table.ready()) {
    KV_BN_ERR(BN_F_BN_MOD_EXP_MONT_CONSTTIME, ERR_R_MALLOC_FAILURE);
    return 0;
  }

  // Entry i = a^i in Montgomery form, for all i below 2^window.
  if (BN_to_montgomery(power, BN_value_one(), mont, ctx) == 0 || !table.put(power, 0)) return 0;
  const BIGNUM* reduced = a;
  if (a->negative != 0 || BN_ucmp(a, m) >= 0) {
    if (BN_mod_nonneg(base, a, m, ctx) == 0) return 0;
    reduced = base;
  }
  if (BN_to_montgomery(base, reduced, mont, ctx) == 0 || !table.put(base, 1)) return 0;
  if (window > 1) {
    if (BN_mod_mul_montgomery(power, base, base, mont, ctx) == 0 || !table.put(power, 2)) return 0;
    for (int i = 3; i < powers; ++i) {
      if (BN_mod_mul_montgomery(power, power, base, mont, ctx) == 0 || !table.put(power, i)) return 0;
    }
  }

  // The bit length rounded up to whole windows; the missing top bits read as zeros. Every
  // window costs `window` squarings and one product, whatever its bits.
  int at = (bits + window - 1) / window * window - 1;
  if (BN_to_montgomery(acc, BN_value_one(), mont, ctx) == 0) return 0;
  while (at >= 0) {
    int value = 0;
    for (int j = 0; j < window; ++j, --at) {
      if (BN_mod_mul_montgomery(acc, acc, acc, mont, ctx) == 0) return 0;
      value = (value << 1) | BN_is_bit_set(p, at);
    }
    if (!table.get(power, value) || BN_mod_mul_montgomery(acc, acc, power, mont, ctx) == 0) return 0;
  }
  return BN_from_montgomery(r, acc, mont, ctx);
}
