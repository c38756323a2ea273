// The private operations of the built-in method: signing (private encrypt) and
// decryption. Both are blinded and constant-time whatever the key's flags say.
#include "crypto/rsa/builtin.h"
#include "crypto/rsa/internal.h"

namespace {

// The parts check and the shared start; 1, or 0 with the reason pushed.
int start_private(kv::rsa::OperationCall& call, const RSA* rsa, int function) {
  if (!kv::rsa::has_private_parts(rsa)) {
    KV_RSA_ERR(function, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  return call.ready(function);
}

// r = f^d mod n through the key's blinding, for f below n; 1, or 0 with the reason pushed.
// Side channels: the exponentiation sees only the blinded f; constant time but for the
// key's sizes.
int blinded_private(kv::rsa::OperationCall& call, RSA* rsa, int function) {
  if (BN_ucmp(call.f, rsa->n) >= 0) {
    KV_RSA_ERR(function, RSA_R_DATA_TOO_LARGE_FOR_MODULUS);
    return 0;
  }
  BN_CTX* ctx = call.pool.ctx;
  // The context of n first, so that making the blinding record can use it.
  BN_MONT_CONTEXT* mont = nullptr;
  if (kv::rsa::mont_for(&mont, &rsa->mont_n, RSA_FLAG_CACHE_PUBLIC, rsa, rsa->n, ctx, function) == 0)
    return 0;
  kv::rsa::Blinding blinding(rsa, ctx);
  if (blinding.blind(call.f) == 0) {
    if (!blinding.has_record()) KV_RSA_ERR(function, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  return kv::rsa::private_exponent(call.r, call.f, rsa, ctx, function) == 1 && blinding.unblind(call.r) == 1
             ? 1
             : 0;
}

}  // namespace

// Side channels: the padding is public; the private part is blinded_private's.
int kv::rsa::builtin_private_encrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa,
                                     int padding) {
  constexpr int kFunction = RSA_F_RSA_QUB_PRIVATE_ENCRYPT;
  OperationCall call(rsa);
  if (start_private(call, rsa, kFunction) == 0) return -1;
  unsigned char* block = call.buffer.get();
  int padded;
  switch (padding) {
    case RSA_PKCS1_PADDING:
      padded = RSA_padding_add_PKCS1_type_1(block, call.num, from, flen);
      break;
    case RSA_NO_PADDING:
      padded = RSA_padding_add_none(block, call.num, from, flen);
      break;
    case RSA_X931_PADDING:
      padded = RSA_padding_add_X931(block, call.num, from, flen);
      break;
    default:
      KV_RSA_ERR(kFunction, RSA_R_UNKNOWN_PADDING_TYPE);
      return -1;
  }
  if (padded <= 0 || BN_bin2bn(block, call.num, call.f) == nullptr) return -1;
  if (blinded_private(call, rsa, kFunction) == 0) return -1;
  // ANSI X9.31 sends the smaller of s and n - s.
  if (padding == RSA_X931_PADDING) {
    if (BN_sub(call.f, rsa->n, call.r) == 0) return -1;
    if (BN_cmp(call.r, call.f) > 0 && BN_copy(call.r, call.f) == nullptr) return -1;
  }
  write_fixed(call.r, to, call.num);
  return call.num;
}

// Side channels: blinded and constant time up to the check, whose result (and data
// length) is the caller's; the check itself is constant time.
int kv::rsa::builtin_private_decrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa,
                                     int padding) {
  constexpr int kFunction = RSA_F_RSA_QUB_PRIVATE_DECRYPT;
  OperationCall call(rsa);
  if (start_private(call, rsa, kFunction) == 0) return -1;
  if (flen > call.num) {
    KV_RSA_ERR(kFunction, RSA_R_DATA_GREATER_THAN_MOD_LEN);
    return -1;
  }
  if (BN_bin2bn(from, flen, call.f) == nullptr || blinded_private(call, rsa, kFunction) == 0) return -1;
  // The whole block goes to the check, leading zeros included, so that its length does
  // not tell how many there were.
  unsigned char* block = call.buffer.get();
  const int num = call.num;
  write_fixed(call.r, block, num);
  switch (padding) {
    case RSA_PKCS1_PADDING:
      return after_check(RSA_padding_check_PKCS1_type_2(to, num, block, num, num), kFunction);
    case RSA_SSLV23_PADDING:
      return after_check(RSA_padding_check_SSLv23(to, num, block, num, num), kFunction);
    case RSA_NO_PADDING:
      return after_check(RSA_padding_check_none(to, num, block, num, num), kFunction);
    case RSA_PKCS1_OAEP_PADDING:
      return after_check(RSA_padding_check_PKCS1_OAEP(to, num, block, num, num, nullptr, 0), kFunction);
    default:
      KV_RSA_ERR(kFunction, RSA_R_UNKNOWN_PADDING_TYPE);
      return -1;
  }
}
