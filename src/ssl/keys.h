// Key derivation of SSL 3.0 and TLS 1.0: master secrets, key blocks, export keys, finished
// values and certificate-verify digests, as pure functions over bytes. The connection's
// record-protection methods call them with the randoms and secrets they hold.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>

#include "crypto/evp/digest.h"

namespace kv::ssl {

using Bytes = std::span<const unsigned char>;

constexpr std::size_t kMasterSecretLength = 48;
constexpr std::size_t kRandomLength = 32;
constexpr std::size_t kSsl3FinishedLength = 36;
constexpr std::size_t kTls1FinishedLength = 12;
// 16 rounds of 16 bytes: the most the SSL 3.0 key block can give.
constexpr std::size_t kSsl3MaxKeyBlock = 256;

// TLS 1.0 PRF (RFC 2246, 5): P_MD5 over the first half of the secret XOR P_SHA1 over the
// second; an odd-length secret shares its middle byte. The seed is the concatenation of
// the parts. md5 and sha1 are the digests to use (the context's). Writes out.size() bytes;
// 1, or 0 when a digest fails (its error is on the queue).
// Side channels: branches on lengths only, never on the secret's bytes.
[[nodiscard]] int tls1_prf(const EVP_MD* md5, const EVP_MD* sha1, Bytes secret,
                           std::initializer_list<Bytes> seed, std::span<unsigned char> out);

// The 48-byte master secret from the pre-master secret.
[[nodiscard]] int ssl3_master_secret(const EVP_MD* md5, const EVP_MD* sha1, Bytes pre_master,
                                     Bytes client_random, Bytes server_random, unsigned char* out);
[[nodiscard]] int tls1_master_secret(const EVP_MD* md5, const EVP_MD* sha1, Bytes pre_master,
                                     Bytes client_random, Bytes server_random, unsigned char* out);

// The key block of out.size() bytes. SSL 3.0 uses the built-in MD5 and SHA-1 and fails
// with "internal error" (SSL3_GENERATE_KEY_BLOCK) above 256 bytes.
[[nodiscard]] int ssl3_key_block(Bytes master, Bytes client_random, Bytes server_random,
                                 std::span<unsigned char> out);
[[nodiscard]] int tls1_key_block(const EVP_MD* md5, const EVP_MD* sha1, Bytes master, Bytes client_random,
                                 Bytes server_random, std::span<unsigned char> out);

// Export keys. `first` and `second` are the randoms in the order of the side being keyed:
// client then server for the client's write keys, server then client for the server's.
// SSL 3.0: key = MD5(secret key ‖ first ‖ second) cut to key.size() (at most 16);
// IV = MD5(first ‖ second) cut to iv.size() (at most 16).
[[nodiscard]] int ssl3_export_key(Bytes secret_key, Bytes first, Bytes second, std::span<unsigned char> key);
[[nodiscard]] int ssl3_export_iv(Bytes first, Bytes second, std::span<unsigned char> iv);
// TLS 1.0: key = PRF(secret key, "client write key" or "server write key" ‖ client random
// ‖ server random); both IVs = PRF("", "IV block" ‖ client random ‖ server random), the
// client's first. ivs holds 2 × the IV length.
[[nodiscard]] int tls1_export_key(const EVP_MD* md5, const EVP_MD* sha1, bool client_side, Bytes secret_key,
                                  Bytes client_random, Bytes server_random, std::span<unsigned char> key);
[[nodiscard]] int tls1_export_ivs(const EVP_MD* md5, const EVP_MD* sha1, Bytes client_random,
                                  Bytes server_random, std::span<unsigned char> ivs);

// Finished values from the running hashes, which are copied and stay usable.
// SSL 3.0: for MD5 then SHA-1, hash(master ‖ pad2 ‖ hash(messages ‖ label ‖ master ‖ pad1));
// 36 bytes. An empty label gives the certificate-verify digests.
[[nodiscard]] int ssl3_finished(const EVP_MD_CTX* md5_running, const EVP_MD_CTX* sha1_running, Bytes label,
                                Bytes master, unsigned char* out);
// SSL 3.0 certificate-verify digest of one running hash: the same construction, no label.
// Writes the digest's size; returns it, or 0.
[[nodiscard]] int ssl3_cert_verify(const EVP_MD_CTX* running, Bytes master, unsigned char* out);
// TLS 1.0: PRF(master, label ‖ MD5(messages) ‖ SHA-1(messages)), 12 bytes.
[[nodiscard]] int tls1_finished(const EVP_MD* md5, const EVP_MD* sha1, const EVP_MD_CTX* md5_running,
                                const EVP_MD_CTX* sha1_running, Bytes label, Bytes master,
                                unsigned char* out);
// TLS 1.0 certificate-verify digest: the running hash's value. Returns its size, or 0.
[[nodiscard]] int tls1_cert_verify(const EVP_MD_CTX* running, unsigned char* out);

// The sizes a suite's keys take in the key block. secret_key_length is the cipher's key
// length, or for export suites the export key length (5 for 40-bit suites, else 8 for DES,
// else 7).
struct KeyShape {
  std::size_t mac_size;
  std::size_t key_length;
  std::size_t iv_length;
  std::size_t secret_key_length;
  bool exported;
};

// The keys of one direction, wiped when the holder goes.
struct DirectionKeys {
  static constexpr std::size_t kMaxKey = 32;
  static constexpr std::size_t kMaxIv = 16;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned char key[kMaxKey];
  unsigned char iv[kMaxIv];
  DirectionKeys() = default;
  ~DirectionKeys();
  DirectionKeys(const DirectionKeys&) = delete;
  DirectionKeys& operator=(const DirectionKeys&) = delete;
};

// The MAC secret, key and IV of one side from the key block: the client's write keys (the
// server's read keys) when client_side, else the server's. Export keys are expanded for the
// protocol (tls: the PRF with md5 and sha1; else SSL 3.0's MD5). Fails with "internal
// error" (function `function`) when the block is shorter than 2 × (m + j + k) or a size
// exceeds the holder.
[[nodiscard]] int split_key_block(bool tls, const EVP_MD* md5, const EVP_MD* sha1, const KeyShape& shape,
                                  Bytes block, Bytes client_random, Bytes server_random, bool client_side,
                                  int function, DirectionKeys* out);

// The value of a running hash, taken from a copy. Returns the digest size, or 0.
[[nodiscard]] int running_digest(const EVP_MD_CTX* running, unsigned char* out);

}  // namespace kv::ssl
