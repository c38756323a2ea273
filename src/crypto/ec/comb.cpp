// The generator times a secret scalar on the named prime curves, by a fixed-base comb:
// for every 4-bit window i of the order's length a table holds j 16^i G for j = 1 .. 15 as
// affine coordinates in fixed-width words, made once a process for each curve under lock
// 36 and kept until the process ends. k G is then one addition a window: the entry of the
// window's digit, read by touching all sixteen, added to an accumulator that starts at a
// public offset point (so it is never the point at infinity), and kept by mask only when
// the digit is not zero; the offset is taken off at the end.
#include <atomic>
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/ct.h"
#include "crypto/ec/internal.h"

namespace {

constexpr int kWindowBits = 4;
constexpr int kEntries = 1 << kWindowBits;  // entry 0 repeats entry 1 and is never kept
constexpr int kMaxCurves = 80;

struct CombTable {
  const EC_METHOD* meth;
  int words;    // of a coordinate
  int windows;  // of the order's length
  BN_WORD* gx;  // the generator the table was made for, to match a group against
  BN_WORD* gy;
  BN_WORD* entries;  // windows * kEntries * 2 * words: x then y of each entry
};

std::atomic<CombTable*> g_tables[kMaxCurves];

int curve_slot(int nid) {
  const size_t count = EC_get_builtin_curve_count();
  for (size_t i = 0; i < count && i < kMaxCurves; ++i) {
    if (EC_get_builtin_curve_nid(i) == nid) return static_cast<int>(i);
  }
  return -1;
}

void put_words(BN_WORD* out, const BIGNUM* v, int words) {
  for (int i = 0; i < words; ++i) out[i] = i < v->used ? v->words[i] : 0;
}

int set_words(BIGNUM* r, const BN_WORD* in, int words) {
  if (bn_wexpand(r, words) == nullptr) return 0;
  std::memcpy(r->words, in, static_cast<size_t>(words) * sizeof(BN_WORD));
  r->used = words;
  r->negative = 0;
  bn_normalize(r);
  return 1;
}

void free_table(CombTable* t) {
  if (t == nullptr) return;
  CRYPTO_free(t->gx);
  CRYPTO_free(t->gy);
  CRYPTO_free(t->entries);
  CRYPTO_free(t);
}

// The table for the group's generator, or null when it cannot be made.
CombTable* make_table(const EC_GROUP* group, BN_CTX* ctx) {
  const int words = group->field.used;
  const int windows = (BN_num_bits(&group->order) + kWindowBits - 1) / kWindowBits;
  const size_t count = static_cast<size_t>(windows) * (kEntries - 1);
  auto* t = KV_ALLOC_RECORD(CombTable);
  if (t == nullptr) return nullptr;
  *t = CombTable{group->meth, words, windows, nullptr, nullptr, nullptr};
  const size_t coordinate = static_cast<size_t>(words) * sizeof(BN_WORD);
  t->gx = static_cast<BN_WORD*>(KV_ALLOC(coordinate));
  t->gy = static_cast<BN_WORD*>(KV_ALLOC(coordinate));
  t->entries = static_cast<BN_WORD*>(KV_ALLOC(static_cast<size_t>(windows) * kEntries * 2 * coordinate));
  auto** points = static_cast<EC_POINT**>(KV_ALLOC(count * sizeof(EC_POINT*)));
  bool ok = t->gx != nullptr && t->gy != nullptr && t->entries != nullptr && points != nullptr;
  size_t made = 0;
  for (; ok && made < count; ++made) {
    points[made] = EC_POINT_new(group);
    ok = points[made] != nullptr;
  }
  EC_POINT* base = ok ? EC_POINT_dup(group->generator, group) : nullptr;
  ok = ok && base != nullptr && EC_POINT_make_affine(group, base, ctx) == 1;
  if (ok) {
    put_words(t->gx, &base->X, words);
    put_words(t->gy, &base->Y, words);
  }
  // Window i: base = 16^i G; entries j base for j = 1 .. 15.
  for (int i = 0; ok && i < windows; ++i) {
    EC_POINT** row = points + static_cast<size_t>(i) * (kEntries - 1);
    ok = EC_POINT_copy(row[0], base) == 1;
    for (int j = 1; ok && j < kEntries - 1; ++j) ok = EC_POINT_add(group, row[j], row[j - 1], base, ctx) == 1;
    ok = ok && EC_POINT_add(group, base, row[kEntries - 2], base, ctx) == 1;
  }
  ok = ok && EC_POINTs_make_affine(group, count, points, ctx) == 1;
  for (size_t n = 0; ok && n < count; ++n) {
    const size_t i = n / (kEntries - 1);
    const size_t j = n % (kEntries - 1) + 1;
    BN_WORD* entry = t->entries + (i * kEntries + j) * 2 * static_cast<size_t>(words);
    ok = points[n]->Z_is_one != 0;
    put_words(entry, &points[n]->X, words);
    put_words(entry + words, &points[n]->Y, words);
    if (j == 1) std::memcpy(entry - 2 * words, entry, 2 * coordinate);
  }
  for (size_t n = 0; n < made; ++n) EC_POINT_free(points[n]);
  CRYPTO_free(points);
  EC_POINT_free(base);
  if (!ok) {
    free_table(t);
    return nullptr;
  }
  return t;
}

// The process-wide table of the group's curve, made on first use.
const CombTable* table_for(const EC_GROUP* group, BN_CTX* ctx) {
  const int slot = curve_slot(group->curve_name);
  if (slot < 0) return nullptr;
  CombTable* t = g_tables[slot].load(std::memory_order_acquire);
  if (t == nullptr) {
    KV_WRITE_LOCKED(CRYPTO_LOCK_EC_PRE_COMP);
    t = g_tables[slot].load(std::memory_order_acquire);
    if (t == nullptr) {
      t = make_table(group, ctx);
      if (t == nullptr) return nullptr;
      g_tables[slot].store(t, std::memory_order_release);
    }
  }
  // Only a group over the same method with the same generator may use it.
  if (t->meth != group->meth || t->words != group->field.used || group->generator == nullptr ||
      !group->generator->Z_is_one || BN_num_bits(&group->order) > t->windows * kWindowBits) {
    return nullptr;
  }
  for (int i = 0; i < t->words; ++i) {
    const BN_WORD x = i < group->generator->X.used ? group->generator->X.words[i] : 0;
    const BN_WORD y = i < group->generator->Y.used ? group->generator->Y.words[i] : 0;
    if (x != t->gx[i] || y != t->gy[i]) return nullptr;
  }
  return t;
}

}  // namespace

