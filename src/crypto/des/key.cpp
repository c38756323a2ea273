// The DES key schedule (FIPS 46-3, PC-1, the left shifts and PC-2), odd parity, and the
// weak and semi-weak keys.
#include <array>
#include <atomic>
#include <cstring>

#include "crypto/des/des.h"
#include "crypto/des/tables.h"

namespace {

using namespace des_tables;

constexpr std::array<unsigned char, 256> make_odd_parity() {
  std::array<unsigned char, 256> t{};
  for (int x = 0; x < 256; ++x) {
    int ones = 0;
    for (int b = 1; b < 8; ++b) ones += (x >> b) & 1;
    t[x] = static_cast<unsigned char>((x & 0xFE) | ((ones & 1) == 0 ? 1 : 0));
  }
  return t;
}

constexpr std::array<unsigned char, 256> kOddParity = make_odd_parity();
static_assert(kOddParity[0x00] == 0x01 && kOddParity[0xFF] == 0xFE);

// The 4 weak keys, then the 12 semi-weak keys, which come in pairs that undo each other.
constexpr unsigned char kWeakKeys[16][8] = {
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
    {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E}, {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1},
    {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE}, {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
    {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1}, {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
    {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1}, {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
    {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE}, {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
    {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E}, {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
    {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE}, {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1},
};

std::atomic<int> g_check_keys{0};

std::uint32_t rotl28(std::uint32_t x, int n) { return ((x << n) | (x >> (28 - n))) & 0x0FFFFFFF; }

}  // namespace

// Side channels: a table indexed by the key bytes, so the key leaks through cache timing.
void DES_set_odd_parity(unsigned char* key) {
  for (int i = 0; i < DES_BLOCK_SIZE; ++i) key[i] = kOddParity[key[i]];
}

// Side channels: stops at the first byte with even parity, so its time shows where that is.
int DES_check_key_parity(const unsigned char* key) {
  for (int i = 0; i < DES_BLOCK_SIZE; ++i) {
    if (key[i] != kOddParity[key[i]]) return 0;
  }
  return 1;
}

// Side channels: compares with branches, so its time shows how near the key is to a weak one.
int DES_is_weak_key(const unsigned char* key) {
  for (const auto& weak : kWeakKeys) {
    if (std::memcmp(weak, key, DES_BLOCK_SIZE) == 0) return 1;
  }
  return 0;
}

// Bit by bit through the standard's tables: key set-up is rare next to the block function,
// and this form is plainly the one of the standard.
// Side channels: constant time: key bits move by fixed shifts and masks, no branch or look-up on them.
void DES_set_key_unchecked(const unsigned char* key, DES_key_schedule* schedule) {
  const std::uint64_t k = (std::uint64_t{load_be32(key)} << 32) | load_be32(key + 4);
  std::uint64_t cd = 0;
  for (int i = 0; i < 56; ++i) cd |= ((k >> (64 - kPC1[i])) & 1) << (55 - i);
  std::uint32_t c = static_cast<std::uint32_t>(cd >> 28);
  std::uint32_t d = static_cast<std::uint32_t>(cd & 0x0FFFFFFF);
  for (int round = 0; round < 16; ++round) {
    c = rotl28(c, kShifts[round]);
    d = rotl28(d, kShifts[round]);
    const std::uint64_t joined = (std::uint64_t{c} << 28) | d;
    std::uint64_t subkey = 0;
    for (int i = 0; i < 48; ++i) subkey |= ((joined >> (56 - kPC2[i])) & 1) << (47 - i);
    std::uint32_t group[8];
    for (int g = 0; g < 8; ++g) group[g] = static_cast<std::uint32_t>((subkey >> (42 - 6 * g)) & 0x3F);
    // The even S-boxes read the half rotated right by one bit, the odd ones the same half
    // rotated left by four more: their groups sit in the top six bits of each byte.
    schedule->subkeys[round][0] = (group[0] << 26) | (group[2] << 18) | (group[4] << 10) | (group[6] << 2);
    schedule->subkeys[round][1] = (group[1] << 26) | (group[3] << 18) | (group[5] << 10) | (group[7] << 2);
  }
}

int DES_set_key_checked(const unsigned char* key, DES_key_schedule* schedule) {
  if (DES_check_key_parity(key) == 0) return -1;
  if (DES_is_weak_key(key) != 0) return -2;
  DES_set_key_unchecked(key, schedule);
  return 0;
}

int DES_set_key(const unsigned char* key, DES_key_schedule* schedule) {
  if (g_check_keys.load(std::memory_order_relaxed) != 0) return DES_set_key_checked(key, schedule);
  DES_set_key_unchecked(key, schedule);
  return 0;
}

int DES_set_key_checking(int on) { return g_check_keys.exchange(on != 0 ? 1 : 0, std::memory_order_relaxed); }
