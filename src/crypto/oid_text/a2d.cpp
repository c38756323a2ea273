// Dotted decimal text to the DER contents of an OBJECT IDENTIFIER (X.690, 8.19).
#include <climits>
#include <cstring>

#include "crypto/bn/bn.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/oid_text/oid_text.h"

namespace {

int fail(int reason) {
  KV_ERR(ERR_LIB_ASN1, ASN1_F_A2D_ASN1_OBJECT, reason);
  return 0;
}

// One arc: a machine word while the value fits, a big number once it does not.
class Arc {
 public:
  Arc() = default;
  ~Arc() { BN_free(big_); }
  Arc(const Arc&) = delete;
  Arc& operator=(const Arc&) = delete;

  void reset() {
    small_ = 0;
    is_big_ = false;
  }

  [[nodiscard]] bool times_ten_plus(BN_WORD digit) {
    if (!is_big_ && small_ <= (BN_WORD_MAX - digit) / 10) {
      small_ = small_ * 10 + digit;
      return true;
    }
    return to_big() && BN_mul_word(big_, 10) != 0 && BN_add_word(big_, digit) != 0;
  }

  [[nodiscard]] bool plus(BN_WORD w) {
    if (!is_big_ && small_ <= BN_WORD_MAX - w) {
      small_ += w;
      return true;
    }
    return to_big() && BN_add_word(big_, w) != 0;
  }

  // Below 40, as the second arc must be when the first is 0 or 1.
  bool below_40() const { return !is_big_ && small_ < 40; }

  // The base-128 groups, least significant first, into groups (of capacity octets); the
  // group count, or -1 when the big-number arithmetic fails or they do not fit.
  int groups(unsigned char* out, int capacity) {
    if (!is_big_) {
      BN_WORD v = small_;
      int n = 0;
      do {
        if (n == capacity) return -1;
        out[n++] = static_cast<unsigned char>(v & 0x7F);
        v >>= 7;
      } while (v != 0);
      return n;
    }
    int n = (BN_num_bits(big_) + 6) / 7;
    if (n > capacity) return -1;
    for (int i = 0; i < n; ++i) {
      BN_WORD rest = BN_div_word(big_, 0x80);
      if (rest == BN_WORD_MAX) return -1;
      out[i] = static_cast<unsigned char>(rest);
    }
    return n;
  }

  // Groups a big arc needs at most.
  int group_bound() const { return is_big_ ? (BN_num_bits(big_) + 6) / 7 : (BN_WORD_BITS + 6) / 7; }

 private:
  bool to_big() {
    if (is_big_) return true;
    if (big_ == nullptr) {
      big_ = BN_new();
      if (big_ == nullptr) return false;
    }
    if (BN_set_word(big_, small_) == 0) return false;
    is_big_ = true;
    return true;
  }

  BN_WORD small_ = 0;
  BIGNUM* big_ = nullptr;
  bool is_big_ = false;
};

bool separator(char c) { return c == '.' || c == ' '; }

}  // namespace

int a2d_ASN1_OBJECT(unsigned char* out, int out_len, const char* text, int text_len) {
  if (text_len == 0 || text == nullptr) return 0;
  if (text_len == -1) {
    std::size_t n = std::strlen(text);
    if (n > INT_MAX) return 0;
    text_len = static_cast<int>(n);
  }
  if (text_len <= 0) return 0;
  const char* p = text;
  int remaining = text_len;
  char c = *p++;
  --remaining;
  if (c < '0' || c > '2') return fail(ASN1_R_FIRST_NUM_TOO_LARGE);
  const BN_WORD first = static_cast<BN_WORD>(c - '0');
  if (remaining <= 0) return fail(ASN1_R_MISSING_SECOND_NUMBER);
  c = *p++;
  --remaining;

  Arc arc;
  unsigned char small_groups[24];
  int length = 0;
  while (remaining > 0) {
    if (!separator(c)) return fail(ASN1_R_INVALID_SEPARATOR);
    arc.reset();
    while (remaining > 0) {
      --remaining;
      c = *p++;
      if (separator(c)) break;
      if (c < '0' || c > '9') return fail(ASN1_R_INVALID_DIGIT);
      if (!arc.times_ten_plus(static_cast<BN_WORD>(c - '0'))) return 0;
    }
    if (length == 0) {
      // The first two arcs share one subidentifier: first * 40 + second.
      if (first < 2 && !arc.below_40()) return fail(ASN1_R_SECOND_NUMBER_TOO_LARGE);
      if (!arc.plus(first * 40)) return 0;
    }
    unsigned char* groups = small_groups;
    int bound = arc.group_bound();
    if (bound > static_cast<int>(sizeof small_groups)) {
      groups = static_cast<unsigned char*>(KV_ALLOC(bound));
      if (groups == nullptr) return 0;
    }
    int n = arc.groups(groups, bound > static_cast<int>(sizeof small_groups)
                                   ? bound
                                   : static_cast<int>(sizeof small_groups));
    bool ok = n > 0;
    if (ok && out != nullptr) {
      if (n > out_len - length) {
        if (groups != small_groups) CRYPTO_free(groups);
        return fail(ASN1_R_BUFFER_TOO_SMALL);
      }
      for (int i = 0; i < n; ++i) {
        unsigned char group = groups[n - 1 - i];
        out[length + i] = static_cast<unsigned char>(i < n - 1 ? group | 0x80 : group);
      }
    }
    if (groups != small_groups) CRYPTO_free(groups);
    if (!ok) return 0;
    length += n;
  }
  return length;
}
