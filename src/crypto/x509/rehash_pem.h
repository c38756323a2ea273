// The PEM half of telling what a directory file holds.
#pragma once

#include <cstddef>

struct X509;
struct X509_CRL;

// The first certificate or revocation list of a PEM file; one of the two is set on success.
[[nodiscard]] bool rehash_read_pem(const unsigned char* bytes, std::size_t length, X509** x, X509_CRL** crl);
