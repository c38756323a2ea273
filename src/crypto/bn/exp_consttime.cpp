// Modular exponentiation for secret exponents: fixed windows, so that the sequence of
// squarings and products does not depend on the exponent, Montgomery products over a fixed
// number of words, and a table of all powers of which every read touches every entry.
//
// What it leaks: the word counts of the exponent and the modulus, and whether the base has
// more words than the modulus or is negative; not the exponent's bits, its bit length, the
// base's value or the result's value.
#include <climits>
#include <cstdint>

#include "crypto/bn/internal.h"
#include "crypto/crypto.h"

namespace {

constexpr int kLine = 64;  // the cache line the table is aligned to

// The table of powers, followed by the working numbers of the exponentiation: word j of
// entry i lives at j * width + i, so a read gathers word j of every entry from one run of
// width words and keeps the one wanted by mask.
class PowerTable {
 public:
  PowerTable(int top, int width, int extra) : top_(top), width_(width) {
    // A modulus of millions of words would make a table beyond any allocation size.
    const std::int64_t words = static_cast<std::int64_t>(top) * width + extra;
    if (words > (INT_MAX - kLine) / BN_WORD_BYTES) return;
    length_ = static_cast<int>(words) * BN_WORD_BYTES;
    raw_ = static_cast<unsigned char*>(KV_ALLOC(length_ + kLine));
    if (raw_ != nullptr) {
      // From the first line boundary strictly after the start of the block.
      auto start = reinterpret_cast<std::uintptr_t>(raw_);
      words_ = reinterpret_cast<BN_WORD*>(raw_ + (kLine - start % kLine));
      std::memset(words_, 0, static_cast<std::size_t>(length_));
    }
  }
  ~PowerTable() {
    if (raw_ == nullptr) return;
    CRYPTO_wipe(words_, static_cast<std::size_t>(length_));
    CRYPTO_free(raw_);
  }
  PowerTable(const PowerTable&) = delete;
  PowerTable& operator=(const PowerTable&) = delete;

  bool ready() const { return raw_ != nullptr; }
  // The words after the table.
  BN_WORD* extra() const { return words_ + top_ * width_; }

  void put(const BN_WORD* v, int index) {
    for (int j = 0; j < top_; ++j) words_[j * width_ + index] = v[j];
  }

  // v = entry `index`, reading all entries: the addresses and the instructions are the
  // same for every index.
  void get(BN_WORD* v, BN_WORD index) const {
    BN_WORD masks[64];
    for (int i = 0; i < width_; ++i) masks[i] = kv::ct::eq(static_cast<BN_WORD>(i), index);
    for (int j = 0; j < top_; ++j) {
      const BN_WORD* row = words_ + j * width_;
      BN_WORD word = 0;
      for (int i = 0; i < width_; ++i) word |= row[i] & masks[i];
      v[j] = word;
    }
  }

 private:
  int top_;
  int width_;
  int length_ = 0;
  unsigned char* raw_ = nullptr;
  BN_WORD* words_ = nullptr;
};

// Zeroes the number that held the reduced base on every way out.
class WipeNumber {
 public:
  explicit WipeNumber(BIGNUM* a) : a_(a) {}
  ~WipeNumber() {
    if (a_ != nullptr) BN_wipe(a_);
  }
  WipeNumber(const WipeNumber&) = delete;
  WipeNumber& operator=(const WipeNumber&) = delete;

 private:
  BIGNUM* a_;
};

// The `window` bits of p from bit `at` down (at most its top bit), as a word: bit tests
// by shifts, no branch on their values.
BN_WORD window_bits(const BIGNUM* p, int at, int window) {
  BN_WORD v = 0;
  for (int j = 0; j < window; ++j) v = (v << 1) | static_cast<BN_WORD>(BN_is_bit_set(p, at - j));
  return v;
}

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
  // The parity of the modulus is public, even when the modulus is a secret prime.
  BN_WORD odd = m->used > 0 ? m->words[0] & 1 : 0;
  bn_declassify(&odd, sizeof odd);
  if (odd == 0) {
    KV_BN_ERR(BN_F_BN_MOD_EXP_MONT_CONSTTIME, BN_R_CALLED_WITH_EVEN_MODULUS);
    return 0;
  }
  // A normalised exponent is zero exactly when it has no words.
  if (p->used == 0) return BN_one(r);

  BnFrame frame(ctx);
  BIGNUM* reduced = BN_CTX_get(ctx);
  if (reduced == nullptr) return 0;
  WipeNumber wipe(reduced);
  MontHolder holder;
  BN_MONT_CONTEXT* mont = holder.get(in_mont, m, ctx, BN_F_BN_MOD_EXP_MONT_CONSTTIME);
  if (mont == nullptr) return 0;
  const int num = mont->N.used;

  // The exponent counts as all of its words: its top word's bits are not looked at, so
  // its bit length is not revealed, and the missing top bits read as zeros.
  const int bits = p->used * BN_WORD_BITS;
  const int window = bn_consttime_window_bits(bits);
  const int powers = 1 << window;
  PowerTable table(num, powers, 3 * num + bn_mont_scratch_words(num));
  if (!table.ready()) {
    KV_BN_ERR(BN_F_BN_MOD_EXP_MONT_CONSTTIME, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  BN_WORD* acc = table.extra();
  BN_WORD* x = acc + num;
  BN_WORD* y = x + num;
  const BnMontWords w = bn_mont_words(mont, y + num);

  // A base below R is brought below N by its conversion; a longer or negative one is
  // reduced first, by the branch-free division.
  const BIGNUM* base = a;
  if (a->negative != 0 || a->used > num) {
    BIGNUM view = BN_consttime_view(a);
    if (BN_mod_nonneg(reduced, &view, m, ctx) == 0) return 0;
    base = reduced;
  }

  // Entry i = a^i R mod N for every i below 2^window: entry 0 is R mod N = 1 R RR R^-1.
  bn_pad_words(y, &mont->RR, num);
  bn_zero_words(x, num);
  x[0] = 1;
  w.mul(acc, x, y);
  table.put(acc, 0);
  bn_pad_words(x, base, num);
  w.mul(x, x, y);
  table.put(x, 1);
  if (window > 1) {
    w.sqr(acc, x);
    table.put(acc, 2);
    for (int i = 3; i < powers; ++i) {
      w.mul(acc, acc, x);
      table.put(acc, i);
    }
  }

  // The bit length rounded up to whole windows. The top window gives the start value;
  // every later one costs `window` squarings and one product, whatever its bits.
  int at = (bits + window - 1) / window * window - 1;
  table.get(acc, window_bits(p, at, window));
  for (at -= window; at >= 0; at -= window) {
    for (int j = 0; j < window; ++j) w.sqr(acc, acc);
    table.get(x, window_bits(p, at, window));
    w.mul(acc, acc, x);
  }
  return bn_mont_words_result(r, w, acc, x);
}
