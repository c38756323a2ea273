/*
 * Computes SHA-384 and SHA-512 over a shared state that holds the chaining value, a 128-bit
 * message length in bits and a partly filled block. An init function must come first, then updates
 * in pieces of any size, then the final call. Updates pass full blocks to the compression function
 * and keep the remainder in the buffer; the final call pads that remainder and writes the chaining
 * value out big-endian. The chaining value is not reset at the end, so a state needs a new init
 * before it hashes another message.
 */
#include <bit>
#include <cstring>

#include "crypto/md_block/md_block.h"
#include "crypto/sha/sha.h"

namespace {

// Indexed by round number, so the order matters; the last group of eight starts at 72 and ends at
// entry 79.
constexpr std::uint64_t kK[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

// Each function is written as nested rotations (rotr(x ^ rotr(x ^ rotr(x, c), b), a)
// equals rotr(x, a) ^ rotr(x, a + b) ^ rotr(x, a + b + c)): one copy of x fewer per
// function on targets whose rotate overwrites its operand.
inline std::uint64_t big_sigma0(std::uint64_t x) {
  // Amounts add up from the outside in: 28, 28 + 6 = 34 and 34 + 5 = 39.
  return std::rotr(x ^ std::rotr(x ^ std::rotr(x, 5), 6), 28);
}
inline std::uint64_t big_sigma1(std::uint64_t x) {
  // Rotations by 14, 18 and 41.
  return std::rotr(x ^ std::rotr(x ^ std::rotr(x, 23), 4), 14);
}
// Rotations by 1 and 8; the last term is a shift, which drops bits instead of wrapping them.
inline std::uint64_t small_sigma0(std::uint64_t x) { return std::rotr(x ^ std::rotr(x, 7), 1) ^ (x >> 7); }
// Rotations by 19 and 61, and a shift by 6.
inline std::uint64_t small_sigma1(std::uint64_t x) { return std::rotr(x ^ std::rotr(x, 42), 19) ^ (x >> 6); }

// The same shape as SHA-256: a rolling 16-word schedule and Maj's a ^ b carried into the
// next round.
#define SHA512_LOAD(i) (w[i] = md_load_be64(p + 8 * (i)))
// Slot i & 15 still holds the word from 16 rounds back, so += supplies that term; the offsets 14,
// 9 and 1 reach 2, 7 and 15 rounds back. Round 16 updates w[0] from w[14], w[9] and w[1]. Rounds
// must run in order, since each overwrites a word that later ones no longer need.
#define SHA512_NEXT(i) \
  (w[(i)&15] += small_sigma1(w[((i) + 14) & 15]) + w[((i) + 9) & 15] + small_sigma0(w[((i) + 1) & 15]))
// g ^ (e & (f ^ g)) takes f's bit where e is 1 and g's where it is 0. The addition to d has to sit
// between the two groups of additions to h: d needs the first sum alone.
#define SHA512_ROUND(a, b, c, d, e, f, g, h, kt, x) \
  do {                                              \
    h += (x) + (kt);                                \
    h += big_sigma1(e) + (g ^ (e & (f ^ g)));       \
    d += h;                                         \
    ab = a ^ b;                                     \
    h += big_sigma0(a) + (b ^ (ab & bc));           \
    bc = ab;                                        \
  } while (0)
// The arguments shift by one place each round instead of the values being moved. After eight
// rounds every variable is back under its own name, so groups can follow one another directly.
#define SHA512_EIGHT(W, i)                                      \
  SHA512_ROUND(a, b, c, d, e, f, g, h, k[i], W(i));             \
  SHA512_ROUND(h, a, b, c, d, e, f, g, k[(i) + 1], W((i) + 1)); \
  SHA512_ROUND(g, h, a, b, c, d, e, f, k[(i) + 2], W((i) + 2)); \
  SHA512_ROUND(f, g, h, a, b, c, d, e, k[(i) + 3], W((i) + 3)); \
  SHA512_ROUND(e, f, g, h, a, b, c, d, k[(i) + 4], W((i) + 4)); \
  SHA512_ROUND(d, e, f, g, h, a, b, c, k[(i) + 5], W((i) + 5)); \
  SHA512_ROUND(c, d, e, f, g, h, a, b, k[(i) + 6], W((i) + 6)); \
  SHA512_ROUND(b, c, d, e, f, g, h, a, k[(i) + 7], W((i) + 7))

// Side channels: constant time: additions, rotations and logic only, the time set by the count.
void sha512_blocks(SHA512_STATE* state, const unsigned char* p, std::size_t count) {
  std::uint64_t a = state->h[0], b = state->h[1], c = state->h[2], d = state->h[3];
  std::uint64_t e = state->h[4], f = state->h[5], g = state->h[6], h = state->h[7];
  std::uint64_t w[16];
  // Read through a pointer the compiler cannot see into, the constants are added from
  // memory instead of being built as 64-bit immediates: one instruction fewer a round.
  const std::uint64_t* k = kK;
  // Emits no instruction; the read-write operand makes the compiler treat k as changed and forget
  // that it points to kK.
  __asm__("" : "+r"(k));
  for (; count != 0; --count, p += 128) {
    // Seeds the carried term for the block's first round, which has no previous round to take it
    // from.
    std::uint64_t ab, bc = b ^ c;
    SHA512_EIGHT(SHA512_LOAD, 0);
    SHA512_EIGHT(SHA512_LOAD, 8);
    SHA512_EIGHT(SHA512_NEXT, 16);
    SHA512_EIGHT(SHA512_NEXT, 24);
    SHA512_EIGHT(SHA512_NEXT, 32);
    SHA512_EIGHT(SHA512_NEXT, 40);
    SHA512_EIGHT(SHA512_NEXT, 48);
    SHA512_EIGHT(SHA512_NEXT, 56);
    SHA512_EIGHT(SHA512_NEXT, 64);
    SHA512_EIGHT(SHA512_NEXT, 72);
    // Adds the chaining value from before this block. The sums stay in the local variables as well
    // as the state, so the next block starts without a reload.
    a += state->h[0];
    b += state->h[1];
    c += state->h[2];
    d += state->h[3];
    e += state->h[4];
    f += state->h[5];
    g += state->h[6];
    h += state->h[7];
    state->h[0] = a;
    state->h[1] = b;
    state->h[2] = c;
    state->h[3] = d;
    state->h[4] = e;
    state->h[5] = f;
    state->h[6] = g;
    state->h[7] = h;
  }
}

#undef SHA512_LOAD
#undef SHA512_NEXT
#undef SHA512_ROUND
#undef SHA512_EIGHT

constexpr std::size_t kBlock = 128;

// Clearing the whole record also resets the bit count and the fill, so a used state can be started
// again.
void sha512_start(SHA512_STATE* state, const std::uint64_t (&iv)[8], std::uint32_t output_length) {
  *state = SHA512_STATE{};
  for (int i = 0; i < 8; ++i) state->h[i] = iv[i];
  state->output_length = output_length;
}

}  // namespace

int SHA384_Init(SHA512_STATE* state) {
  static constexpr std::uint64_t kIv[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                           0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                           0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
  sha512_start(state, kIv, SHA384_DIGEST_LENGTH);
  return 1;
}

int SHA512_Init(SHA512_STATE* state) {
  static constexpr std::uint64_t kIv[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                           0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                           0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
  sha512_start(state, kIv, SHA512_DIGEST_LENGTH);
  return 1;
}

int SHA512_Update(SHA512_STATE* state, const void* data, std::size_t length) {
  // Returns before data is touched, so a null pointer is fine with a zero length.
  if (length == 0) return 1;
  const auto* p = static_cast<const unsigned char*>(data);
  // Converting bytes to bits shifts out the top three bits of length, which >> 61 adds to the high
  // word. A sum smaller than the old low word means it wrapped: from 2^64 - 8, two more bytes give
  // 8 and carry 1.
  const std::uint64_t low = state->bits_low + (static_cast<std::uint64_t>(length) << 3);
  state->bits_high += (static_cast<std::uint64_t>(length) >> 61) + (low < state->bits_low ? 1u : 0u);
  state->bits_low = low;

  // Between calls fill stays below 128. With 100 bytes held and 50 arriving, 28 complete the block
  // and 22 are left for the code below. Input that exactly fills the room is compressed at once.
  if (state->fill != 0) {
    const std::size_t room = kBlock - state->fill;
    if (length < room) {
      std::memcpy(state->buffer + state->fill, p, length);
      state->fill += static_cast<std::uint32_t>(length);
      return 1;
    }
    std::memcpy(state->buffer + state->fill, p, room);
    sha512_blocks(state, state->buffer, 1);
    p += room;
    length -= room;
    state->fill = 0;
  }
  if (length >= kBlock) {
    // Aligned input is hashed where it lies, all whole blocks in one call.
    if (reinterpret_cast<std::uintptr_t>(p) % 8 == 0) {
      const std::size_t whole = length / kBlock;
      sha512_blocks(state, p, whole);
      p += whole * kBlock;
      length -= whole * kBlock;
    } else {
      // Misaligned input goes through the aligned buffer one block at a time, so that a
      // target that cannot load unaligned words never sees such an address.
      for (; length >= kBlock; p += kBlock, length -= kBlock) {
        std::memcpy(state->buffer, p, kBlock);
        sha512_blocks(state, state->buffer, 1);
      }
    }
  }
  // The buffer is empty here and fewer than 128 bytes remain, so the tail goes to its start.
  if (length != 0) {
    std::memcpy(state->buffer, p, length);
    state->fill = static_cast<std::uint32_t>(length);
  }
  return 1;
}

int SHA512_Final(unsigned char* output, SHA512_STATE* state) {
  std::size_t n = state->fill;
  // There is always room for this marker byte, because fill is below 128.
  state->buffer[n++] = 0x80;
  // The last 16 bytes of the final block hold the length. With 111 bytes buffered, the marker
  // makes 112 and one block is enough; with 112 it makes 113, so this block is zero-filled and
  // compressed and the length goes into another.
  if (n > 112) {
    std::memset(state->buffer + n, 0, kBlock - n);
    sha512_blocks(state, state->buffer, 1);
    n = 0;
  }
  std::memset(state->buffer + n, 0, 112 - n);
  md_store_be64(state->buffer + 112, state->bits_high);
  md_store_be64(state->buffer + 120, state->bits_low);
  sha512_blocks(state, state->buffer, 1);
  // Removes the padded tail of the message; the chaining value is still needed for the output.
  std::memset(state->buffer, 0, kBlock);
  state->fill = 0;

  // Tested only after padding, so even a call that returns 0 here has finished off the state.
  if (output == nullptr) return 0;
  int words;
  switch (state->output_length) {
    case SHA384_DIGEST_LENGTH:
      words = 6;
      break;
    case SHA512_DIGEST_LENGTH:
      words = 8;
      break;
    default:
      return 0;
  }
  // SHA-384 is cut short by leaving out the last two words.
  for (int i = 0; i < words; ++i) md_store_be64(output + 8 * i, state->h[i]);
  return 1;
}
