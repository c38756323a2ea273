// What the files of the PEM module share.
#pragma once

#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/pem/pem.h"

// Releases a block's octets, which may be a decrypted key, wiped first.
inline void pem_free_data(unsigned char* data, long length) {
  if (data == nullptr) return;
  if (length > 0) CRYPTO_wipe(data, static_cast<std::size_t>(length));
  CRYPTO_free(data);
}

// Runs body on a channel made around file, which stays open.
template <typename Body>
auto pem_on_file(std::FILE* file, int function, Body body) -> decltype(body(static_cast<BIO*>(nullptr))) {
  BIO* channel = file != nullptr ? BIO_file_from_stream(file, BIO_NOCLOSE) : nullptr;
  if (channel == nullptr) {
    KV_ERR(ERR_LIB_PEM, function, ERR_R_BUF_LIB);
    return {};
  }
  auto result = body(channel);
  BIO_free(channel);
  return result;
}

// Makes the password prompt read from in and write to out instead of the console; two
// nulls return it to the console. Set before concurrent use.
void pem_use_console_streams(std::FILE* in, std::FILE* out);
