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

// The first certificate or revocation list of the octets, DER or PEM. False when there is
// none (errors stay on the queue).
[[nodiscard]] bool rehash_identify(const unsigned char* bytes, std::size_t length, RehashObject* out);