// Side channels: every window reads all sixteen entries and runs one addition, whose
// result is kept by mask; the digits are read at fixed positions of a fixed-width copy of
// k. The field arithmetic works on numbers whose lengths follow the values.
int ec_GFp_comb_mul_generator(const EC_GROUP* group, EC_POINT* r, const BIGNUM* k, BN_CTX* ctx) {
  if (group->meth->field_type != NID_X9_62_prime_field || group->curve_name == 0) return -1;
  const CombTable* t = table_for(group, ctx);
  if (t == nullptr) return -1;
  const int words = t->words;
  const int kwords = (t->windows * kWindowBits + BN_WORD_BITS - 1) / BN_WORD_BITS;
  BnFrame frame(ctx);
  BIGNUM* fixed = BN_CTX_get(ctx);
  BIGNUM* m = BN_CTX_get(ctx);
  if (m == nullptr || bn_wexpand(fixed, kwords) == nullptr) return 0;
  for (int i = 0; i < kwords; ++i) fixed->words[i] = i < k->used ? k->words[i] : 0;
  EC_POINT* acc = EC_POINT_new(group);
  EC_POINT* sum = EC_POINT_new(group);
  EC_POINT* entry = EC_POINT_new(group);
  EC_POINT* offset = EC_POINT_new(group);
  const size_t stride = 2 * static_cast<size_t>(words);
  auto* read = static_cast<BN_WORD*>(KV_ALLOC(stride * sizeof(BN_WORD)));
  // The offset: 2^(4 windows) G, a public point outside every partial sum but with
  // negligible chance.
  bool ok = acc != nullptr && sum != nullptr && entry != nullptr && offset != nullptr && read != nullptr &&
            BN_zero(m) == 1 && BN_set_bit(m, t->windows * kWindowBits) == 1 &&
            EC_POINT_mul(group, offset, m, nullptr, nullptr, ctx) == 1 &&
            EC_POINT_make_affine(group, offset, ctx) == 1 && EC_POINT_copy(acc, offset) == 1 &&
            ec_field_one(group, &entry->Z, ctx) == 1;
  // Every addition sees a general Z in the accumulator and an affine entry.
  if (ok) {
    acc->Z_is_one = 0;
    entry->Z_is_one = 1;
  }
  for (int i = 0; ok && i < t->windows; ++i) {
    const int bit = i * kWindowBits;
    const BN_WORD digit = (fixed->words[bit / BN_WORD_BITS] >> (bit % BN_WORD_BITS)) & (kEntries - 1);
    kv::ct::table_read(read, t->entries + static_cast<size_t>(i) * kEntries * stride, kEntries,
                       stride * sizeof(BN_WORD), static_cast<size_t>(digit));
    ok = set_words(&entry->X, read, words) == 1 && set_words(&entry->Y, read + words, words) == 1 &&
         group->meth->add(group, sum, acc, entry, ctx) == 1;
    // acc = sum where the digit is not zero.
    const BN_WORD keep = kv::ct::nonzero(digit);
    sum->Z_is_one = 0;
    ok = ok && ec_bn_cswap(keep, &acc->X, &sum->X, words + 1) == 1 &&
         ec_bn_cswap(keep, &acc->Y, &sum->Y, words + 1) == 1 &&
         ec_bn_cswap(keep, &acc->Z, &sum->Z, words + 1) == 1;
  }
  // k G = acc - offset.
  ok = ok && EC_POINT_invert(group, offset, ctx) == 1 && EC_POINT_add(group, r, acc, offset, ctx) == 1;
  if (read != nullptr) {
    CRYPTO_wipe(read, stride * sizeof(BN_WORD));
    CRYPTO_free(read);
  }
  BN_wipe(fixed);
  EC_POINT_clear_free(acc);
  EC_POINT_clear_free(sum);
  EC_POINT_clear_free(entry);
  EC_POINT_free(offset);
  return ok ? 1 : 0;
}

