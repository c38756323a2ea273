// What the directory-naming tool needs to know of a file: whether it holds a certificate
// or a revocation list, the hash its name in a certificate directory is made from, and its
// fingerprint.
#pragma once

#include <cstddef>

struct RehashObject {
  bool is_crl;
  unsigned long hash;             // of the certificate's subject or the list's issuer
  unsigned char fingerprint[20];  // SHA-1 of the object's DER
};

// The certificate or revocation list of a file, given as its path and its octets: the
// octets as one DER object, else the first of them in the file read as PEM. False when
// there is none (errors stay on the queue).
[[nodiscard]] bool rehash_identify(const char* path, const unsigned char* bytes, std::size_t length,
                                   RehashObject* out);
