// The public operations of the built-in method: encryption (for the pre-master secret)
// and decryption (for signature checks). Nothing here is secret, but the key is
// untrusted: the limits come first.
#include "crypto/rsa/builtin.h"
#include "crypto/rsa/internal.h"

namespace {

// r = f^e mod n with the method's exponentiation and the cached context of n.
int public_exponent(BIGNUM* r, const BIGNUM* f, RSA* rsa, BN_CTX* ctx, int function) {
  BN_MONT_CONTEXT* mont = nullptr;
  if (kv::rsa::mont_for(&mont, &rsa->mont_n, RSA_FLAG_CACHE_PUBLIC, rsa, rsa->n, ctx, function) == 0)
    return 0;
  return rsa->meth->bn_mod_exp(r, f, rsa->e, rsa->n, ctx, mont);
}

// f ^ e into r for a value below n; 1, or 0 with the reason pushed.
int below_n_to_e(kv::rsa::OperationCall& call, RSA* rsa, int function) {
  if (BN_ucmp(call.f, rsa->n) >= 0) {
    KV_RSA_ERR(function, RSA_R_DATA_TOO_LARGE_FOR_MODULUS);
    return 0;
  }
  return public_exponent(call.r, call.f, rsa, call.pool.ctx, function);
}

}  // namespace

int kv::rsa::builtin_public_encrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa,
                                    int padding) {
  constexpr int kFunction = RSA_F_RSA_QUB_PUBLIC_ENCRYPT;
  if (check_public_key(rsa, kFunction) == 0) return -1;
  OperationCall call(rsa);
  if (call.ready(kFunction) == 0) return -1;
  unsigned char* block = call.buffer.get();
  int padded;
  switch (padding) {
    case RSA_PKCS1_PADDING:
      padded = RSA_padding_add_PKCS1_type_2(block, call.num, from, flen);
      break;
    case RSA_SSLV23_PADDING:
      padded = RSA_padding_add_SSLv23(block, call.num, from, flen);
      break;
    case RSA_NO_PADDING:
      padded = RSA_padding_add_none(block, call.num, from, flen);
      break;
    case RSA_PKCS1_OAEP_PADDING:
      padded = RSA_padding_add_PKCS1_OAEP(block, call.num, from, flen, nullptr, 0);
      break;
    default:
      KV_RSA_ERR(kFunction, RSA_R_UNKNOWN_PADDING_TYPE);
      return -1;
  }
  if (padded <= 0 || BN_bin2bn(block, call.num, call.f) == nullptr) return -1;
  if (below_n_to_e(call, rsa, kFunction) != 1) return -1;
  write_fixed(call.r, to, call.num);
  return call.num;
}

int kv::rsa::builtin_public_decrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa,
                                    int padding) {
  constexpr int kFunction = RSA_F_RSA_QUB_PUBLIC_DECRYPT;
  if (check_public_key(rsa, kFunction) == 0) return -1;
  OperationCall call(rsa);
  if (call.ready(kFunction) == 0) return -1;
  if (flen > call.num) {
    KV_RSA_ERR(kFunction, RSA_R_DATA_GREATER_THAN_MOD_LEN);
    return -1;
  }
  if (BN_bin2bn(from, flen, call.f) == nullptr || below_n_to_e(call, rsa, kFunction) != 1) return -1;
  // An X9.31 signature is the smaller of s and n - s; the one whose low nibble is 12 is
  // the padded value.
  if (padding == RSA_X931_PADDING && BN_mod_word(call.r, 16) != 12 && BN_sub(call.r, rsa->n, call.r) == 0) {
    return -1;
  }
  unsigned char* block = call.buffer.get();
  const int length = BN_bn2bin(call.r, block);
  switch (padding) {
    case RSA_PKCS1_PADDING:
      return after_check(RSA_padding_check_PKCS1_type_1(to, call.num, block, length, call.num), kFunction);
    case RSA_NO_PADDING:
      return after_check(RSA_padding_check_none(to, call.num, block, length, call.num), kFunction);
    case RSA_X931_PADDING:
      return after_check(RSA_padding_check_X931(to, call.num, block, length, call.num), kFunction);
    default:
      KV_RSA_ERR(kFunction, RSA_R_UNKNOWN_PADDING_TYPE);
      return -1;
  }
}
