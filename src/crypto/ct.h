// Constant-time helpers shared by every layer: masks that are all-ones or all-zeros, and
// the comparisons and selections built on them. None of them branches or indexes memory on
// its operands: each is a fixed sequence of word arithmetic whose result is a function of
// the operands alone. Code that handles secrets (private keys, padding and MAC checks,
// pre-master secrets) builds its decisions from these and turns a mask into a branch only
// once the decision is public.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

namespace kv::ct {

// The width of an unsigned word type, in bits.
template <std::unsigned_integral W>
inline constexpr int kBits = static_cast<int>(8 * sizeof(W));

// All-ones when x != 0. For x != 0 one of x and -x (mod 2^w) has its top bit set, so the
// top bit of x | -x is set; for x = 0 both are 0. Shifting that bit down and negating
// spreads it over the word.
template <std::unsigned_integral W>
constexpr W nonzero(W x) {
  return static_cast<W>(W{0} -
                        static_cast<W>(static_cast<W>(x | static_cast<W>(W{0} - x)) >> (kBits<W> - 1)));
}
template <std::unsigned_integral W>
constexpr W is_zero(W x) {
  return static_cast<W>(~nonzero(x));
}
template <std::unsigned_integral W>
constexpr W eq(W a, W b) {
  return is_zero(static_cast<W>(a ^ b));
}
// All-ones when a < b. The borrow of a - b is the top bit of (~a & b) | (~(a ^ b) & (a - b)):
// where the top bits differ it is b's, where they agree it is the top bit of the difference,
// which then cannot wrap into it from above.
template <std::unsigned_integral W>
constexpr W lt(W a, W b) {
  const W borrow =
      static_cast<W>((static_cast<W>(~a) & b) | (static_cast<W>(~(a ^ b)) & static_cast<W>(a - b)));
  return static_cast<W>(W{0} - static_cast<W>(borrow >> (kBits<W> - 1)));
}
template <std::unsigned_integral W>
constexpr W ge(W a, W b) {
  return static_cast<W>(~lt(a, b));
}
// a where the mask is all-ones, b where it is zero: bitwise, so no branch on the mask.
template <std::unsigned_integral W>
constexpr W select(W mask, W a, W b) {
  return static_cast<W>((mask & a) | (static_cast<W>(~mask) & b));
}
// The all-ones mask of a byte-wide mask, widened or narrowed to another word type: a mask
// stays a mask because every bit of it is equal.
template <std::unsigned_integral To, std::unsigned_integral From>
constexpr To widen(From mask) {
  return static_cast<To>(To{0} - static_cast<To>(mask & 1U));
}

// All-ones when the n bytes at a and b are equal. Reads every byte whatever it finds: the
// time depends on n alone.
inline std::uint32_t bytes_eq(const void* a, const void* b, std::size_t n) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  std::uint32_t diff = 0;
  for (std::size_t i = 0; i < n; ++i) diff |= static_cast<std::uint32_t>(x[i] ^ y[i]);
  return is_zero(diff);
}

// Copies src over dst where the mask is all-ones and leaves dst where it is zero; both are
// read and written in full either way.
inline void copy_if(std::uint32_t mask, void* dst, const void* src, std::size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  const auto m = static_cast<unsigned char>(mask);
  for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<unsigned char>((m & s[i]) | (~m & d[i]));
}

// Reads entry `index` of a table of `count` entries of `size` bytes into out by touching
// every entry, so the address pattern does not depend on the index.
inline void table_read(void* out, const void* table, std::size_t count, std::size_t size, std::size_t index) {
  auto* o = static_cast<unsigned char*>(out);
  const auto* t = static_cast<const unsigned char*>(table);
  for (std::size_t j = 0; j < size; ++j) o[j] = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto m = static_cast<unsigned char>(eq<std::size_t>(i, index));
    for (std::size_t j = 0; j < size; ++j) o[j] = static_cast<unsigned char>(o[j] | (m & t[i * size + j]));
  }
}

}  // namespace kv::ct
