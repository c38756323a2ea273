// The one-shot forms of the SHA-2 cores.
#include "crypto/crypto.h"
#include "crypto/sha/sha.h"

namespace {

// Shared without a lock: a caller that passes no output accepts that another thread may
// overwrite it.
unsigned char g_sha224_output[SHA224_DIGEST_LENGTH];
// One buffer per function, so a default-output SHA256 call leaves an earlier SHA224 result alone;
// a second SHA256 call replaces the first one's.
unsigned char g_sha256_output[SHA256_DIGEST_LENGTH];
unsigned char g_sha384_output[SHA384_DIGEST_LENGTH];
unsigned char g_sha512_output[SHA512_DIGEST_LENGTH];

// State cannot be deduced from the arguments, so callers name it; the three functions must all
// accept that type.
template <typename State, typename Init, typename Update, typename Final>
unsigned char* sha_oneshot(const void* data, std::size_t length, unsigned char* output, Init init,
                           Update update, Final final) {
  State state;
  init(&state);
  update(&state, data, length);
  final(output, &state);
  // The state still holds the chaining value, from which the digest was read.
  CRYPTO_wipe(&state, sizeof state);
  return output;
}

}  // namespace

unsigned char* SHA224(const void* data, std::size_t length, unsigned char* output) {
  // SHA-224 borrows the SHA-256 update and final. SHA224_Init records 28 as the output length, so
  // the final step stops after seven words and fits the smaller buffer.
  return sha_oneshot<SHA256_STATE>(data, length, output != nullptr ? output : g_sha224_output, SHA224_Init,
                                   SHA256_Update, SHA256_Final);
}

unsigned char* SHA256(const void* data, std::size_t length, unsigned char* output) {
  return sha_oneshot<SHA256_STATE>(data, length, output != nullptr ? output : g_sha256_output, SHA256_Init,
                                   SHA256_Update, SHA256_Final);
}

unsigned char* SHA384(const void* data, std::size_t length, unsigned char* output) {
  // Likewise, the 48 set by SHA384_Init limits SHA512_Final to six 64-bit words.
  return sha_oneshot<SHA512_STATE>(data, length, output != nullptr ? output : g_sha384_output, SHA384_Init,
                                   SHA512_Update, SHA512_Final);
}

unsigned char* SHA512(const void* data, std::size_t length, unsigned char* output) {
  return sha_oneshot<SHA512_STATE>(data, length, output != nullptr ? output : g_sha512_output, SHA512_Init,
                                   SHA512_Update, SHA512_Final);
}
