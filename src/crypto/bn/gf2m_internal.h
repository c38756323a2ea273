// Shared by the binary-field sources only.
#pragma once

#include "crypto/bn/bn.h"

// The exponent array of a polynomial given as a number, for the forms that take one: on
// the stack for trinomials and pentanomials, on the heap beyond that, released with the
// holder.
class Gf2mTerms {
 public:
  Gf2mTerms() = default;
  ~Gf2mTerms();
  Gf2mTerms(const Gf2mTerms&) = delete;
  Gf2mTerms& operator=(const Gf2mTerms&) = delete;

  // Converts p; false with "invalid length" under `function` when p is zero or has no
  // constant term ("malloc failure" when the array cannot be had).
  [[nodiscard]] bool set(const BIGNUM* p, int function);
  const int* get() const { return terms_; }

 private:
  static constexpr int kLocal = 8;
  int local_[kLocal] = {};
  int* heap_ = nullptr;
  const int* terms_ = local_;
};

// True when every lower term of p lies a word or more below its degree, so that one pass
// of the reduction clears everything above the degree whatever the values.
bool bn_GF2m_one_pass(const int p[]);
