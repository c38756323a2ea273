// The SSL 2.0 form of block type 2, whose last eight padding bytes are 03 when the client
// could have spoken SSL 3.0: a server that can receives it as a sign of a version
// rollback (RFC 6101, E.2).
#include "crypto/rsa/internal.h"

int RSA_padding_add_SSLv23(unsigned char* to, int tlen, const unsigned char* from, int flen) {
  return kv::rsa::add_pkcs1_block(to, tlen, from, flen, kv::rsa::Pkcs1Kind::kSslv23,
                                  RSA_F_RSA_PADDING_ADD_SSLV23);
}

// Side channels: as check_pkcs1_block, and flen below 10 stops at once.
int RSA_padding_check_SSLv23(unsigned char* to, int tlen, const unsigned char* from, int flen, int num) {
  if (flen < 10) {
    KV_RSA_ERR(RSA_F_RSA_PADDING_CHECK_SSLV23, RSA_R_DATA_TOO_SMALL);
    return -1;
  }
  return kv::rsa::check_pkcs1_block(to, tlen, from, flen, num, kv::rsa::Pkcs1Kind::kSslv23,
                                    RSA_F_RSA_PADDING_CHECK_SSLV23);
}
