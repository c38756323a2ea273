/*
 * Pins the exact bytes a wipe writes, and that the process-wide counter feeding the pattern stays
 * put on an empty wipe.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "crypto/crypto.h"

namespace {

TEST(Wipe, PatternStepsBy17PlusTheNextAddressLowBits) {
  alignas(16) unsigned char region[16];
  // Read first, because the wipe moves the counter. The 16-byte alignment makes the low address
  // bits of region[i] equal to i.
  unsigned counter = CRYPTO_wipe_counter();
  CRYPTO_wipe(region, sizeof region);
  // At an address ending in 0, the steps are 17 + 1, 17 + 2, ... : with counter 0 the
  // bytes would read 0, 18, 37, 57, ...
  unsigned expected = counter;
  for (unsigned i = 0; i < 16; ++i) {
    EXPECT_EQ(region[i], static_cast<unsigned char>(expected)) << i;
    expected += 17 + ((i + 1) & 0xF);
  }
}

TEST(Wipe, ZeroLengthWipeTouchesNothing) {
  unsigned char region[4] = {1, 2, 3, 4};
  unsigned char counter = CRYPTO_wipe_counter();
  CRYPTO_wipe(region, 0);
  EXPECT_EQ(CRYPTO_wipe_counter(), counter);
  EXPECT_EQ(region[0], 1);
}

TEST(Wipe, ScopedHolderWipesOnExit) {
  unsigned char secret[24];
  for (auto& b : secret) b = 0x5A;
  { WipeOnExit guard(secret, sizeof secret); }
  int still_5a = 0;
  for (auto b : secret) still_5a += b == 0x5A;
  // The pattern may itself produce 0x5A now and then, so a few matches among 24 bytes are
  // tolerated.
  EXPECT_LT(still_5a, 3);
}

}  // namespace
