// Shared pieces of the big-number tests: owning pointers, numbers from and to hexadecimal
// text built on the words directly (so that the library's own conversions are not their
// own oracle), and the error queue as a list.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "crypto/bn/bn.h"
#include "crypto/err/err.h"
#include "support/errors.h"

namespace bn_testing {

struct BnDeleter {
  void operator()(BIGNUM* a) const { BN_free(a); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnDeleter>;

struct CtxDeleter {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<BN_CTX, CtxDeleter>;

struct MontDeleter {
  void operator()(BN_MONT_CONTEXT* c) const { BN_MONT_CONTEXT_free(c); }
};
using MontPtr = std::unique_ptr<BN_MONT_CONTEXT, MontDeleter>;

inline BnPtr make() { return BnPtr(BN_new()); }

// Sets a from the words given, least significant first, and normalises.
inline void set_words(BIGNUM* a, const std::vector<BN_WORD>& words, bool negative = false) {
  if (bn_wexpand(a, static_cast<int>(words.size()) + 1) == nullptr) std::abort();
  for (std::size_t i = 0; i < words.size(); ++i) a->words[i] = words[i];
  a->used = static_cast<int>(words.size());
  a->negative = negative ? 1 : 0;
  bn_normalize(a);
}

// "[-]hex digits", most significant first.
inline BnPtr from_hex(const std::string& text) {
  bool negative = !text.empty() && text[0] == '-';
  std::string digits = text.substr(negative ? 1 : 0);
  std::vector<BN_WORD> words;
  constexpr std::size_t kDigitsPerWord = 2 * BN_WORD_BYTES;
  for (std::size_t end = digits.size(); end > 0;) {
    std::size_t start = end >= kDigitsPerWord ? end - kDigitsPerWord : 0;
    words.push_back(static_cast<BN_WORD>(std::stoull(digits.substr(start, end - start), nullptr, 16)));
    end = start;
  }
  BnPtr a = make();
  set_words(a.get(), words, negative);
  return a;
}

// The word with only its top bit set, and the words of a value that is a power of 2^32
// (so that tests of word boundaries hold at either width).
constexpr BN_WORD kTopBit = BN_WORD{1} << (BN_WORD_BITS - 1);
inline int words_for_bits(int bits) { return (bits + BN_WORD_BITS - 1) / BN_WORD_BITS; }

inline BnPtr from_word(BN_WORD w, bool negative = false) {
  BnPtr a = make();
  set_words(a.get(), {w}, negative);
  return a;
}

// Lower-case hexadecimal without leading zeros; "0" for zero.
inline std::string to_hex(const BIGNUM* a) {
  if (a->used == 0) return a->negative != 0 ? "-0" : "0";
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (int i = a->used - 1; i >= 0; --i) {
    for (int shift = BN_WORD_BITS - 4; shift >= 0; shift -= 4) out += kDigits[(a->words[i] >> shift) & 0xF];
  }
  out.erase(0, out.find_first_not_of('0'));
  return (a->negative != 0 ? "-" : "") + out;
}

// True when a is normalised and its zero has sign 0: every result must be.
inline bool well_formed(const BIGNUM* a) {
  if (a->used < 0 || a->used > a->allocated) return false;
  if (a->used == 0) return a->negative == 0;
  return a->words[a->used - 1] != 0 && (a->negative == 0 || a->negative == 1);
}

using testing_support::drain_errors;
using testing_support::QueuedError;

inline QueuedError bn_error(int function, int reason) { return {ERR_LIB_BN, function, reason, ""}; }

}  // namespace bn_testing