namespace {

// j P for j = 0 .. 15 as affine fixed-width words (entry 0 repeats entry 1); false when a
// multiple is the point at infinity (a point of small order) or on failure.
bool multiples_of(const EC_GROUP* group, const EC_POINT* p, BN_WORD* entries, int words, BN_CTX* ctx) {
  EC_POINT* points[kEntries - 1] = {};
  bool ok = true;
  for (EC_POINT*& q : points) ok = ok && (q = EC_POINT_new(group)) != nullptr;
  ok = ok && EC_POINT_copy(points[0], p) == 1 && EC_POINT_dbl(group, points[1], p, ctx) == 1;
  for (int j = 2; ok && j < kEntries - 1; ++j)
    ok = EC_POINT_add(group, points[j], points[j - 1], p, ctx) == 1;
  for (int j = 0; ok && j < kEntries - 1; ++j) ok = EC_POINT_is_at_infinity(group, points[j]) == 0;
  ok = ok && EC_POINTs_make_affine(group, kEntries - 1, points, ctx) == 1;
  const size_t stride = 2 * static_cast<size_t>(words);
  for (int j = 0; ok && j < kEntries - 1; ++j) {
    BN_WORD* entry = entries + static_cast<size_t>(j + 1) * stride;
    put_words(entry, &points[j]->X, words);
    put_words(entry + words, &points[j]->Y, words);
  }
  if (ok) std::memcpy(entries, entries + stride, stride * sizeof(BN_WORD));
  for (EC_POINT* q : points) EC_POINT_free(q);
  return ok;
}

}  // namespace

