// The AES tables, all computed at compile time from the field GF(2^8) mod x^8+x^4+x^3+x+1:
// the S-box and its inverse, and the round tables that fold SubBytes, ShiftRows and
// MixColumns into one look-up per byte. Entry x of kTe0 holds the column
// (2.S(x), S(x), S(x), 3.S(x)) from the most significant byte down; kTe[1] to kTe[3] are its
// byte rotations, so that each state byte indexes the table of its row. kTd does the same for
// the inverse cipher with (14, 9, 13, 11).Si(x).
#pragma once

#include <array>
#include <cstdint>

namespace aes_tables {

constexpr std::uint8_t xtime(std::uint8_t a) {
  return static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) != 0 ? 0x1B : 0x00));
}

constexpr std::uint8_t gf_mul(std::uint8_t a, std::uint8_t b) {
  std::uint8_t product = 0;
  for (; b != 0; b = static_cast<std::uint8_t>(b >> 1), a = xtime(a)) {
    if ((b & 1) != 0) product = static_cast<std::uint8_t>(product ^ a);
  }
  return product;
}

// a^254 is the multiplicative inverse of a (and maps 0 to 0, as the S-box wants).
constexpr std::uint8_t gf_inverse(std::uint8_t a) {
  std::uint8_t result = 1;
  std::uint8_t power = a;
  for (int e = 254; e != 0; e >>= 1, power = gf_mul(power, power)) {
    if ((e & 1) != 0) result = gf_mul(result, power);
  }
  return result;
}

constexpr std::uint8_t rotl8(std::uint8_t x, int n) {
  return static_cast<std::uint8_t>((x << n) | (x >> (8 - n)));
}

constexpr std::array<std::uint8_t, 256> make_sbox() {
  std::array<std::uint8_t, 256> s{};
  for (int x = 0; x < 256; ++x) {
    const std::uint8_t b = gf_inverse(static_cast<std::uint8_t>(x));
    s[x] = static_cast<std::uint8_t>(b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4) ^ 0x63);
  }
  return s;
}

inline constexpr std::array<std::uint8_t, 256> kSbox = make_sbox();

constexpr std::array<std::uint8_t, 256> make_inverse_sbox() {
  std::array<std::uint8_t, 256> s{};
  for (int x = 0; x < 256; ++x) s[kSbox[x]] = static_cast<std::uint8_t>(x);
  return s;
}

inline constexpr std::array<std::uint8_t, 256> kInverseSbox = make_inverse_sbox();

constexpr std::uint32_t pack(std::uint8_t b3, std::uint8_t b2, std::uint8_t b1, std::uint8_t b0) {
  return (std::uint32_t{b3} << 24) | (std::uint32_t{b2} << 16) | (std::uint32_t{b1} << 8) | b0;
}

constexpr std::uint32_t rotr32(std::uint32_t x, int n) { return n == 0 ? x : (x >> n) | (x << (32 - n)); }

constexpr std::array<std::uint32_t, 256> make_te(int rotation) {
  std::array<std::uint32_t, 256> t{};
  for (int x = 0; x < 256; ++x) {
    const std::uint8_t s = kSbox[x];
    t[x] = rotr32(pack(gf_mul(s, 2), s, s, gf_mul(s, 3)), rotation);
  }
  return t;
}

constexpr std::array<std::uint32_t, 256> make_td(int rotation) {
  std::array<std::uint32_t, 256> t{};
  for (int x = 0; x < 256; ++x) {
    const std::uint8_t s = kInverseSbox[x];
    t[x] = rotr32(pack(gf_mul(s, 14), gf_mul(s, 9), gf_mul(s, 13), gf_mul(s, 11)), rotation);
  }
  return t;
}

constexpr std::array<std::array<std::uint32_t, 256>, 4> make_te_all() {
  return {make_te(0), make_te(8), make_te(16), make_te(24)};
}
constexpr std::array<std::array<std::uint32_t, 256>, 4> make_td_all() {
  return {make_td(0), make_td(8), make_td(16), make_td(24)};
}

// The four tables of each direction sit in one array, so that one base address reaches
// all of them (position-independent code would otherwise spend a register on each).
alignas(64) inline constexpr std::array<std::array<std::uint32_t, 256>, 4> kTe = make_te_all();
alignas(64) inline constexpr std::array<std::array<std::uint32_t, 256>, 4> kTd = make_td_all();

// State and key words are read and written most significant byte first, byte by byte, so
// that no word access is ever unaligned.
inline std::uint32_t load_be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline void store_be32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

static_assert(kSbox[0x00] == 0x63 && kSbox[0x53] == 0xED && kSbox[0xFF] == 0x16, "FIPS 197, figure 7");
static_assert(kInverseSbox[0x63] == 0x00 && kInverseSbox[0xED] == 0x53, "FIPS 197, figure 14");

}  // namespace aes_tables
