// SSL 3.0 key derivation: the salted MD5-over-SHA-1 rounds of the master secret and the key
// block, the export keys, and the finished and certificate-verify digests.
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "ssl/holders.h"
#include "ssl/keys.h"

namespace kv::ssl {
namespace {

// Derives SSL 3.0 secrets and handshake digests from MD5 and SHA-1. The master secret and the key
// block are both built from salted_round, 16 bytes at a time, with a salt that changes by round.
// The finished and certificate-verify values both come from padded_digest, which finishes a copy
// of a running hash. The export functions use one plain MD5 instead. Failure is reported as 0, and
// callers must check it before using the output.
constexpr std::size_t kMd5Size = 16;
constexpr int kPadTotal = 48;

// One round: MD5(secret ‖ SHA-1(salt ‖ secret ‖ first ‖ second)), 16 bytes.
// Side channels: straight-line over the secret; the salt (round number) is public.
[[nodiscard]] int salted_round(const EVP_MD* md5, const EVP_MD* sha1, int round, Bytes secret, Bytes first,
                               Bytes second, unsigned char* out) {
  // Round 0 uses the salt A, round 1 BB and round 2 CCC. The array holds 16 bytes, so the round
  // must not exceed 15.
  unsigned char salt[16];
  std::memset(salt, 'A' + round, sizeof salt);
  unsigned char inner[EVP_MAX_MD_SIZE];
  WipeOnExit wipe(inner, sizeof inner);
  unsigned int size = 0;
  DigestHolder sha;
  DigestHolder md;
  EVP_MD_CTX_set_flags(md.get(), MD_CTX_ALLOW_NON_APPROVED);
  // The chain stops at the first call that fails; out is written only by the last one.
  return EVP_DigestInit_ex(sha.get(), sha1, nullptr) &&
         EVP_DigestUpdate(sha.get(), salt, static_cast<std::size_t>(round + 1)) &&
         EVP_DigestUpdate(sha.get(), secret.data(), secret.size()) &&
         EVP_DigestUpdate(sha.get(), first.data(), first.size()) &&
         EVP_DigestUpdate(sha.get(), second.data(), second.size()) &&
         EVP_DigestFinal_ex(sha.get(), inner, &size) && EVP_DigestInit_ex(md.get(), md5, nullptr) &&
         EVP_DigestUpdate(md.get(), secret.data(), secret.size()) &&
         EVP_DigestUpdate(md.get(), inner, size) && EVP_DigestFinal_ex(md.get(), out, &size);
}

// hash(master ‖ pad2 ‖ hash(messages ‖ label ‖ master ‖ pad1)) over a copy of the running hash.
[[nodiscard]] int padded_digest(const EVP_MD_CTX* running, Bytes label, Bytes master, unsigned char* out) {
  const EVP_MD* digest = running->digest;
  // A context that never got a digest ends here, before its size is read and used as a divisor.
  if (digest == nullptr) return 0;
  const int size = digest->digest_size;
  // Whole multiples of the digest size that fit in 48: for MD5 3 × 16 = 48 bytes, for SHA-1 2 × 20
  // = 40.
  const auto pad_length = static_cast<std::size_t>((kPadTotal / size) * size);
  unsigned char pad[kPadTotal];
  unsigned char inner[EVP_MAX_MD_SIZE];
  WipeOnExit wipe(inner, sizeof inner);
  unsigned int length = 0;
  DigestHolder context;
  std::memset(pad, 0x36, sizeof pad);
  // Finishing a copy leaves the running hash able to take later messages.
  if (!EVP_MD_CTX_copy_ex(context.get(), running) ||
      !EVP_DigestUpdate(context.get(), label.data(), label.size()) ||
      !EVP_DigestUpdate(context.get(), master.data(), master.size()) ||
      !EVP_DigestUpdate(context.get(), pad, pad_length) ||
      !EVP_DigestFinal_ex(context.get(), inner, &length)) {
    return 0;
  }
  std::memset(pad, 0x5c, sizeof pad);
  if (!EVP_DigestInit_ex(context.get(), digest, nullptr) ||
      !EVP_DigestUpdate(context.get(), master.data(), master.size()) ||
      !EVP_DigestUpdate(context.get(), pad, pad_length) || !EVP_DigestUpdate(context.get(), inner, length) ||
      !EVP_DigestFinal_ex(context.get(), out, &length)) {
    return 0;
  }
  return static_cast<int>(length);
}

}  // namespace

int ssl3_master_secret(const EVP_MD* md5, const EVP_MD* sha1, Bytes pre_master, Bytes client_random,
                       Bytes server_random, unsigned char* out) {
  // Three rounds write 48 bytes, at offsets 0, 16 and 32 of out.
  for (int round = 0; round < 3; ++round) {
    if (!salted_round(md5, sha1, round, pre_master, client_random, server_random, out + round * kMd5Size)) {
      // Rounds that succeeded earlier have already left secret bytes in out.
      CRYPTO_wipe(out, kMasterSecretLength);
      return 0;
    }
  }
  return 1;
}

// The randoms go in server first, the reverse of ssl3_master_secret; swapping them would give
// different keys.
int ssl3_key_block(Bytes master, Bytes client_random, Bytes server_random, std::span<unsigned char> out) {
  // Each 16 bytes of output cost one round, and the salt array in salted_round serves at most 16
  // rounds, or 256 bytes.
  if (out.size() > kSsl3MaxKeyBlock) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL3_GENERATE_KEY_BLOCK, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  unsigned char block[kMd5Size];
  WipeOnExit wipe(block, sizeof block);
  for (std::size_t done = 0, round = 0; done < out.size(); done += kMd5Size, ++round) {
    if (!salted_round(EVP_md5(), EVP_sha1(), static_cast<int>(round), master, server_random, client_random,
                      block)) {
      CRYPTO_wipe(out.data(), out.size());
      return 0;
    }
    // The last round may be cut short: 40 bytes of output take 16, 16 and then 8.
    const std::size_t take = out.size() - done < kMd5Size ? out.size() - done : kMd5Size;
    std::memcpy(out.data() + done, block, take);
  }
  return 1;
}

int ssl3_export_key(Bytes secret_key, Bytes first, Bytes second, std::span<unsigned char> key) {
  unsigned char digest[kMd5Size];
  WipeOnExit wipe(digest, sizeof digest);
  unsigned int size = 0;
  DigestHolder md;
  // One MD5 yields 16 bytes, so a longer key is refused, while a shorter one gets the leading
  // bytes.
  if (key.size() > kMd5Size || !EVP_DigestInit_ex(md.get(), EVP_md5(), nullptr) ||
      !EVP_DigestUpdate(md.get(), secret_key.data(), secret_key.size()) ||
      !EVP_DigestUpdate(md.get(), first.data(), first.size()) ||
      !EVP_DigestUpdate(md.get(), second.data(), second.size()) ||
      !EVP_DigestFinal_ex(md.get(), digest, &size)) {
    return 0;
  }
  std::memcpy(key.data(), digest, key.size());
  return 1;
}

int ssl3_export_iv(Bytes first, Bytes second, std::span<unsigned char> iv) {
  // With an empty secret the result depends only on the two values passed in.
  return ssl3_export_key({}, first, second, iv);
}

int ssl3_finished(const EVP_MD_CTX* md5_running, const EVP_MD_CTX* sha1_running, Bytes label, Bytes master,
                  unsigned char* out) {
  // The second digest follows the first directly: 16 bytes of MD5 and 20 of SHA-1 need 36 bytes in
  // out. The result is 1 or 0, not that length.
  const int md5_size = padded_digest(md5_running, label, master, out);
  return md5_size != 0 && padded_digest(sha1_running, label, master, out + md5_size) != 0;
}

// Unlike ssl3_finished, returns the digest's length on success.
int ssl3_cert_verify(const EVP_MD_CTX* running, Bytes master, unsigned char* out) {
  return padded_digest(running, {}, master, out);
}

}  // namespace kv::ssl
