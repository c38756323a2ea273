// The TLS 1.0 pseudo-random function and what is derived from it.
#include <cstring>

#include "crypto/crypto.h"
#include "ssl/holders.h"
#include "ssl/keys.h"

namespace kv::ssl {
namespace {

// Stretches a secret, a label and the two hello randoms into as many bytes as the caller asks for.
// The derivations differ in the label, the order of the randoms and the secret, and they meet in
// tls1_prf, which runs p_hash_xor once with MD5 and once with SHA-1 over the same buffer. The
// handshake hashes are read through running_digest, which leaves the running contexts usable.
// Failure is reported as 0 throughout.
constexpr unsigned char kMasterLabel[] = {'m', 'a', 's', 't', 'e', 'r', ' ', 's', 'e', 'c', 'r', 'e', 't'};
constexpr unsigned char kKeyLabel[] = {'k', 'e', 'y', ' ', 'e', 'x', 'p', 'a', 'n', 's', 'i', 'o', 'n'};
constexpr unsigned char kClientKeyLabel[] = {'c', 'l', 'i', 'e', 'n', 't', ' ', 'w',
                                             'r', 'i', 't', 'e', ' ', 'k', 'e', 'y'};
constexpr unsigned char kServerKeyLabel[] = {'s', 'e', 'r', 'v', 'e', 'r', ' ', 'w',
                                             'r', 'i', 't', 'e', ' ', 'k', 'e', 'y'};
constexpr unsigned char kIvLabel[] = {'I', 'V', ' ', 'b', 'l', 'o', 'c', 'k'};

[[nodiscard]] int update_seed(HMAC_CONTEXT* hmac, std::initializer_list<Bytes> seed) {
  for (const Bytes part : seed) {
    if (!HMAC_update_data(hmac, part.data(), part.size())) return 0;
  }
  return 1;
}

// P_hash (RFC 2246, 5) XORed into out: A(1) = HMAC(seed), block i = HMAC(A(i) ‖ seed),
// A(i+1) = HMAC(A(i)). The keyed pads are computed once; each HMAC restarts from them.
[[nodiscard]] int p_hash_xor(const EVP_MD* digest, Bytes secret, std::initializer_list<Bytes> seed,
                             std::span<unsigned char> out) {
  HmacHolder hmac;
  unsigned char a[EVP_MAX_MD_SIZE];
  unsigned char block[EVP_MAX_MD_SIZE];
  // Both buffers hold output keyed by the secret, so they are wiped on every return path, early
  // failures included.
  WipeOnExit wipe_a(a, sizeof a);
  WipeOnExit wipe_block(block, sizeof block);
  unsigned int size = 0;
  if (!HMAC_setup_simple(hmac.get(), secret.data(), static_cast<int>(secret.size()), digest)) return 0;
  HMAC_CONTEXT_set_flags(hmac.get(), MD_CTX_ALLOW_NON_APPROVED);
  if (!update_seed(hmac.get(), seed) || !HMAC_finish(hmac.get(), a, &size)) return 0;
  std::size_t done = 0;
  while (done < out.size()) {
    unsigned int block_size = 0;
    if (!HMAC_setup(hmac.get(), nullptr, 0, nullptr, nullptr) || !HMAC_update_data(hmac.get(), a, size) ||
        !update_seed(hmac.get(), seed) || !HMAC_finish(hmac.get(), block, &block_size)) {
      return 0;
    }
    // The last block is cut to what is left: for 48 bytes, SHA-1 contributes 20, 20 and then 8.
    const std::size_t take = out.size() - done < block_size ? out.size() - done : block_size;
    for (std::size_t i = 0; i < take; ++i) out[done + i] ^= block[i];
    done += take;
    // The next A is computed only if another block is needed. It can overwrite its own input
    // because the update has already absorbed the old value.
    if (done < out.size() && (!HMAC_setup(hmac.get(), nullptr, 0, nullptr, nullptr) ||
                              !HMAC_update_data(hmac.get(), a, size) || !HMAC_finish(hmac.get(), a, &size))) {
      return 0;
    }
  }
  return 1;
}

}  // namespace

int tls1_prf(const EVP_MD* md5, const EVP_MD* sha1, Bytes secret, std::initializer_list<Bytes> seed,
             std::span<unsigned char> out) {
  // p_hash_xor only XORs into the buffer, so it must start at zero. This happens before the secret
  // and seed are read, so neither may overlap out.
  std::memset(out.data(), 0, out.size());
  // The halves share the middle byte when the length is odd: 5 bytes give half = 3, with the first
  // covering bytes 0 to 2 and the second 2 to 4. A 48-byte secret splits into 24 and 24.
  const std::size_t half = (secret.size() + 1) / 2;
  const Bytes first = secret.first(half);
  const Bytes second = secret.subspan(secret.size() / 2, half);
  if (p_hash_xor(md5, first, seed, out) && p_hash_xor(sha1, second, seed, out)) return 1;
  // A failure in the second pass would otherwise leave the bare MD5 stream in out.
  CRYPTO_wipe(out.data(), out.size());
  return 0;
}

int tls1_master_secret(const EVP_MD* md5, const EVP_MD* sha1, Bytes pre_master, Bytes client_random,
                       Bytes server_random, unsigned char* out) {
  return tls1_prf(md5, sha1, pre_master, {kMasterLabel, client_random, server_random},
                  {out, kMasterSecretLength});
}

// The server random comes first here, the reverse of the master secret's seed; swapping them
// yields keys the peer does not share.
int tls1_key_block(const EVP_MD* md5, const EVP_MD* sha1, Bytes master, Bytes client_random,
                   Bytes server_random, std::span<unsigned char> out) {
  return tls1_prf(md5, sha1, master, {kKeyLabel, server_random, client_random}, out);
}

int tls1_export_key(const EVP_MD* md5, const EVP_MD* sha1, bool client_side, Bytes secret_key,
                    Bytes client_random, Bytes server_random, std::span<unsigned char> key) {
  const Bytes label = client_side ? Bytes(kClientKeyLabel) : Bytes(kServerKeyLabel);
  return tls1_prf(md5, sha1, secret_key, {label, client_random, server_random}, key);
}

// The secret is empty, so these IVs depend only on the randoms, which travel in the clear.
int tls1_export_ivs(const EVP_MD* md5, const EVP_MD* sha1, Bytes client_random, Bytes server_random,
                    std::span<unsigned char> ivs) {
  return tls1_prf(md5, sha1, {}, {kIvLabel, client_random, server_random}, ivs);
}

// Finalizes a copy, so the caller can go on hashing later handshake messages into the running
// context. Returns the digest length, not 1.
int running_digest(const EVP_MD_CTX* running, unsigned char* out) {
  DigestHolder copy;
  unsigned int size = 0;
  if (!EVP_MD_CTX_copy_ex(copy.get(), running) || !EVP_DigestFinal_ex(copy.get(), out, &size)) return 0;
  return static_cast<int>(size);
}

int tls1_finished(const EVP_MD* md5, const EVP_MD* sha1, const EVP_MD_CTX* md5_running,
                  const EVP_MD_CTX* sha1_running, Bytes label, Bytes master, unsigned char* out) {
  unsigned char hashes[EVP_MAX_MD_SIZE * 2];
  WipeOnExit wipe(hashes, sizeof hashes);
  const int md5_size = running_digest(md5_running, hashes);
  if (md5_size == 0) return 0;
  // The SHA-1 digest goes directly behind the MD5 one, 16 + 20 = 36 bytes, and that joined value
  // follows the label in the seed.
  const int sha1_size = running_digest(sha1_running, hashes + md5_size);
  if (sha1_size == 0) return 0;
  return tls1_prf(md5, sha1, master, {label, Bytes(hashes, static_cast<std::size_t>(md5_size + sha1_size))},
                  {out, kTls1FinishedLength});
}

int tls1_cert_verify(const EVP_MD_CTX* running, unsigned char* out) { return running_digest(running, out); }

}  // namespace kv::ssl
