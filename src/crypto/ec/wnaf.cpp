// Scalar multiplication by windowed non-adjacent forms: each scalar is recoded into
// digits that are zero or odd and below 2^w in absolute value, the odd multiples of each
// point are computed once and made affine together, and one left-to-right pass doubles an
// accumulator once per digit position for all scalars at once. A generator
// precomputation splits the generator's scalar into 8-bit blocks with stored multiples.
// Everything here is for public scalars: the time and memory accesses follow the digits.
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/ec/internal.h"

namespace {

constexpr int kBlockBits = 8;

struct PreComp {
  EC_POINT* generator;  // the generator the multiples were made for
  int w;                // window
  size_t num_blocks;
  EC_POINT** points;  // num_blocks * 2^(w-1): the odd multiples of 2^(8 i) G
  size_t num_points;
};

void precomp_release(void* data, bool wipe) {
  auto* pre = static_cast<PreComp*>(data);
  if (pre == nullptr) return;
  for (size_t i = 0; i < pre->num_points; ++i) {
    if (wipe) {
      EC_POINT_clear_free(pre->points[i]);
    } else {
      EC_POINT_free(pre->points[i]);
    }
  }
  CRYPTO_free(pre->points);
  EC_POINT_free(pre->generator);
  CRYPTO_free(pre);
}

void precomp_free(void* data) { precomp_release(data, false); }
void precomp_clear_free(void* data) { precomp_release(data, true); }

// Points are shared read-only between copies: a copy is a new record over copies of the
// points, made through the points' own method.
void* precomp_dup(void* data);

PreComp* precomp_new(size_t num_points) {
  auto* pre = KV_ALLOC_RECORD(PreComp);
  if (pre == nullptr) {
    KV_EC_ERR(EC_F_EC_PRE_COMP_NEW, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  *pre = PreComp{};
  pre->points = static_cast<EC_POINT**>(KV_ALLOC((num_points == 0 ? 1 : num_points) * sizeof(EC_POINT*)));
  if (pre->points == nullptr) {
    CRYPTO_free(pre);
    KV_EC_ERR(EC_F_EC_PRE_COMP_NEW, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  return pre;
}

// A point record made like those of the source, without a group at hand.
EC_POINT* point_like(const EC_POINT* src) {
  auto* point = KV_ALLOC_RECORD(EC_POINT);
  if (point == nullptr) return nullptr;
  point->meth = src->meth;
  if (src->meth->point_init(point) == 0) {
    CRYPTO_free(point);
    return nullptr;
  }
  if (src->meth->point_copy(point, src) == 0) {
    EC_POINT_free(point);
    return nullptr;
  }
  return point;
}

void* precomp_dup(void* data) {
  const auto* src = static_cast<const PreComp*>(data);
  PreComp* pre = precomp_new(src->num_points);
  if (pre == nullptr) return nullptr;
  pre->w = src->w;
  pre->num_blocks = src->num_blocks;
  pre->generator = point_like(src->generator);
  if (pre->generator == nullptr) {
    precomp_free(pre);
    return nullptr;
  }
  for (size_t i = 0; i < src->num_points; ++i) {
    pre->points[i] = point_like(src->points[i]);
    if (pre->points[i] == nullptr) {
      precomp_free(pre);
      return nullptr;
    }
    pre->num_points = i + 1;
  }
  return pre;
}

const PreComp* find_precomp(const EC_GROUP* group) {
  return static_cast<const PreComp*>(
      EC_EX_DATA_get_data(group->extra_data, precomp_dup, precomp_free, precomp_clear_free));
}

// An array of points that frees what it made.
class PointRow {
 public:
  PointRow() = default;
  ~PointRow() {
    for (size_t i = 0; i < count_; ++i) EC_POINT_free(points_[i]);
    CRYPTO_free(points_);
  }
  PointRow(const PointRow&) = delete;
  PointRow& operator=(const PointRow&) = delete;
  bool make(const EC_GROUP* group, size_t n) {
    points_ = static_cast<EC_POINT**>(KV_ALLOC((n == 0 ? 1 : n) * sizeof(EC_POINT*)));
    if (points_ == nullptr) return false;
    for (; count_ < n; ++count_) {
      points_[count_] = EC_POINT_new(group);
      if (points_[count_] == nullptr) return false;
    }
    return true;
  }
  EC_POINT** get() { return points_; }
  EC_POINT* operator[](size_t i) { return points_[i]; }
  // Hands the points over to another owner.
  EC_POINT** release() {
    EC_POINT** p = points_;
    points_ = nullptr;
    count_ = 0;
    return p;
  }

 private:
  EC_POINT** points_ = nullptr;
  size_t count_ = 0;
};

// The odd multiples P, 3P, ..., (2^w - 1)P into out[0 .. 2^(w-1)).
int odd_multiples(const EC_GROUP* group, EC_POINT** out, const EC_POINT* p, int w, EC_POINT* tmp,
                  BN_CTX* ctx) {
  const size_t n = size_t{1} << (w - 1);
  if (EC_POINT_copy(out[0], p) == 0) return 0;
  if (n == 1) return 1;
  if (EC_POINT_dbl(group, tmp, p, ctx) == 0) return 0;
  for (size_t i = 1; i < n; ++i) {
    if (EC_POINT_add(group, out[i], out[i - 1], tmp, ctx) == 0) return 0;
  }
  return 1;
}

}  // namespace

int ec_wNAF_window_bits(int bits) {
  if (bits >= 2000) return 6;
  if (bits >= 800) return 5;
  if (bits >= 300) return 4;
  if (bits >= 70) return 3;
  if (bits >= 20) return 2;
  return 1;
}

signed char* ec_compute_wNAF(const BIGNUM* scalar, int w, size_t* length) {
  if (w <= 0 || w > 7) {
    KV_EC_ERR(EC_F_COMPUTE_WNAF, ERR_R_INTERNAL_ERROR);
    return nullptr;
  }
  const int bits = BN_num_bits(scalar);
  auto* digits = static_cast<signed char*>(KV_ALLOC(static_cast<size_t>(bits) + 2));
  if (digits == nullptr) {
    KV_EC_ERR(EC_F_COMPUTE_WNAF, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  const int sign = BN_is_negative(scalar) ? -1 : 1;
  const int bit = 1 << w;
  const int next_bit = bit << 1;
  // val holds the scalar's bits j .. j + w, plus the carries of the digits taken so far.
  int val = 0;
  for (int i = 0; i <= w; ++i) val |= BN_is_bit_set(scalar, i) << i;
  size_t j = 0;
  while (val != 0 || static_cast<int>(j) + w + 1 < bits) {
    int digit = 0;
    if ((val & 1) != 0) {
      digit = (val & bit) != 0 ? (val & (next_bit - 1)) - next_bit : val & (next_bit - 1);
      val -= digit;
    }
    digits[j++] = static_cast<signed char>(sign * digit);
    val >>= 1;
    val += BN_is_bit_set(scalar, static_cast<int>(j) + w) << w;
  }
  *length = j;
  return digits;
}

int ec_wNAF_mul(const EC_GROUP* group, EC_POINT* r, const BIGNUM* scalar, size_t num,
                const EC_POINT* points[], const BIGNUM* scalars[], BN_CTX* given) {
  const PreComp* pre = nullptr;
  size_t generator_terms = 0;
  if (scalar != nullptr) {
    if (group->generator == nullptr) {
      KV_EC_ERR(EC_F_EC_WNAF_MUL, EC_R_UNDEFINED_GENERATOR);
      return 0;
    }
    pre = find_precomp(group);
    if (pre != nullptr) {
      if (pre->num_points != pre->num_blocks << (pre->w - 1) || pre->w < 4) {
        KV_EC_ERR(EC_F_EC_WNAF_MUL, ERR_R_INTERNAL_ERROR);
        return 0;
      }
      // A precomputation for another generator, or a scalar it cannot cover, is not used.
      if (BN_is_negative(scalar) || BN_num_bits(scalar) > static_cast<int>(pre->num_blocks) * kBlockBits ||
          EC_POINT_cmp(group, pre->generator, group->generator, given) != 0) {
        pre = nullptr;
      }
    }
    generator_terms = pre != nullptr ? pre->num_blocks : 1;
  }
  for (size_t i = 0; i < num; ++i) {
    if (group->meth != points[i]->meth) {
      KV_EC_ERR(EC_F_EC_WNAF_MUL, EC_R_INCOMPATIBLE_OBJECTS);
      return 0;
    }
  }
  const size_t terms = num + generator_terms;
  if (terms == 0) return EC_POINT_set_to_infinity(group, r);
  EcCtx scope(given);
  BN_CTX* ctx = scope.get();
  if (ctx == nullptr) return 0;

  // Per term: its digits, its window and where its odd multiples start.
  auto* wnaf = static_cast<signed char**>(KV_ALLOC(terms * sizeof(signed char*)));
  auto* lengths = static_cast<size_t*>(KV_ALLOC(terms * sizeof(size_t)));
  auto* windows = static_cast<int*>(KV_ALLOC(terms * sizeof(int)));
  auto* tables = static_cast<EC_POINT***>(KV_ALLOC(terms * sizeof(EC_POINT**)));
  int ok = wnaf != nullptr && lengths != nullptr && windows != nullptr && tables != nullptr;
  if (!ok) KV_EC_ERR(EC_F_EC_WNAF_MUL, ERR_R_MALLOC_FAILURE);
  if (wnaf != nullptr) {
    for (size_t i = 0; i < terms; ++i) wnaf[i] = nullptr;
  }
  PointRow row;
  EC_POINT* tmp = nullptr;
  BIGNUM* chunk = nullptr;
  if (ok) {
    // The terms with their own odd multiples: every point, and the generator without a
    // precomputation.
    size_t own = 0;
    for (size_t i = 0; i < terms; ++i) {
      const bool stored = pre != nullptr && i >= num;
      const BIGNUM* k = i < num ? scalars[i] : scalar;
      if (stored) {
        windows[i] = pre->w;
      } else {
        windows[i] = ec_wNAF_window_bits(BN_num_bits(k));
        own += size_t{1} << (windows[i] - 1);
      }
    }
    tmp = EC_POINT_new(group);
    chunk = BN_new();
    ok = tmp != nullptr && chunk != nullptr && row.make(group, own);
    size_t at = 0;
    for (size_t i = 0; ok && i < terms; ++i) {
      if (pre != nullptr && i >= num) {
        // Block b of the generator's scalar: bits 8b .. 8b + 7.
        const size_t b = i - num;
        ok = BN_rshift(chunk, scalar, static_cast<int>(b) * kBlockBits) == 1;
        if (ok) {
          BN_WORD low = BN_is_zero(chunk) ? 0 : chunk->words[0] & ((BN_WORD{1} << kBlockBits) - 1);
          ok = BN_set_word(chunk, low);
        }
        ok = ok && (wnaf[i] = ec_compute_wNAF(chunk, windows[i], &lengths[i])) != nullptr;
        tables[i] = pre->points + (b << (pre->w - 1));
        continue;
      }
      const BIGNUM* k = i < num ? scalars[i] : scalar;
      const EC_POINT* p = i < num ? points[i] : group->generator;
      ok = (wnaf[i] = ec_compute_wNAF(k, windows[i], &lengths[i])) != nullptr;
      tables[i] = row.get() + at;
      ok = ok && odd_multiples(group, tables[i], p, windows[i], tmp, ctx) == 1;
      at += size_t{1} << (windows[i] - 1);
    }
    ok = ok && EC_POINTs_make_affine(group, own, row.get(), ctx) == 1;
  }
  if (ok) {
    size_t max_len = 0;
    for (size_t i = 0; i < terms; ++i) max_len = lengths[i] > max_len ? lengths[i] : max_len;
    bool r_is_infinity = true;
    ok = EC_POINT_set_to_infinity(group, r);
    for (size_t pos = max_len; ok && pos-- > 0;) {
      if (!r_is_infinity) ok = EC_POINT_dbl(group, r, r, ctx);
      for (size_t i = 0; ok && i < terms; ++i) {
        if (pos >= lengths[i] || wnaf[i][pos] == 0) continue;
        const int d = wnaf[i][pos];
        const EC_POINT* entry = tables[i][((d < 0 ? -d : d) - 1) / 2];
        const EC_POINT* add = entry;
        if (d < 0) {
          ok = EC_POINT_copy(tmp, entry) == 1 && EC_POINT_invert(group, tmp, ctx) == 1;
          add = tmp;
        }
        if (!ok) break;
        if (r_is_infinity) {
          ok = EC_POINT_copy(r, add);
          r_is_infinity = false;
        } else {
          ok = EC_POINT_add(group, r, r, add, ctx);
        }
      }
    }
  }
  if (wnaf != nullptr) {
    for (size_t i = 0; i < terms; ++i) CRYPTO_free(wnaf[i]);
  }
  CRYPTO_free(wnaf);
  CRYPTO_free(lengths);
  CRYPTO_free(windows);
  CRYPTO_free(tables);
  EC_POINT_free(tmp);
  BN_free(chunk);
  return ok;
}

int ec_wNAF_precompute_mult(EC_GROUP* group, BN_CTX* given) {
  // An earlier precomputation is replaced.
  EC_EX_DATA_free_all_data(&group->extra_data);
  if (group->generator == nullptr) {
    KV_EC_ERR(EC_F_EC_WNAF_PRECOMPUTE_MULT, EC_R_UNDEFINED_GENERATOR);
    return 0;
  }
  if (BN_is_zero(&group->order)) {
    KV_EC_ERR(EC_F_EC_WNAF_PRECOMPUTE_MULT, EC_R_UNKNOWN_ORDER);
    return 0;
  }
  EcCtx scope(given);
  BN_CTX* ctx = scope.get();
  if (ctx == nullptr) return 0;
  const int bits = BN_num_bits(&group->order);
  int w = ec_wNAF_window_bits(bits);
  if (w < 4) w = 4;
  const size_t num_blocks = static_cast<size_t>((bits + kBlockBits - 1) / kBlockBits);
  const size_t per_block = size_t{1} << (w - 1);
  PointRow row;
  EC_POINT* base = EC_POINT_new(group);
  EC_POINT* tmp = EC_POINT_new(group);
  int ok = base != nullptr && tmp != nullptr && row.make(group, num_blocks * per_block) &&
           EC_POINT_copy(base, group->generator) == 1;
  for (size_t b = 0; ok && b < num_blocks; ++b) {
    ok = odd_multiples(group, row.get() + b * per_block, base, w, tmp, ctx);
    for (int i = 0; ok && i < kBlockBits; ++i) ok = EC_POINT_dbl(group, base, base, ctx);
  }
  ok = ok && EC_POINTs_make_affine(group, num_blocks * per_block, row.get(), ctx) == 1;
  PreComp* pre = ok ? precomp_new(0) : nullptr;
  if (pre != nullptr) {
    CRYPTO_free(pre->points);
    pre->points = row.release();
    pre->num_points = num_blocks * per_block;
    pre->num_blocks = num_blocks;
    pre->w = w;
    pre->generator = EC_POINT_dup(group->generator, group);
    ok = pre->generator != nullptr &&
         EC_EX_DATA_set_data(&group->extra_data, pre, precomp_dup, precomp_free, precomp_clear_free) == 1;
    if (!ok) precomp_free(pre);
  } else {
    ok = 0;
  }
  EC_POINT_free(base);
  EC_POINT_free(tmp);
  return ok;
}

int ec_wNAF_have_precompute_mult(const EC_GROUP* group) { return find_precomp(group) != nullptr ? 1 : 0; }
