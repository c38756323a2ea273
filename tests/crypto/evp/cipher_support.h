// Helpers shared by the cipher layer's tests: the error that a call left, and a context
// that cleans itself up.
#pragma once

#include <kestrav/err.h>

#include <vector>

#include "crypto/err/err.h"
#include "crypto/evp/cipher.h"
#include "support/errors.h"

using Bytes = std::vector<unsigned char>;

using testing_support::sole_error;

inline unsigned long evp_error(int function, int reason) {
  return ERR_MAKE_CODE(ERR_LIB_EVP, function, reason);
}

class CipherContext {
 public:
  CipherContext() { EVP_CIPHER_CTX_init(&ctx_); }
  ~CipherContext() { EVP_CIPHER_CTX_cleanup(&ctx_); }
  CipherContext(const CipherContext&) = delete;
  CipherContext& operator=(const CipherContext&) = delete;
  EVP_CIPHER_CTX* get() { return &ctx_; }

 private:
  EVP_CIPHER_CTX ctx_;
};

// One-shot encryption or decryption with the layer's defaults (PKCS padding on); empty
// with *ok false on failure.
inline Bytes run_cipher(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, const Bytes& in,
                        int encrypt, bool pad, bool* ok) {
  CipherContext c;
  Bytes out(in.size() + 32);
  int n = 0;
  int m = 0;
  *ok = EVP_CipherInit_ex(c.get(), cipher, nullptr, nullptr, nullptr, encrypt) == 1 &&
        EVP_CIPHER_CTX_set_key_length(c.get(), static_cast<int>(key.size())) == 1 &&
        EVP_CIPHER_CTX_set_padding(c.get(), pad ? 1 : 0) == 1 &&
        EVP_CipherInit_ex(c.get(), nullptr, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), -1) == 1 &&
        EVP_CipherUpdate(c.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
        EVP_CipherFinal_ex(c.get(), out.data() + n, &m) == 1;
  out.resize(*ok ? static_cast<std::size_t>(n + m) : 0);
  return out;
}
