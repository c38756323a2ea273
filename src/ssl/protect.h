// Record protection of SSL 3.0 and TLS 1.0: the keyed MAC state of one direction, and the
// sealing (MAC, padding, encryption) and opening (decryption, padding and MAC checks) of
// one record in place. The key contexts are made once when the keys change and serve every
// record until the next change: no allocation and no key schedule per record.
#pragma once

#include <cstddef>

#include "crypto/evp/cipher.h"
#include "crypto/hmac/hmac.h"

namespace kv::ssl {

constexpr std::size_t kSequenceLength = 8;

// The MAC key of one direction. SSL 3.0's MAC, hash(secret ‖ pad2 ‖ hash(secret ‖ pad1 ‖
// data)), has HMAC's two-pass shape, so both versions keep their two keyed states in an
// HMAC context: the inner state after the secret and the first pad (SSL 3.0) or the key
// XOR ipad (TLS), the outer likewise. A record's MAC then costs two state copies and the
// hashing of the record. digest null: no MAC.
struct RecordMac {
  const EVP_MD* digest;
  int size;
  // Bytes the inner keyed state has absorbed (the key block, or secret and pad): where the
  // record's bytes start within the hash's blocks.
  std::size_t keyed_length;
  HMAC_CONTEXT keyed;
};

void record_mac_init(RecordMac* mac);
// Keys the state for a digest and its MAC secret (digest size bytes). 1, or 0 when a digest
// call fails.
[[nodiscard]] int record_mac_setup(RecordMac* mac, bool tls, const EVP_MD* digest,
                                   const unsigned char* secret);
// Wipes the keyed states and the secret; the record is left as after record_mac_init.
void record_mac_clear(RecordMac* mac);
// The MAC of one record (SSL 3.0: sequence ‖ type ‖ length ‖ data; TLS: sequence ‖ type ‖
// version ‖ length ‖ data) into out (mac->size bytes), then the 8-byte big-endian sequence
// number counts up. version < 0 selects the SSL 3.0 header.
[[nodiscard]] int record_mac_compute(RecordMac* mac, unsigned char* sequence, int type, int version,
                                     const unsigned char* data, std::size_t length, unsigned char* out);
// record_mac_compute for a length at most max_length, followed by as many compression-
// function calls on a scratch state as make the hashing's block count that of max_length
// data bytes: for a fixed max_length the number of compressions is the same for every
// length. Side channels: the count does not follow length; the buffering inside the hash
// (copy sizes, the loop over the scratch blocks) still branches on it.
[[nodiscard]] int record_mac_compute_fixed_work(RecordMac* mac, unsigned char* sequence, int type,
                                                int version, const unsigned char* data, std::size_t length,
                                                std::size_t max_length, unsigned char* out);

// How one direction's records are protected. cipher null (or without a descriptor): the
// fragment travels as it is; mac->digest null: no MAC.
struct RecordProtection {
  EVP_CIPHER_CTX* cipher;
  RecordMac* mac;
  unsigned char* sequence;
  bool tls;
  int version;  // written into the TLS MAC header
  // TLS only: the padding bytes carry p rather than p - 1 (the old peers' quirk).
  bool padding_quirk;
};

// The most sealing adds to a fragment: a MAC of up to 64 bytes and up to 256 bytes of
// padding.
constexpr std::size_t kMaxSealOverhead = EVP_MAX_MD_SIZE + 256;

// Seals the length bytes at buffer in place: appends the MAC, pads to the cipher's block
// (SSL 3.0: zero bytes and the count; TLS: every byte the count), encrypts. buffer must
// have room for length + mac size + block size bytes. *sealed receives the new length.
// 1, or 0 when a cipher or digest call fails.
[[nodiscard]] int seal_record(const RecordProtection& p, int type, unsigned char* buffer, std::size_t length,
                              std::size_t* sealed);

enum class OpenResult {
  ok,
  // The length is zero or not a whole number of blocks: public, told apart ("block cipher
  // pad is wrong").
  bad_length,
  // Padding or MAC wrong: one result for both, so that neither can be told from the other.
  bad_record,
};

// Opens the length bytes at buffer in place: decrypts, checks the padding and the MAC and
// gives the plaintext's length in *plain. Side channels: the padding check, the position of
// the received MAC and its comparison use masks over the whole window the padding may take
// (256 bytes at most), so neither branches nor memory indexes depend on the padding value;
// the one branch is on the combined verdict. The MAC is computed over the length the
// padding leaves and then topped up with scratch compressions to the count of the longest
// data the record can hold, so the number of hash blocks follows only the public record
// length; what still follows the padding is how far the hash reads the data and its
// buffering (copy sizes, the split of the blocks between real and scratch, the loop over
// the scratch blocks), not the amount of compression work. *quirk_seen is set when
// quirk_allowed and this is the first record (sequence zero) of a TLS peer whose padding
// byte is even: from then on the padding is read as the quirk has it.
[[nodiscard]] OpenResult open_record(const RecordProtection& p, int type, unsigned char* buffer,
                                     std::size_t length, std::size_t* plain, bool quirk_allowed,
                                     bool* quirk_seen);

}  // namespace kv::ssl
