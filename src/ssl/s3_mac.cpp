// The keyed MAC state of one record direction and the MAC of one record.
#include <bit>
#include <cstring>

#include "crypto/crypto.h"
#include "ssl/protect.h"

namespace kv::ssl {
namespace {

constexpr int kSsl3PadTotal = 48;

// SSL 3.0: the state after secret ‖ pad, pad repeated to (48 / size) × size bytes.
[[nodiscard]] int ssl3_keyed_state(EVP_MD_CTX* context, const EVP_MD* digest, const unsigned char* secret,
                                   unsigned char pad_byte) {
  const int size = digest->digest_size;
  unsigned char pad[kSsl3PadTotal];
  std::memset(pad, pad_byte, sizeof pad);
  return EVP_DigestInit_ex(context, digest, nullptr) &&
         EVP_DigestUpdate(context, secret, static_cast<std::size_t>(size)) &&
         EVP_DigestUpdate(context, pad, static_cast<std::size_t>((kSsl3PadTotal / size) * size));
}

std::size_t header_length(int version) { return kSequenceLength + (version >= 0 ? 5 : 3); }

// Compression calls of the inner hash over n bytes: the bytes, the 0x80 byte and the bit
// count (8 bytes for 64-byte blocks, 16 for 128), rounded up to whole blocks. Shifts only,
// no division, as n may be secret.
std::size_t inner_blocks(const EVP_MD* digest, std::size_t n) {
  const auto block = static_cast<unsigned int>(digest->block_size);
  const auto shift = static_cast<unsigned int>(std::countr_zero(block));
  return (n + 1 + block / 8 + block - 1) >> shift;
}

}  // namespace

void record_mac_init(RecordMac* mac) {
  mac->digest = nullptr;
  mac->size = 0;
  mac->keyed_length = 0;
  HMAC_CONTEXT_init(&mac->keyed);
}

void record_mac_clear(RecordMac* mac) {
  HMAC_CONTEXT_clear(&mac->keyed);
  mac->digest = nullptr;
  mac->size = 0;
  mac->keyed_length = 0;
}

int record_mac_setup(RecordMac* mac, bool tls, const EVP_MD* digest, const unsigned char* secret) {
  record_mac_clear(mac);
  if (digest == nullptr) return 1;
  int ok = 0;
  if (tls) {
    ok = HMAC_setup_simple(&mac->keyed, secret, digest->digest_size, digest);
  } else {
    mac->keyed.digest = digest;
    ok = ssl3_keyed_state(&mac->keyed.inner, digest, secret, 0x36) &&
         ssl3_keyed_state(&mac->keyed.outer, digest, secret, 0x5c) &&
         EVP_MD_CTX_copy_ex(&mac->keyed.running, &mac->keyed.inner);
  }
  if (!ok) {
    record_mac_clear(mac);
    return 0;
  }
  HMAC_CONTEXT_set_flags(&mac->keyed, MD_CTX_ALLOW_NON_APPROVED);
  mac->digest = digest;
  mac->size = digest->digest_size;
  mac->keyed_length =
      tls ? static_cast<std::size_t>(digest->block_size)
          : static_cast<std::size_t>(digest->digest_size +
                                     (kSsl3PadTotal / digest->digest_size) * digest->digest_size);
  return 1;
}

int record_mac_compute(RecordMac* mac, unsigned char* sequence, int type, int version,
                       const unsigned char* data, std::size_t length, unsigned char* out) {
  unsigned char header[kSequenceLength + 5];
  std::memcpy(header, sequence, kSequenceLength);
  std::size_t at = kSequenceLength;
  header[at++] = static_cast<unsigned char>(type);
  if (version >= 0) {
    header[at++] = static_cast<unsigned char>(version >> 8);
    header[at++] = static_cast<unsigned char>(version);
  }
  header[at++] = static_cast<unsigned char>(length >> 8);
  header[at++] = static_cast<unsigned char>(length);
  unsigned int size = 0;
  if (!HMAC_setup(&mac->keyed, nullptr, 0, nullptr, nullptr) || !HMAC_update_data(&mac->keyed, header, at) ||
      !HMAC_update_data(&mac->keyed, data, length) || !HMAC_finish(&mac->keyed, out, &size)) {
    return 0;
  }
  for (std::size_t i = kSequenceLength; i-- > 0;) {
    if (++sequence[i] != 0) break;
  }
  return 1;
}

int record_mac_compute_fixed_work(RecordMac* mac, unsigned char* sequence, int type, int version,
                                  const unsigned char* data, std::size_t length, std::size_t max_length,
                                  unsigned char* out) {
  if (!record_mac_compute(mac, sequence, type, version, data, length, out)) return 0;
  // The outer hash covers a digest, whatever the length: only the inner one needs evening.
  const std::size_t before = mac->keyed_length + header_length(version);
  const std::size_t extra =
      inner_blocks(mac->digest, before + max_length) - inner_blocks(mac->digest, before + length);
  return EVP_MD_scratch_blocks(mac->digest, extra);
}

}  // namespace kv::ssl
