// PKCS #1 v1.5 block type 2, the padding of encryption: 00 02 PS 00 data, PS at least
// eight random non-zero bytes.
#include <cstring>

#include "crypto/rand/rand.h"
#include "crypto/rsa/internal.h"

namespace {

// A pool that keeps answering zero is broken; give up rather than loop for ever.
constexpr int kMaxRedraws = 1000;

}  // namespace

int kv::rsa::random_nonzero(unsigned char* out, int length) {
  if (length <= 0) return 1;
  // The pool mixes in what the buffer held: hand it a cleared one.
  std::memset(out, 0, static_cast<std::size_t>(length));
  if (RAND_bytes(out, length) <= 0) return 0;
  for (int i = 0; i < length; ++i) {
    int redraws = 0;
    while (out[i] == 0) {
      if (++redraws > kMaxRedraws || RAND_bytes(out + i, 1) <= 0) return 0;
    }
  }
  return 1;
}

int RSA_padding_add_PKCS1_type_2(unsigned char* to, int tlen, const unsigned char* from, int flen) {
  return kv::rsa::add_pkcs1_block(to, tlen, from, flen, kv::rsa::Pkcs1Kind::kEncryption,
                                  RSA_F_RSA_PADDING_ADD_PKCS1_TYPE_2);
}

// Side channels: as check_pkcs1_block.
int RSA_padding_check_PKCS1_type_2(unsigned char* to, int tlen, const unsigned char* from, int flen,
                                   int num) {
  return kv::rsa::check_pkcs1_block(to, tlen, from, flen, num, kv::rsa::Pkcs1Kind::kEncryption,
                                    RSA_F_RSA_PADDING_CHECK_PKCS1_TYPE_2);
}
