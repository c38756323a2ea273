// The PEM half of telling what a directory file holds.
#pragma once

struct X509;
struct X509_CRL;

// The first certificate or revocation list of a PEM file; one of the two is set on success.
[[nodiscard]] bool rehash_read_pem(const char* path, X509** x, X509_CRL** crl);
