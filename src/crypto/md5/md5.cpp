/*
 * Computes 16-byte MD5 digests by supplying the MD5 round function and starting values to the
 * shared 64-byte block helpers. MD5_Init sets the chaining words, MD5_Update passes the data with
 * md5_blocks as the compression callback, and MD5_Final pads through the same callback before
 * writing the words out. The chaining words in h link the calls, so MD5_Init has to run before the
 * first update, and again before a new message.
 */
#include "crypto/md5/md5.h"

#include <bit>

#include "crypto/md_block/md_block.h"

namespace {

// The round functions are written so that the longest chain through b stays short: in F
// and G the terms that do not involve b are added first, and G's two halves are disjoint
// (d and ~d), so they can be added instead of ORed and computed in parallel.
#define MD5_F(a, b, c, d, x, k, s)  \
  do {                              \
    a += (x) + (k);                 \
    a += (((c) ^ (d)) & (b)) ^ (d); \
    a = std::rotl(a, s) + (b);      \
  } while (0)
// Selects bit by bit with d as the selector: where d is 1 the result takes b, where d is 0 it
// takes c. No bit position is set in both terms, so adding them separately never produces a carry
// between them.
#define MD5_G(a, b, c, d, x, k, s) \
  do {                             \
    a += (x) + (k) + (~(d) & (c)); \
    a += (d) & (b);                \
    a = std::rotl(a, s) + (b);     \
  } while (0)
// The parity of the three words: a result bit is 1 when an odd number of the inputs have it set.
#define MD5_H(a, b, c, d, x, k, s) \
  do {                             \
    a += (x) + (k);                \
    a += (b) ^ (c) ^ (d);          \
    a = std::rotl(a, s) + (b);     \
  } while (0)
// The complement of d is taken on the full 32-bit word, so the operands must stay std::uint32_t; a
// wider type would bring extra high bits into the sum.
#define MD5_I(a, b, c, d, x, k, s) \
  do {                             \
    a += (x) + (k);                \
    a += (c) ^ ((b) | ~(d));       \
    a = std::rotl(a, s) + (b);     \
  } while (0)

// Side channels: constant time: additions, rotations and logic only, the time set by the count.
void md5_blocks(MD5_STATE* state, const unsigned char* p, std::size_t count) {
  // The chaining words live in locals for the whole run and are stored once after the loop, so a
  // count of 0 writes back the same values.
  std::uint32_t a = state->h[0], b = state->h[1], c = state->h[2], d = state->h[3];
  for (; count != 0; --count, p += 64) {
    // All sixteen words are read as little-endian whatever the host's byte order, since every
    // round uses each of them once in a different order.
    const std::uint32_t x0 = md_load_le32(p), x1 = md_load_le32(p + 4), x2 = md_load_le32(p + 8),
                        x3 = md_load_le32(p + 12), x4 = md_load_le32(p + 16), x5 = md_load_le32(p + 20),
                        x6 = md_load_le32(p + 24), x7 = md_load_le32(p + 28), x8 = md_load_le32(p + 32),
                        x9 = md_load_le32(p + 36), x10 = md_load_le32(p + 40), x11 = md_load_le32(p + 44),
                        x12 = md_load_le32(p + 48), x13 = md_load_le32(p + 52), x14 = md_load_le32(p + 56),
                        x15 = md_load_le32(p + 60);
    // Kept for the addition at the end of the block, as the 64 steps overwrite all four registers.
    const std::uint32_t aa = a, bb = b, cc = c, dd = d;

    // The register arguments rotate by one place per step instead of the values being moved: a, d,
    // c and b are updated in turn, and after four steps the roles are back where they began. The
    // message words are taken in order here.
    MD5_F(a, b, c, d, x0, 0xd76aa478, 7);
    MD5_F(d, a, b, c, x1, 0xe8c7b756, 12);
    MD5_F(c, d, a, b, x2, 0x242070db, 17);
    MD5_F(b, c, d, a, x3, 0xc1bdceee, 22);
    MD5_F(a, b, c, d, x4, 0xf57c0faf, 7);
    MD5_F(d, a, b, c, x5, 0x4787c62a, 12);
    MD5_F(c, d, a, b, x6, 0xa8304613, 17);
    MD5_F(b, c, d, a, x7, 0xfd469501, 22);
    MD5_F(a, b, c, d, x8, 0x698098d8, 7);
    MD5_F(d, a, b, c, x9, 0x8b44f7af, 12);
    MD5_F(c, d, a, b, x10, 0xffff5bb1, 17);
    MD5_F(b, c, d, a, x11, 0x895cd7be, 22);
    MD5_F(a, b, c, d, x12, 0x6b901122, 7);
    MD5_F(d, a, b, c, x13, 0xfd987193, 12);
    MD5_F(c, d, a, b, x14, 0xa679438e, 17);
    MD5_F(b, c, d, a, x15, 0x49b40821, 22);

    // The second round starts at word 1 and steps by 5 modulo 16: 1, 6, 11, then 16 wraps to 0.
    MD5_G(a, b, c, d, x1, 0xf61e2562, 5);
    MD5_G(d, a, b, c, x6, 0xc040b340, 9);
    MD5_G(c, d, a, b, x11, 0x265e5a51, 14);
    MD5_G(b, c, d, a, x0, 0xe9b6c7aa, 20);
    MD5_G(a, b, c, d, x5, 0xd62f105d, 5);
    MD5_G(d, a, b, c, x10, 0x02441453, 9);
    MD5_G(c, d, a, b, x15, 0xd8a1e681, 14);
    MD5_G(b, c, d, a, x4, 0xe7d3fbc8, 20);
    MD5_G(a, b, c, d, x9, 0x21e1cde6, 5);
    MD5_G(d, a, b, c, x14, 0xc33707d6, 9);
    MD5_G(c, d, a, b, x3, 0xf4d50d87, 14);
    MD5_G(b, c, d, a, x8, 0x455a14ed, 20);
    MD5_G(a, b, c, d, x13, 0xa9e3e905, 5);
    MD5_G(d, a, b, c, x2, 0xfcefa3f8, 9);
    MD5_G(c, d, a, b, x7, 0x676f02d9, 14);
    MD5_G(b, c, d, a, x12, 0x8d2a4c8a, 20);

    // The third round starts at word 5 and steps by 3 modulo 16: 5, 8, 11, 14, then 17 wraps to 1.
    MD5_H(a, b, c, d, x5, 0xfffa3942, 4);
    MD5_H(d, a, b, c, x8, 0x8771f681, 11);
    MD5_H(c, d, a, b, x11, 0x6d9d6122, 16);
    MD5_H(b, c, d, a, x14, 0xfde5380c, 23);
    MD5_H(a, b, c, d, x1, 0xa4beea44, 4);
    MD5_H(d, a, b, c, x4, 0x4bdecfa9, 11);
    MD5_H(c, d, a, b, x7, 0xf6bb4b60, 16);
    MD5_H(b, c, d, a, x10, 0xbebfbc70, 23);
    MD5_H(a, b, c, d, x13, 0x289b7ec6, 4);
    MD5_H(d, a, b, c, x0, 0xeaa127fa, 11);
    MD5_H(c, d, a, b, x3, 0xd4ef3085, 16);
    MD5_H(b, c, d, a, x6, 0x04881d05, 23);
    MD5_H(a, b, c, d, x9, 0xd9d4d039, 4);
    MD5_H(d, a, b, c, x12, 0xe6db99e5, 11);
    MD5_H(c, d, a, b, x15, 0x1fa27cf8, 16);
    MD5_H(b, c, d, a, x2, 0xc4ac5665, 23);

    // The fourth round starts at word 0 and steps by 7 modulo 16: 0, 7, 14, then 21 wraps to 5.
    MD5_I(a, b, c, d, x0, 0xf4292244, 6);
    MD5_I(d, a, b, c, x7, 0x432aff97, 10);
    MD5_I(c, d, a, b, x14, 0xab9423a7, 15);
    MD5_I(b, c, d, a, x5, 0xfc93a039, 21);
    MD5_I(a, b, c, d, x12, 0x655b59c3, 6);
    MD5_I(d, a, b, c, x3, 0x8f0ccc92, 10);
    MD5_I(c, d, a, b, x10, 0xffeff47d, 15);
    MD5_I(b, c, d, a, x1, 0x85845dd1, 21);
    MD5_I(a, b, c, d, x8, 0x6fa87e4f, 6);
    MD5_I(d, a, b, c, x15, 0xfe2ce6e0, 10);
    MD5_I(c, d, a, b, x6, 0xa3014314, 15);
    MD5_I(b, c, d, a, x13, 0x4e0811a1, 21);
    MD5_I(a, b, c, d, x4, 0xf7537e82, 6);
    MD5_I(d, a, b, c, x11, 0xbd3af235, 10);
    MD5_I(c, d, a, b, x2, 0x2ad7d2bb, 15);
    MD5_I(b, c, d, a, x9, 0xeb86d391, 21);

    // Adding the saved input makes each block's result depend on the previous chaining value
    // directly; without it the steps could be run backwards. The sums wrap modulo 2^32, as the
    // algorithm requires.
    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  state->h[0] = a;
  state->h[1] = b;
  state->h[2] = c;
  state->h[3] = d;
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

}  // namespace

int MD5_Init(MD5_STATE* state) {
  *state = MD5_STATE{};
  // The standard MD5 starting values; a change to any of them alters every digest.
  state->h[0] = 0x67452301;
  state->h[1] = 0xefcdab89;
  state->h[2] = 0x98badcfe;
  state->h[3] = 0x10325476;
  return 1;
}

int MD5_Update(MD5_STATE* state, const void* data, std::size_t length) {
  md_block64_absorb(state, data, length, md5_blocks);
  return 1;
}

int MD5_Final(unsigned char* output, MD5_STATE* state) {
  md_block64_pad(state, false, md5_blocks);
  // Stored low byte first, so a word of 0x67452301 comes out as 01 23 45 67. The four words fill
  // output bytes 0 to 15, and the caller must provide that much room.
  for (int i = 0; i < 4; ++i) md_store_le32(output + 4 * i, state->h[i]);
  return 1;
}
