// The constant-time pieces of the padding checks.
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/rsa/internal.h"

namespace kv::rsa {

PaddedInput::~PaddedInput() {
  if (em_ == nullptr) return;
  CRYPTO_wipe(em_, static_cast<std::size_t>(num_));
  CRYPTO_free(em_);
}

int PaddedInput::set(const unsigned char* from, int flen, int num) {
  em_ = static_cast<unsigned char*>(KV_ALLOC(num));
  if (em_ == nullptr) return 0;
  num_ = num;
  // flen and num are lengths, not secrets: branching on them is fine.
  too_long_ = flen > num ? ~Mask{0} : 0;
  const int take = flen > num ? num : flen;
  std::memset(em_, 0, static_cast<std::size_t>(num - take));
  if (take > 0) std::memcpy(em_ + (num - take), from + (flen - take), static_cast<std::size_t>(take));
  return 1;
}

void move_to_front(unsigned char* em, int num, int start) {
  for (int shift = 1; shift < num; shift <<= 1) {
    const auto move = static_cast<unsigned char>(ct::nonzero<unsigned>(static_cast<unsigned>(start & shift)));
    for (int i = 0; i + shift < num; ++i) {
      em[i] = ct::select<unsigned char>(move, em[i + shift], em[i]);
    }
  }
}

// Side channels: leaks num only; every byte is read and folded into masks.
Pkcs1Scan scan_pkcs1(const unsigned char* em, int num) {
  Pkcs1Scan scan{.found_zero = 0, .zero_index = static_cast<unsigned>(num), .non_ff = 0, .run_of_03 = 0};
  unsigned run = 0;
  for (int i = 2; i < num; ++i) {
    const Mask zero = byte_eq(em[i], 0);
    const Mask first = zero & ~scan.found_zero;
    scan.zero_index = ct::select<Mask>(first, static_cast<unsigned>(i), scan.zero_index);
    scan.run_of_03 = ct::select<Mask>(first, run, scan.run_of_03);
    scan.non_ff |= ~scan.found_zero & ~zero & ~byte_eq(em[i], 0xFF);
    scan.found_zero |= zero;
    run = ct::select<Mask>(byte_eq(em[i], 3), run + 1, 0);
  }
  return scan;
}

// Side channels: branches on the reason and copies by the length, both public by now.
int finish_check(int function, int reason, unsigned char* to, unsigned char* em, int num, int start,
                 int length) {
  if (reason != 0) {
    KV_RSA_ERR(function, reason);
    return -1;
  }
  // The check has passed: start and length are now the caller's to know.
  move_to_front(em, num, start);
  if (length > 0) std::memcpy(to, em, static_cast<std::size_t>(length));
  return length;
}

}  // namespace kv::rsa
