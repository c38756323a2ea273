// Scope holders for the digest and HMAC contexts of the protocol engine: the state they
// hold has seen key material, so every way out of a scope wipes and releases it.
#pragma once

#include "crypto/evp/digest.h"
#include "crypto/hmac/hmac.h"

namespace kv::ssl {

class DigestHolder {
 public:
  DigestHolder() { EVP_MD_CTX_init(&context_); }
  ~DigestHolder() { EVP_MD_CTX_cleanup(&context_); }
  DigestHolder(const DigestHolder&) = delete;
  DigestHolder& operator=(const DigestHolder&) = delete;
  EVP_MD_CTX* get() { return &context_; }

 private:
  EVP_MD_CTX context_;
};

class HmacHolder {
 public:
  HmacHolder() { HMAC_CONTEXT_init(&context_); }
  ~HmacHolder() { HMAC_CONTEXT_clear(&context_); }
  HmacHolder(const HmacHolder&) = delete;
  HmacHolder& operator=(const HmacHolder&) = delete;
  HMAC_CONTEXT* get() { return &context_; }

 private:
  HMAC_CONTEXT context_;
};

}  // namespace kv::ssl
