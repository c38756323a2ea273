// What the store's own files share: adding to the cache with lock 11 already held (the
// directory lookup loads every file of one name under it, so that a search never sees
// half of a name's certificates), and the loaders that use it.
#pragma once

#include "crypto/x509/store.h"

// Adds {type, data} to the cache (the cache takes a reference). With held, the caller
// holds lock 11 for writing. 1 added, 0 refused (duplicate, with the error queued, or out
// of memory).
[[nodiscard]] int store_add_object(X509_STORE* store, int type, void* data, bool held, int function);

// X509_load_cert_file and X509_load_crl_file, with the lock already held or not.
int store_load_file(X509_STORE_LOOKUP* lookup, const char* file, int type, int kind, bool held);

// The PEM half of store_load_file: certificates (with trust settings) or revocation lists
// read one after the other from the open channel and added. The count added, or 0.
int store_load_pem(X509_STORE_LOOKUP* lookup, BIO* channel, int kind, bool held, int function,
                   int add_function);
