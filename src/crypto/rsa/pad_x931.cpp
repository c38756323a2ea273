// ANSI X9.31 padding of signatures: 6A data CC, or 6B BB...BB BA data CC.
#include <cstring>

#include "crypto/rsa/internal.h"

// Frames data for an X9.31 signature and strips that frame again. The add fills exactly tlen bytes
// and fails with -1, not 0, so its callers test for <= 0.
int RSA_padding_add_X931(unsigned char* to, int tlen, const unsigned char* from, int flen) {
  // Bytes left after header and trailer. For tlen 128 and flen 20, j is 106: 6B, 105 bytes of BB,
  // BA, the data, CC.
  const int j = tlen - flen - 2;
  if (flen < 0 || j < 0) {
    KV_RSA_ERR(RSA_F_RSA_PADDING_ADD_X931, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return -1;
  }
  unsigned char* p = to;
  if (j == 0) {
    *p++ = 0x6A;
  } else {
    *p++ = 0x6B;
    if (j > 1) {
      std::memset(p, 0xBB, static_cast<std::size_t>(j - 1));
      p += j - 1;
    }
    *p++ = 0xBA;
  }
  if (flen > 0) std::memcpy(p, from, static_cast<std::size_t>(flen));
  p[flen] = 0xCC;
  return 1;
}

// Only public signatures reach this check, so it reads them plainly.
int RSA_padding_check_X931(unsigned char* to, int tlen, const unsigned char* from, int flen, int num) {
  constexpr int kFunction = RSA_F_RSA_PADDING_CHECK_X931;
  // A valid header byte is not zero, so no leading zeros can have been dropped and the length must
  // equal num.
  if (flen != num || flen < 2 || (from[0] != 0x6A && from[0] != 0x6B)) {
    KV_RSA_ERR(kFunction, RSA_R_INVALID_HEADER);
    return -1;
  }
  int start = 1;
  if (from[0] == 0x6B) {
    int i = 1;
    while (i < flen - 1 && from[i] == 0xBB) ++i;
    if (i == 1 || i >= flen - 1 || from[i] != 0xBA) {
      KV_RSA_ERR(kFunction, RSA_R_INVALID_PADDING);
      return -1;
    }
    start = i + 1;
  }
  if (from[flen - 1] != 0xCC) {
    KV_RSA_ERR(kFunction, RSA_R_INVALID_TRAILER);
    return -1;
  }
  // Cannot be negative: BA lies before the trailer, so start is at most flen - 1, which gives
  // empty data.
  const int length = flen - 1 - start;
  if (length > tlen) {
    KV_RSA_ERR(kFunction, RSA_R_DATA_TOO_LARGE);
    return -1;
  }
  if (length > 0) std::memcpy(to, from + start, static_cast<std::size_t>(length));
  return length;
}
