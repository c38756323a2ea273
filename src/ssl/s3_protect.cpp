// Sealing and opening one record: MAC, block padding and encryption, and their checks.
#include <cstdint>
#include <cstring>

#include "crypto/ct.h"
#include "ssl/protect.h"

namespace kv::ssl {
namespace {

using Word = std::uint32_t;
constexpr std::size_t kMaxPadding = 256;

bool has_cipher(const RecordProtection& p) { return p.cipher != nullptr && p.cipher->cipher != nullptr; }
int mac_version(const RecordProtection& p) { return p.tls ? p.version : -1; }

Word sequence_is_zero(const unsigned char* sequence) {
  Word any = 0;
  for (std::size_t i = 0; i < kSequenceLength; ++i) any |= sequence[i];
  return ct::is_zero(any);
}

}  // namespace

int seal_record(const RecordProtection& p, int type, unsigned char* buffer, std::size_t length,
                std::size_t* sealed) {
  std::size_t total = length;
  if (p.mac != nullptr && p.mac->digest != nullptr) {
    if (!record_mac_compute(p.mac, p.sequence, type, mac_version(p), buffer, length, buffer + length))
      return 0;
    total += static_cast<std::size_t>(p.mac->size);
  }
  if (has_cipher(p)) {
    const auto block = static_cast<std::size_t>(p.cipher->cipher->block_size);
    if (block > 1) {
      const std::size_t padding = block - total % block;
      // SSL 3.0 leaves the padding bytes' values open; they are zeros here, never whatever the
      // buffer held before.
      const unsigned char fill =
          p.tls ? static_cast<unsigned char>(p.padding_quirk ? padding : padding - 1) : 0;
      std::memset(buffer + total, fill, padding - 1);
      buffer[total + padding - 1] =
          static_cast<unsigned char>(p.tls && p.padding_quirk ? padding : padding - 1);
      total += padding;
    }
    if (!EVP_Cipher(p.cipher, buffer, buffer, static_cast<int>(total))) return 0;
  }
  *sealed = total;
  return 1;
}

// Side channels: see the header. Public: the record's length, the cipher's block size and
// the MAC size, and with them the hashing's compression count; secret: the plaintext, the
// padding value and with it the data length, which still steers the hash's buffering.
OpenResult open_record(const RecordProtection& p, int type, unsigned char* buffer, std::size_t length,
                       std::size_t* plain, bool quirk_allowed, bool* quirk_seen) {
  const std::size_t m =
      p.mac != nullptr && p.mac->digest != nullptr ? static_cast<std::size_t>(p.mac->size) : 0;
  Word good = ~Word{0};
  Word data_length = static_cast<Word>(length);
  std::size_t block = 1;
  if (has_cipher(p)) {
    block = static_cast<std::size_t>(p.cipher->cipher->block_size);
    if (length == 0 || length % block != 0) return OpenResult::bad_length;
    if (!EVP_Cipher(p.cipher, buffer, buffer, static_cast<int>(length))) return OpenResult::bad_record;
  }
  const auto l = static_cast<Word>(length);
  if (block > 1) {
    const Word v = buffer[length - 1];
    Word pad = v + 1;
    if (p.tls) {
      Word quirk = p.padding_quirk ? ~Word{0} : 0;
      if (quirk_allowed) {
        const Word first_even = sequence_is_zero(p.sequence) & ct::is_zero<Word>(v & 1);
        // Only under the quirk option: the first record's padding parity decides the mode.
        if (first_even != 0) *quirk_seen = true;
        quirk |= first_even;
      }
      pad = ct::select(quirk, v, pad);
      // Every padding byte equals v: the last min(l, 256) bytes are read whatever pad is.
      const std::size_t window = length < kMaxPadding ? length : kMaxPadding;
      for (std::size_t i = 0; i < window; ++i) {
        const Word in_pad = ct::lt<Word>(static_cast<Word>(i), pad);
        good &= ~(in_pad & ct::nonzero<Word>(buffer[length - 1 - i] ^ v));
      }
    } else {
      // SSL 3.0 padding is at most one block; its bytes other than the count are not checked.
      good &= ~ct::lt<Word>(static_cast<Word>(block), pad);
    }
    good &= ct::ge<Word>(l, pad + static_cast<Word>(m));
    data_length = ct::select(good, l - pad - static_cast<Word>(m), l >= m ? l - static_cast<Word>(m) : 0);
  } else {
    good &= ct::ge<Word>(l, static_cast<Word>(m));
    data_length = l >= m ? l - static_cast<Word>(m) : 0;
  }
  if (m > 0) {
    // The received MAC starts at data_length, somewhere in the last block + 256 bytes before
    // the end: read it from every candidate start, keeping the one that matches.
    unsigned char received[EVP_MAX_MD_SIZE] = {};
    unsigned char computed[EVP_MAX_MD_SIZE];
    const std::size_t last = length >= m ? length - m : 0;
    const std::size_t span = block > 1 ? (p.tls ? kMaxPadding : block) : 0;
    const std::size_t first = last > span ? last - span : 0;
    if (length >= m) {
      for (std::size_t start = first; start <= last; ++start) {
        const auto hit = static_cast<unsigned char>(ct::eq<Word>(static_cast<Word>(start), data_length));
        for (std::size_t k = 0; k < m; ++k)
          received[k] |= static_cast<unsigned char>(buffer[start + k] & hit);
      }
    }
    // Under CBC the hashing is topped up to the blocks of the longest data the record can
    // hold (all of it but the MAC), so its work follows only the record length.
    const int computed_ok = block > 1 ? record_mac_compute_fixed_work(p.mac, p.sequence, type, mac_version(p),
                                                                      buffer, data_length, last, computed)
                                      : record_mac_compute(p.mac, p.sequence, type, mac_version(p), buffer,
                                                           data_length, computed);
    if (!computed_ok) return OpenResult::bad_record;
    good &= ct::bytes_eq(received, computed, m);
  }
  *plain = data_length;
  return good != 0 ? OpenResult::ok : OpenResult::bad_record;
}

}  // namespace kv::ssl
