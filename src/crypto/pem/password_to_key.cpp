// The key and IV of a cipher from a password: rounds of a digest over the previous round,
// the password and the salt, taken first for the key, then for the IV.
#include "crypto/pem/internal.h"

// Side channels: the digest cores used here are constant time; the loop runs a number of
// rounds fixed by the cipher's key and IV lengths, never by the password.
int EVP_password_to_key(const EVP_CIPHER* cipher, const EVP_MD* digest, const unsigned char* salt,
                        const unsigned char* password, int password_length, int count, unsigned char* key,
                        unsigned char* iv) {
  // 0 when the key cannot be made (a cipher whose key or IV is beyond the limits, or a
  // failing digest); callers compare the result with the cipher's key length.
  if (cipher == nullptr) return 0;
  int key_needed = cipher->key_length;
  int iv_needed = cipher->iv_length;
  if (key_needed < 0 || key_needed > PEM_MAX_KEY_LENGTH || iv_needed < 0 || iv_needed > EVP_MAX_IV_LENGTH ||
      digest == nullptr) {
    return 0;
  }
  const int result = key_needed;
  if (password == nullptr || password_length < 0) return result;
  unsigned char round[EVP_MAX_MD_SIZE];
  WipeOnExit wipe_round(round, sizeof round);
  unsigned int round_length = 0;
  EVP_MD_CTX context;
  EVP_MD_CTX_init(&context);
  bool first = true;
  bool good = true;
  while (good && (key_needed > 0 || iv_needed > 0)) {
    good = EVP_DigestInit_ex(&context, digest, nullptr) != 0 &&
           (first || EVP_DigestUpdate(&context, round, round_length) != 0) &&
           EVP_DigestUpdate(&context, password, static_cast<std::size_t>(password_length)) != 0 &&
           (salt == nullptr || EVP_DigestUpdate(&context, salt, 8) != 0) &&
           EVP_DigestFinal_ex(&context, round, &round_length) != 0;
    for (int i = 1; good && i < count; ++i) {
      good = EVP_DigestInit_ex(&context, digest, nullptr) != 0 &&
             EVP_DigestUpdate(&context, round, round_length) != 0 &&
             EVP_DigestFinal_ex(&context, round, &round_length) != 0;
    }
    first = false;
    unsigned int taken = 0;
    while (good && key_needed > 0 && taken < round_length) {
      if (key != nullptr) *key++ = round[taken];
      ++taken;
      --key_needed;
    }
    while (good && iv_needed > 0 && taken < round_length) {
      if (iv != nullptr) *iv++ = round[taken];
      ++taken;
      --iv_needed;
    }
    if (round_length == 0) good = false;
  }
  EVP_MD_CTX_cleanup(&context);
  return good ? result : 0;
}
