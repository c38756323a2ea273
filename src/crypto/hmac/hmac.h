// HMAC (RFC 2104) over any digest of the digest layer.
#pragma once

#include <cstddef>

#include "crypto/evp/digest.h"

constexpr int HMAC_MAX_BLOCK = 128;

struct HMAC_CONTEXT {
  const EVP_MD* digest;
  EVP_MD_CTX running;  // the computation in progress
  EVP_MD_CTX inner;    // the state after the inner pad
  EVP_MD_CTX outer;    // the state after the outer pad
  unsigned int key_length;
  unsigned char key[HMAC_MAX_BLOCK];  // the key padded with zeros
};

// Zeroes the record, and with it the three contexts.
void HMAC_CONTEXT_init(HMAC_CONTEXT* hmac);
// A given descriptor or key (key_length bytes, 0 or more) replaces the stored one and
// recomputes the pads; with neither, the computation restarts with the same key. A key
// longer than the digest's block is replaced by its digest. No engine is ever configured, so
// a non-null engine fails as EVP_DigestInit_ex does.
[[nodiscard]] int HMAC_setup(HMAC_CONTEXT* hmac, const void* key, int key_length, const EVP_MD* type,
                             ENGINE* engine);
// With both key and descriptor the record is initialised first.
[[nodiscard]] int HMAC_setup_simple(HMAC_CONTEXT* hmac, const void* key, int key_length, const EVP_MD* type);
[[nodiscard]] int HMAC_update_data(HMAC_CONTEXT* hmac, const void* data, std::size_t length);
// Writes the digest's size in bytes; length (when not null) receives it.
[[nodiscard]] int HMAC_finish(HMAC_CONTEXT* hmac, unsigned char* output, unsigned int* length);
// Releases the contexts and zeroes the record, key included.
void HMAC_CONTEXT_clear(HMAC_CONTEXT* hmac);
// ORs the flags into the three contexts.
void HMAC_CONTEXT_set_flags(HMAC_CONTEXT* hmac, unsigned long flags);
// One computation on a context of its own. A null output selects a process-wide static
// buffer of EVP_MAX_MD_SIZE bytes (shared without a lock). Returns the output, or null
// on failure.
unsigned char* HMAC_oneshot(const EVP_MD* type, const void* key, int key_length, const void* data,
                            std::size_t data_length, unsigned char* output, unsigned int* length);
