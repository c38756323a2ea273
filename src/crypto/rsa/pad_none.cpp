// No padding: the data fills the block exactly.
#include <cstring>

#include "crypto/rsa/internal.h"

int RSA_padding_add_none(unsigned char* to, int tlen, const unsigned char* from, int flen) {
  if (flen > tlen) {
    KV_RSA_ERR(RSA_F_RSA_PADDING_ADD_NONE, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return 0;
  }
  if (flen < tlen) {
    KV_RSA_ERR(RSA_F_RSA_PADDING_ADD_NONE, RSA_R_DATA_TOO_SMALL_FOR_KEY_SIZE);
    return 0;
  }
  if (flen > 0) std::memcpy(to, from, static_cast<std::size_t>(flen));
  return 1;
}

// Copies the value left-padded with zeros to tlen bytes; nothing in it is examined.
int RSA_padding_check_none(unsigned char* to, int tlen, const unsigned char* from, int flen, int /*num*/) {
  if (flen < 0 || flen > tlen) {
    KV_RSA_ERR(RSA_F_RSA_PADDING_CHECK_NONE, RSA_R_DATA_TOO_LARGE);
    return -1;
  }
  std::memset(to, 0, static_cast<std::size_t>(tlen - flen));
  if (flen > 0) std::memcpy(to + (tlen - flen), from, static_cast<std::size_t>(flen));
  return tlen;
}
