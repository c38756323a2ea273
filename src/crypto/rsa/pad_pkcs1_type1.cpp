// PKCS #1 v1.5 block type 1, the padding of signatures: 00 01 FF...FF 00 data, with at
// least eight FF bytes. The signature being checked is public, but the check is the same
// constant-time one as for encryption.
#include "crypto/rsa/internal.h"

int RSA_padding_add_PKCS1_type_1(unsigned char* to, int tlen, const unsigned char* from, int flen) {
  return kv::rsa::add_pkcs1_block(to, tlen, from, flen, kv::rsa::Pkcs1Kind::kSignature,
                                  RSA_F_RSA_PADDING_ADD_PKCS1_TYPE_1);
}

// Side channels: as check_pkcs1_block.
int RSA_padding_check_PKCS1_type_1(unsigned char* to, int tlen, const unsigned char* from, int flen,
                                   int num) {
  return kv::rsa::check_pkcs1_block(to, tlen, from, flen, num, kv::rsa::Pkcs1Kind::kSignature,
                                    RSA_F_RSA_PADDING_CHECK_PKCS1_TYPE_1);
}