// Side channels: every window runs four doublings and one addition whose result is kept
// by mask, and reads all sixteen entries; the digits are read at fixed positions of k,
// whose length is fixed. The table is of the public point only.
int ec_GFp_window_mul(const EC_GROUP* group, EC_POINT* r, const BIGNUM* k, int top, const EC_POINT* point,
                      BN_CTX* ctx) {
  const int words = group->field.used;
  const size_t stride = 2 * static_cast<size_t>(words);
  auto* entries = static_cast<BN_WORD*>(KV_ALLOC(kEntries * stride * sizeof(BN_WORD)));
  auto* read = static_cast<BN_WORD*>(KV_ALLOC(stride * sizeof(BN_WORD)));
  EC_POINT* acc = EC_POINT_new(group);
  EC_POINT* sum = EC_POINT_new(group);
  EC_POINT* entry = EC_POINT_new(group);
  bool ok = entries != nullptr && read != nullptr && acc != nullptr && sum != nullptr && entry != nullptr;
  // A point with a multiple at infinity (small order) has no table: the caller takes the
  // ladder (-1).
  const bool tabled = ok && multiples_of(group, point, entries, words, ctx);
  if (ok && !tabled) {
    CRYPTO_free(entries);
    CRYPTO_free(read);
    EC_POINT_free(acc);
    EC_POINT_free(sum);
    EC_POINT_free(entry);
    return -1;
  }
  const int windows = top / kWindowBits + 1;
  const auto digit_of = [k](int i) {
    const int bit = i * kWindowBits;
    return (k->words[bit / BN_WORD_BITS] >> (bit % BN_WORD_BITS)) & (kEntries - 1);
  };
  const auto load = [&](EC_POINT* into, BN_WORD digit) {
    kv::ct::table_read(read, entries, kEntries, stride * sizeof(BN_WORD), static_cast<size_t>(digit));
    return set_words(&into->X, read, words) == 1 && set_words(&into->Y, read + words, words) == 1 &&
           ec_field_one(group, &into->Z, ctx) == 1;
  };
  // The top window holds k's top bit, so its digit is not zero.
  ok = ok && load(acc, digit_of(windows - 1));
  if (ok) {
    acc->Z_is_one = 0;
    entry->Z_is_one = 1;
  }
  for (int i = windows - 2; ok && i >= 0; --i) {
    for (int d = 0; ok && d < kWindowBits; ++d) ok = group->meth->dbl(group, acc, acc, ctx) == 1;
    const BN_WORD digit = digit_of(i);
    ok = ok && load(entry, digit);
    if (ok) entry->Z_is_one = 1;
    ok = ok && group->meth->add(group, sum, acc, entry, ctx) == 1;
    const BN_WORD keep = kv::ct::nonzero(digit);
    if (ok) sum->Z_is_one = 0;
    ok = ok && ec_bn_cswap(keep, &acc->X, &sum->X, words + 1) == 1 &&
         ec_bn_cswap(keep, &acc->Y, &sum->Y, words + 1) == 1 &&
         ec_bn_cswap(keep, &acc->Z, &sum->Z, words + 1) == 1;
  }
  ok = ok && EC_POINT_copy(r, acc) == 1;
  if (read != nullptr) CRYPTO_wipe(read, stride * sizeof(BN_WORD));
  CRYPTO_free(read);
  CRYPTO_free(entries);
  EC_POINT_clear_free(acc);
  EC_POINT_clear_free(sum);
  EC_POINT_clear_free(entry);
  return ok ? 1 : 0;
}
