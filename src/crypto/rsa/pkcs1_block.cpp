// The PKCS #1 v1.5 block that types 1 and 2 and the SSL 2.0 form share,
// 00 BT PS 00 data: one way to write it and one constant-time way to read it.
#include <cstring>

#include "crypto/rsa/internal.h"

namespace kv::rsa {

int add_pkcs1_block(unsigned char* to, int tlen, const unsigned char* from, int flen, Pkcs1Kind kind,
                    int function) {
  if (flen < 0 || flen > tlen - 11) {
    KV_RSA_ERR(function, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return 0;
  }
  const int fill = tlen - 3 - flen;
  to[0] = 0x00;
  if (kind == Pkcs1Kind::kSignature) {
    to[1] = 0x01;
    std::memset(to + 2, 0xFF, static_cast<std::size_t>(fill));
  } else {
    to[1] = 0x02;
    // The SSL 2.0 form ends its random padding with eight 03 bytes.
    const int marker = kind == Pkcs1Kind::kSslv23 ? 8 : 0;
    if (random_nonzero(to + 2, fill - marker) == 0) return 0;
    std::memset(to + 2 + fill - marker, 0x03, static_cast<std::size_t>(marker));
  }
  to[2 + fill] = 0x00;
  if (flen > 0) std::memcpy(to + 3 + fill, from, static_cast<std::size_t>(flen));
  return 1;
}

// Nothing is branched on or indexed by the block's bytes.
// Side channels: leaks flen, num and, once the check is over, the reason and the data
// length (which the caller is told anyway).
int check_pkcs1_block(unsigned char* to, int tlen, const unsigned char* from, int flen, int num,
                      Pkcs1Kind kind, int function) {
  const bool signature = kind == Pkcs1Kind::kSignature;
  const int wrong_type = signature ? RSA_R_BLOCK_TYPE_IS_NOT_01 : RSA_R_BLOCK_TYPE_IS_NOT_02;
  if (num < 2) return finish_check(function, wrong_type, to, nullptr, 0, 0, 0);
  PaddedInput in;
  if (in.set(from, flen, num) == 0) return finish_check(function, ERR_R_MALLOC_FAILURE, to, nullptr, 0, 0, 0);
  const unsigned char* em = in.em();
  const Pkcs1Scan scan = scan_pkcs1(em, num);
  const unsigned length = static_cast<unsigned>(num) - scan.zero_index - 1;
  const Mask short_padding = ct::lt<Mask>(scan.zero_index - 2, 8);
  const Mask no_zero = ~scan.found_zero;
  const Mask none = 0;
  // Each kind's failures, in the order their reasons take precedence.
  const bool sslv23 = kind == Pkcs1Kind::kSslv23;
  const ReasonCase cases[] = {
      {in.too_long() | ~(byte_eq(em[0], 0) & byte_eq(em[1], signature ? 1 : 2)), wrong_type},
      {signature ? scan.non_ff : none, RSA_R_BAD_FIXED_HEADER_DECRYPT},
      {sslv23 ? no_zero | short_padding : no_zero, RSA_R_NULL_BEFORE_BLOCK_MISSING},
      {sslv23 ? none : short_padding, RSA_R_BAD_PAD_BYTE_COUNT},
      {sslv23 ? ct::ge<Mask>(scan.run_of_03, 8) : none, RSA_R_SSLV3_ROLLBACK_ATTACK},
      {ct::lt<Mask>(static_cast<unsigned>(tlen), length), RSA_R_DATA_TOO_LARGE},
  };
  return finish_check(function, first_reason(cases), to, in.em(), num, static_cast<int>(scan.zero_index) + 1,
                      static_cast<int>(length));
}

}  // namespace kv::rsa
