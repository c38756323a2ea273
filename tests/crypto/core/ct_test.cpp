/*
 * Checks the constant-time helpers against ordinary comparisons, for every byte pair and for 32-
 * and 64-bit words at their boundary values. A true mask has all bits set and a false one is zero;
 * select and copy_if take such masks as their condition.
 */
#include "crypto/ct.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

// Every pair of bytes: the masks agree with the plain comparisons.
TEST(ConstantTime, EveryBytePairAgreesWithThePlainComparisons) {
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      const auto x = static_cast<std::uint8_t>(a);
      const auto y = static_cast<std::uint8_t>(b);
      ASSERT_EQ(kv::ct::lt(x, y), a < b ? 0xFF : 0) << a << " " << b;
      ASSERT_EQ(kv::ct::ge(x, y), a >= b ? 0xFF : 0) << a << " " << b;
      ASSERT_EQ(kv::ct::eq(x, y), a == b ? 0xFF : 0) << a << " " << b;
    }
    ASSERT_EQ(kv::ct::nonzero(static_cast<std::uint8_t>(a)), a != 0 ? 0xFF : 0);
  }
}

template <typename W>
void check_wide_edges() {
  constexpr W kMax = std::numeric_limits<W>::max();
  constexpr W kTop = W{1} << (kv::ct::kBits<W> - 1);
  // The values sit on both sides of the top bit, where taking the sign of a - b would mislead: for
  // 32 bits, 0 < 0x80000001 although 0 - 0x80000001 wraps to 0x7FFFFFFF.
  const W values[] = {0, 1, 2, kTop - 1, kTop, kTop + 1, kMax - 1, kMax};
  for (W a : values) {
    for (W b : values) {
      EXPECT_EQ(kv::ct::lt(a, b), a < b ? kMax : W{0});
      EXPECT_EQ(kv::ct::eq(a, b), a == b ? kMax : W{0});
      EXPECT_EQ(kv::ct::select(kv::ct::lt(a, b), a, b), a < b ? a : b);
    }
  }
}

TEST(ConstantTime, WideWordsAtTheirEdges) {
  check_wide_edges<std::uint32_t>();
  check_wide_edges<std::uint64_t>();
}

TEST(ConstantTime, ByteHelpers) {
  const unsigned char a[5] = {1, 2, 3, 4, 5};
  unsigned char b[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(kv::ct::bytes_eq(a, b, 5), 0xFFFFFFFFu);
  b[4] = 6;
  EXPECT_EQ(kv::ct::bytes_eq(a, b, 5), 0u);
  // The arrays still differ at index 4, so equality over 4 bytes shows that the length bounds the
  // comparison.
  EXPECT_EQ(kv::ct::bytes_eq(a, b, 4), 0xFFFFFFFFu);

  kv::ct::copy_if(0, b, a, 5);
  EXPECT_EQ(b[4], 6);
  kv::ct::copy_if(0xFFFFFFFFu, b, a, 5);
  EXPECT_EQ(b[4], 5);

  const std::uint16_t table[4] = {10, 20, 30, 40};
  for (std::size_t i = 0; i < 4; ++i) {
    std::uint16_t out = 0;
    kv::ct::table_read(&out, table, 4, sizeof(std::uint16_t), i);
    EXPECT_EQ(out, table[i]);
  }
  EXPECT_EQ(kv::ct::widen<std::uint64_t>(std::uint8_t{0xFF}), ~std::uint64_t{0});
  EXPECT_EQ(kv::ct::widen<std::uint64_t>(std::uint8_t{0}), 0u);
}

}  // namespace
