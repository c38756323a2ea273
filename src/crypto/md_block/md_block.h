// What the digest cores share: loads and stores of words in either byte order, and the
// buffering of the cores with 64-byte blocks and a 64-bit bit count (MD5, SHA-1, SHA-256).
// The loads go through memcpy, so unaligned input is fine on every target and compiles
// to a plain load (and a byte swap where the order differs).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

inline std::uint32_t md_byteswap32(std::uint32_t x) { return __builtin_bswap32(x); }
inline std::uint64_t md_byteswap64(std::uint64_t x) { return __builtin_bswap64(x); }

inline std::uint32_t md_load_le32(const unsigned char* p) {
  std::uint32_t x;
  std::memcpy(&x, p, 4);
  if constexpr (std::endian::native == std::endian::big) x = md_byteswap32(x);
  return x;
}
inline std::uint32_t md_load_be32(const unsigned char* p) {
  std::uint32_t x;
  std::memcpy(&x, p, 4);
  if constexpr (std::endian::native == std::endian::little) x = md_byteswap32(x);
  return x;
}
inline std::uint64_t md_load_be64(const unsigned char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  if constexpr (std::endian::native == std::endian::little) x = md_byteswap64(x);
  return x;
}
inline void md_store_le32(unsigned char* p, std::uint32_t x) {
  if constexpr (std::endian::native == std::endian::big) x = md_byteswap32(x);
  std::memcpy(p, &x, 4);
}
inline void md_store_be32(unsigned char* p, std::uint32_t x) {
  if constexpr (std::endian::native == std::endian::little) x = md_byteswap32(x);
  std::memcpy(p, &x, 4);
}
inline void md_store_be64(unsigned char* p, std::uint64_t x) {
  if constexpr (std::endian::native == std::endian::little) x = md_byteswap64(x);
  std::memcpy(p, &x, 8);
}

constexpr std::size_t MD_BLOCK64 = 64;

// Record is a core's state with bits_low, bits_high, buffer[64] and fill. Blocks(record,
// bytes, count) runs the compression function over count whole blocks.
template <typename Record, typename Blocks>
inline void md_block64_absorb(Record* r, const void* data, std::size_t length, Blocks blocks) {
  if (length == 0) return;
  const auto* p = static_cast<const unsigned char*>(data);
  // The count is kept modulo 2^64 bits, as the padding encodes it.
  const std::uint32_t low = r->bits_low + static_cast<std::uint32_t>(length << 3);
  r->bits_high += static_cast<std::uint32_t>(length >> 29) + (low < r->bits_low ? 1u : 0u);
  r->bits_low = low;

  if (r->fill != 0) {
    const std::size_t room = MD_BLOCK64 - r->fill;
    if (length < room) {
      std::memcpy(r->buffer + r->fill, p, length);
      r->fill += static_cast<std::uint32_t>(length);
      return;
    }
    std::memcpy(r->buffer + r->fill, p, room);
    blocks(r, r->buffer, 1);
    p += room;
    length -= room;
    r->fill = 0;
  }
  if (length >= MD_BLOCK64) {
    const std::size_t whole = length / MD_BLOCK64;
    blocks(r, p, whole);
    p += whole * MD_BLOCK64;
    length -= whole * MD_BLOCK64;
  }
  if (length != 0) {
    std::memcpy(r->buffer, p, length);
    r->fill = static_cast<std::uint32_t>(length);
  }
}

// Appends 0x80, zeros to 56 bytes of a block and the bit count (high word first and
// big-endian, or low word first and little-endian), processes the last block or two, and
// clears the buffer.
template <typename Record, typename Blocks>
inline void md_block64_pad(Record* r, bool big_endian, Blocks blocks) {
  std::size_t n = r->fill;
  r->buffer[n++] = 0x80;
  if (n > 56) {
    std::memset(r->buffer + n, 0, MD_BLOCK64 - n);
    blocks(r, r->buffer, 1);
    n = 0;
  }
  std::memset(r->buffer + n, 0, 56 - n);
  if (big_endian) {
    md_store_be32(r->buffer + 56, r->bits_high);
    md_store_be32(r->buffer + 60, r->bits_low);
  } else {
    md_store_le32(r->buffer + 56, r->bits_low);
    md_store_le32(r->buffer + 60, r->bits_high);
  }
  blocks(r, r->buffer, 1);
  std::memset(r->buffer, 0, MD_BLOCK64);
  r->fill = 0;
}
