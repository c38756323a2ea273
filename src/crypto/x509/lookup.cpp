// Lookup methods in general: making and freeing them, their optional routines, and the
// store operations that add lookups for files, directories and the built-in defaults.
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/x509/store.h"

// Dispatches lookup operations through a method's table of function pointers, in which routines
// may be left out. Each wrapper settles what a missing method or routine means, so callers need
// not inspect the table. The store functions at the end attach a file lookup or a directory lookup
// to a store and then drive it through the control routine, with the path as text and the file
// type as number.
X509_STORE_LOOKUP* X509_STORE_LOOKUP_new(const X509_STORE_LOOKUP_METHOD* method) {
  auto* lookup = KV_ALLOC_RECORD(X509_STORE_LOOKUP);
  if (lookup == nullptr) return nullptr;
  *lookup = {.initialised = 0, .skip = 0, .method = method, .method_data = nullptr, .store = nullptr};
  // When new_item refuses, the record is released directly, so the method's free routine does not
  // run for an item that was never set up.
  if (method != nullptr && method->new_item != nullptr && method->new_item(lookup) == 0) {
    CRYPTO_free(lookup);
    return nullptr;
  }
  return lookup;
}

void X509_STORE_LOOKUP_free(X509_STORE_LOOKUP* lookup) {
  if (lookup == nullptr) return;
  if (lookup->method != nullptr && lookup->method->free != nullptr) lookup->method->free(lookup);
  CRYPTO_free(lookup);
}

// A lookup without a method fails, but a method without an init routine has nothing to prepare and
// succeeds. Shutdown follows the same rule.
int X509_STORE_LOOKUP_init(X509_STORE_LOOKUP* lookup) {
  if (lookup->method == nullptr) return 0;
  return lookup->method->init != nullptr ? lookup->method->init(lookup) : 1;
}

int X509_STORE_LOOKUP_shutdown(X509_STORE_LOOKUP* lookup) {
  if (lookup->method == nullptr) return 0;
  return lookup->method->shutdown != nullptr ? lookup->method->shutdown(lookup) : 1;
}

// Returns -1 without a method and 1 when the method has no control routine; otherwise the
// routine's own answer is passed on. Callers therefore compare with 1 rather than test for
// non-zero.
int X509_STORE_LOOKUP_ctrl(X509_STORE_LOOKUP* lookup, int command, const char* text, long number,
                           char** out) {
  if (lookup->method == nullptr) return -1;
  if (lookup->method->ctrl == nullptr) return 1;
  return lookup->method->ctrl(lookup, command, text, number, out);
}

int X509_STORE_LOOKUP_by_subject(X509_STORE_LOOKUP* lookup, int type, X509_NAME* name,
                                 X509_STORE_OBJECT* out) {
  // A lookup with skip set answers 0, the same as one that cannot search by subject.
  if (lookup->method == nullptr || lookup->method->get_by_subject == nullptr || lookup->skip != 0) return 0;
  return lookup->method->get_by_subject(lookup, type, name, out);
}

int X509_STORE_LOOKUP_load_file(X509_STORE_LOOKUP* lookup, const char* file, int type) {
  return X509_STORE_LOOKUP_ctrl(lookup, LOOKUP_FILE_LOAD, file, type, nullptr);
}

int X509_STORE_LOOKUP_add_dir(X509_STORE_LOOKUP* lookup, const char* dirs, int type) {
  return X509_STORE_LOOKUP_ctrl(lookup, LOOKUP_ADD_DIR, dirs, type, nullptr);
}

const char* X509_get_default_private_dir() { return "/usr/local/ssl/private"; }
const char* X509_get_default_cert_area() { return "/usr/local/ssl"; }
const char* X509_get_default_cert_dir() { return "/usr/local/ssl/certs"; }
const char* X509_get_default_cert_file() { return "/usr/local/ssl/cert.pem"; }
// The two env functions return the names of environment variables, not their values.
const char* X509_get_default_cert_dir_env() { return "SSL_CERT_DIR"; }
const char* X509_get_default_cert_file_env() { return "SSL_CERT_FILE"; }

// The file is handled first, and its failure returns before the directories are tried. If the
// directories fail afterwards, nothing done for the file is undone here.
int X509_STORE_load_locations(X509_STORE* store, const char* file, const char* dirs) {
  if (store == nullptr) return 0;
  if (file != nullptr) {
    X509_STORE_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_STORE_LOOKUP_file());
    if (lookup == nullptr || X509_STORE_LOOKUP_load_file(lookup, file, FILETYPE_PEM) != 1) return 0;
  }
  if (dirs != nullptr) {
    X509_STORE_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_STORE_LOOKUP_hash_dir());
    return lookup != nullptr && X509_STORE_LOOKUP_add_dir(lookup, dirs, FILETYPE_PEM) == 1 ? 1 : 0;
  }
  // Reached only without directories: 1 if a file was loaded, 0 if the caller named neither.
  return file != nullptr ? 1 : 0;
}

// Only a failure to add one of the two lookups returns 0; the results of loading the defaults are
// ignored.
int X509_STORE_set_default_paths(X509_STORE* store) {
  X509_STORE_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_STORE_LOOKUP_file());
  if (lookup == nullptr) return 0;
  (void)X509_STORE_LOOKUP_load_file(lookup, nullptr, FILETYPE_DEFAULT);
  lookup = X509_STORE_add_lookup(store, X509_STORE_LOOKUP_hash_dir());
  if (lookup == nullptr) return 0;
  (void)X509_STORE_LOOKUP_add_dir(lookup, nullptr, FILETYPE_DEFAULT);
  // Defaults that are not there are no failure of the caller's.
  ERR_clear_queue();
  return 1;
}
