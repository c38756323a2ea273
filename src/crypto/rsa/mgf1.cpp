// MGF1, the mask generation function of PKCS #1 v2.0 (RFC 8017, B.2.1).
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/evp/digest.h"
#include "crypto/rsa/internal.h"

// Builds the mask by hashing the seed followed by a four-byte big-endian counter (0, 1, 2 and so
// on) and laying the digests end to end until len bytes are filled. MGF1 is the same routine fixed
// to SHA-1. One digest context serves all rounds, and both success and failure reach its cleanup.
int PKCS1_MGF1(unsigned char* mask, long len, const unsigned char* seed, long seedlen, const EVP_MD* digest) {
  EVP_MD_CTX context;
  EVP_MD_CTX_init(&context);
  unsigned char block[EVP_MAX_MD_SIZE];
  WipeOnExit wipe_block(block, sizeof block);
  const long size = digest->digest_size;
  int ok = 1;
  for (long done = 0, counter = 0; ok == 1 && done < len; ++counter) {
    const unsigned char number[4] = {
        static_cast<unsigned char>(counter >> 24), static_cast<unsigned char>(counter >> 16),
        static_cast<unsigned char>(counter >> 8), static_cast<unsigned char>(counter)};
    if (EVP_DigestInit_ex(&context, digest, nullptr) == 0 ||
        EVP_DigestUpdate(&context, seed, static_cast<std::size_t>(seedlen)) == 0 ||
        EVP_DigestUpdate(&context, number, sizeof number) == 0) {
      ok = 0;
      break;
    }
    // The final call writes a whole digest, so a short last piece goes through block to keep
    // within mask. For len 50 and a 20-byte digest the rounds take 20, 20 and 10.
    const long take = len - done < size ? len - done : size;
    if (take == size) {
      ok = EVP_DigestFinal_ex(&context, mask + done, nullptr);
    } else {
      ok = EVP_DigestFinal_ex(&context, block, nullptr);
      if (ok == 1) std::memcpy(mask + done, block, static_cast<std::size_t>(take));
    }
    done += take;
  }
  EVP_MD_CTX_cleanup(&context);
  return ok == 1 ? 1 : 0;
}

int MGF1(unsigned char* mask, long len, const unsigned char* seed, long seedlen) {
  return PKCS1_MGF1(mask, len, seed, seedlen, EVP_sha1());
}
