/*
 * Computes 16-byte MD2 digests over data that arrives in pieces of any size. MD2_Init must come
 * first; MD2_Update then feeds whole blocks to md2_block and keeps the remainder in the state's
 * buffer, and MD2_Final pads that remainder and mixes in the running checksum as one last block.
 * Between calls fill stays below 16, which both the buffering and the padding rely on. MD2_Final
 * does not reset the state, so another message needs a new MD2_Init.
 */
#include "crypto/md2/md2.h"

#include <cstring>

#include "crypto/crypto.h"

namespace {

// RFC 1319's permutation of 0..255, built from the digits of pi.
constexpr unsigned char kPiSubst[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,   243,
    192, 199, 115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212, 224, 22,
    103, 66,  111, 24,  138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142,
    187, 47,  238, 122, 169, 104, 121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,
    128, 127, 93,  154, 90,  144, 50,  39,  53,  62,  204, 231, 191, 247, 151, 3,   255, 25,  48,  179,
    72,  165, 181, 209, 215, 94,  146, 42,  172, 86,  170, 198, 79,  184, 56,  210, 150, 164, 125, 182,
    118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,  100, 113, 135, 32,  134, 91,  207, 101,
    230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246, 28,  70,  97,  105, 52,  64,  126, 15,
    85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,  44,  83,  13,  110,
    133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,  106, 220, 55,  200, 108, 193, 171, 250,
    36,  225, 123, 8,   12,  189, 177, 74,  120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254,
    59,  0,   29,  57,  242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,
    49,  68,  80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20,
};

// One 16-byte block: the checksum is extended (RFC 1319 3.2, with the published
// correction that XORs into C[j]) and the 48-word buffer runs its 18 passes.
// Side channels: table look-ups on message and state bytes leak the data through cache timing.
void md2_block(MD2_STATE* s, const unsigned char* block) {
  std::uint32_t x[48];
  // The checksum chains across blocks: the first byte of this one depends on the last checksum
  // byte of the block before.
  std::uint32_t last = s->checksum[MD2_BLOCK - 1];
  for (int j = 0; j < MD2_BLOCK; ++j) {
    x[j] = s->state[j];
    x[16 + j] = block[j];
    x[32 + j] = block[j] ^ s->state[j];
    s->checksum[j] ^= kPiSubst[block[j] ^ last];
    last = s->checksum[j];
  }
  std::uint32_t t = 0;
  for (std::uint32_t pass = 0; pass < 18; ++pass) {
    // t carries from word to word and from pass to pass, so the order cannot change. Each x[j]
    // stays a byte value, because it starts as one and is XORed with table bytes, which keeps t a
    // valid index.
    for (int j = 0; j < 48; ++j) t = x[j] ^= kPiSubst[t];
    // The mask wraps the sum back into the table's range: t = 250 in pass 10 gives 260, which
    // becomes 4.
    t = (t + pass) & 0xff;
  }
  // Only the first 16 of the 48 words carry over to the next block.
  for (int j = 0; j < MD2_BLOCK; ++j) s->state[j] = x[j];
  // The scratch holds the message and the state mixed with it.
  CRYPTO_wipe(x, sizeof x);
}

}  // namespace

int MD2_Init(MD2_STATE* state) {
  *state = MD2_STATE{};
  return 1;
}

int MD2_Update(MD2_STATE* state, const void* data, std::size_t length) {
  // Returning early lets an empty update pass a null pointer, which memcpy must not be given.
  if (length == 0) return 1;
  const auto* p = static_cast<const unsigned char*>(data);
  if (state->fill != 0) {
    // With fill = 10 and length = 30, room is 6: those bytes complete a block, one more block is
    // taken straight from the input, and the last 8 bytes are buffered.
    const std::size_t room = MD2_BLOCK - state->fill;
    if (length < room) {
      std::memcpy(state->buffer + state->fill, p, length);
      state->fill += static_cast<std::uint32_t>(length);
      return 1;
    }
    std::memcpy(state->buffer + state->fill, p, room);
    md2_block(state, state->buffer);
    p += room;
    length -= room;
    state->fill = 0;
  }
  for (; length >= MD2_BLOCK; p += MD2_BLOCK, length -= MD2_BLOCK) md2_block(state, p);
  std::memcpy(state->buffer, p, length);
  state->fill = static_cast<std::uint32_t>(length);
  return 1;
}

int MD2_Final(unsigned char* output, MD2_STATE* state) {
  // There is always padding, 1 to 16 bytes, each holding the pad length. With fill = 13 three
  // bytes of value 3 are added; with fill = 0 a whole block of sixteens.
  const std::uint32_t n = MD2_BLOCK - state->fill;
  std::memset(state->buffer + state->fill, static_cast<int>(n), n);
  md2_block(state, state->buffer);
  // A separate byte copy is needed because the checksum is held in words, and md2_block changes
  // those words while it reads its input. It is taken after the padded block, which the checksum
  // must cover.
  unsigned char checksum[MD2_BLOCK];
  for (int j = 0; j < MD2_BLOCK; ++j) checksum[j] = static_cast<unsigned char>(state->checksum[j]);
  md2_block(state, checksum);
  for (int j = 0; j < MD2_BLOCK; ++j) output[j] = static_cast<unsigned char>(state->state[j]);
  return 1;
}
