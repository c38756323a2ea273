// The start and end that the four operations share.
#include "crypto/rsa/internal.h"

namespace kv::rsa {

// Ends the frame that ready opened, and does nothing if ready never got that far. The values are
// wiped first, while the frame still holds them.
OperationCall::~OperationCall() {
  if (!framed_) return;
  if (f != nullptr) BN_wipe(f);
  if (r != nullptr) BN_wipe(r);
  BN_CTX_end(pool.ctx);
}

int OperationCall::ready(int function) {
  if (pool.ctx != nullptr && buffer.get() != nullptr) {
    BN_CTX_start(pool.ctx);
    // Set before the two gets, so that the destructor closes the frame even if one fails.
    framed_ = true;
    f = BN_CTX_get(pool.ctx);
    r = BN_CTX_get(pool.ctx);
    if (r != nullptr) return 1;
  }
  KV_RSA_ERR(function, ERR_R_MALLOC_FAILURE);
  return 0;
}

int after_check(int result, int function) {
  if (result < 0) KV_RSA_ERR(function, RSA_R_PADDING_CHECK_FAILED);
  return result;
}

}  // namespace kv::rsa
