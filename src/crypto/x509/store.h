// The trust store: the certificates and revocation lists verification may use as issuers
// and anchors, in an object cache kept sorted by name, filled on demand by lookup methods
// (a PEM or DER file, a directory of files named by subject-name hash). And the
// verification context, through which a chain is built against a store and checked.
#pragma once

#include "crypto/ex_data.h"
#include "crypto/x509/crl.h"
#include "crypto/x509/settings.h"
#include "crypto/x509/x509.h"

struct PTR_STACK;
struct X509_STORE;
struct X509_STORE_CTX;
struct X509_STORE_LOOKUP;

constexpr int LU_CERT = 1;
constexpr int LU_CRL = 2;

constexpr int LU_FAIL = 0;
constexpr int LU_RETRY = -1;

constexpr int FILETYPE_PEM = 1;
constexpr int FILETYPE_ASN1 = 2;
constexpr int FILETYPE_DEFAULT = 3;

constexpr int LOOKUP_FILE_LOAD = 1;
constexpr int LOOKUP_ADD_DIR = 2;

struct X509_STORE_OBJECT {
  int type;  // LU_CERT or LU_CRL
  union {
    void* ptr;
    X509* x509;
    X509_CRL* crl;
  } data;  // holds one reference
};

struct X509_STORE_LOOKUP_METHOD {
  const char* name;
  int (*new_item)(X509_STORE_LOOKUP* lookup);
  void (*free)(X509_STORE_LOOKUP* lookup);
  int (*init)(X509_STORE_LOOKUP* lookup);
  int (*shutdown)(X509_STORE_LOOKUP* lookup);
  int (*ctrl)(X509_STORE_LOOKUP* lookup, int command, const char* text, long number, char** out);
  int (*get_by_subject)(X509_STORE_LOOKUP* lookup, int type, X509_NAME* name, X509_STORE_OBJECT* out);
  int (*get_by_issuer_serial)(X509_STORE_LOOKUP* lookup, int type, X509_NAME* name, ASN1_INTEGER* serial,
                              X509_STORE_OBJECT* out);
  int (*get_by_fingerprint)(X509_STORE_LOOKUP* lookup, int type, const unsigned char* bytes, int length,
                            X509_STORE_OBJECT* out);
  int (*get_by_alias)(X509_STORE_LOOKUP* lookup, int type, const char* text, int length,
                      X509_STORE_OBJECT* out);
};

struct X509_STORE_LOOKUP {
  int initialised;
  int skip;
  const X509_STORE_LOOKUP_METHOD* method;
  void* method_data;
  X509_STORE* store;
};

// The routines a store may replace in every context made on it.
using X509_VERIFY_FN = int (*)(X509_STORE_CTX* context);
using X509_VERIFY_CB = int (*)(int ok, X509_STORE_CTX* context);
using X509_GET_ISSUER_FN = int (*)(X509** issuer, X509_STORE_CTX* context, X509* certificate);
using X509_CHECK_ISSUED_FN = int (*)(X509_STORE_CTX* context, X509* certificate, X509* candidate);
using X509_CHECK_REVOCATION_FN = int (*)(X509_STORE_CTX* context);
using X509_GET_CRL_FN = int (*)(X509_STORE_CTX* context, X509_CRL** crl, X509* certificate);
using X509_CHECK_CRL_FN = int (*)(X509_STORE_CTX* context, X509_CRL* crl);
using X509_CERT_CRL_FN = int (*)(X509_STORE_CTX* context, X509_CRL* crl, X509* certificate);
using X509_CHECK_POLICY_FN = int (*)(X509_STORE_CTX* context);
using X509_CLEANUP_FN = int (*)(X509_STORE_CTX* context);

struct X509_STORE {
  int cache_enabled;
  PTR_STACK* objects;  // of X509_STORE_OBJECT, sorted by type then name, under lock 11
  PTR_STACK* lookups;  // of X509_STORE_LOOKUP
  X509_VERIFY_SETTINGS* params;
  X509_VERIFY_FN verify;
  X509_VERIFY_CB verify_cb;
  X509_GET_ISSUER_FN get_issuer;
  X509_CHECK_ISSUED_FN check_issued;
  X509_CHECK_REVOCATION_FN check_revocation;
  X509_GET_CRL_FN get_crl;
  X509_CHECK_CRL_FN check_crl;
  X509_CERT_CRL_FN cert_crl;
  X509_CLEANUP_FN cleanup;
  EX_DATA_HOLDER ex_data;
  int references;
};

[[nodiscard]] X509_STORE* X509_STORE_new();
void X509_STORE_free(X509_STORE* store);
X509_STORE_LOOKUP* X509_STORE_add_lookup(X509_STORE* store, const X509_STORE_LOOKUP_METHOD* method);
[[nodiscard]] int X509_STORE_add_cert(X509_STORE* store, X509* certificate);
[[nodiscard]] int X509_STORE_add_crl(X509_STORE* store, X509_CRL* crl);
// 1 found (out holds one reference for the caller), 0 not found, -1 retry.
int X509_STORE_get_by_subject(X509_STORE_CTX* context, int type, X509_NAME* name, X509_STORE_OBJECT* out);
[[nodiscard]] int X509_STORE_load_locations(X509_STORE* store, const char* file, const char* dirs);
int X509_STORE_set_default_paths(X509_STORE* store);
// 1 found (*issuer holds a reference for the caller), 0 none, -1 error.
int X509_STORE_CTX_get1_issuer(X509** issuer, X509_STORE_CTX* context, X509* certificate);

// The cache. The stack is kept sorted by every insertion, so these only read it; callers
// that share the store hold lock 11 for reading around them.
int X509_STORE_OBJECT_idx_by_subject(PTR_STACK* objects, int type, const X509_NAME* name);
X509_STORE_OBJECT* X509_STORE_OBJECT_retrieve_by_subject(PTR_STACK* objects, int type, const X509_NAME* name);
X509_STORE_OBJECT* X509_STORE_OBJECT_retrieve_match(PTR_STACK* objects, X509_STORE_OBJECT* object);
void X509_STORE_OBJECT_up_ref(X509_STORE_OBJECT* object);
void X509_STORE_OBJECT_release(X509_STORE_OBJECT* object);

// Lookups
[[nodiscard]] X509_STORE_LOOKUP* X509_STORE_LOOKUP_new(const X509_STORE_LOOKUP_METHOD* method);
void X509_STORE_LOOKUP_free(X509_STORE_LOOKUP* lookup);
int X509_STORE_LOOKUP_init(X509_STORE_LOOKUP* lookup);
int X509_STORE_LOOKUP_shutdown(X509_STORE_LOOKUP* lookup);
int X509_STORE_LOOKUP_ctrl(X509_STORE_LOOKUP* lookup, int command, const char* text, long number, char** out);
int X509_STORE_LOOKUP_by_subject(X509_STORE_LOOKUP* lookup, int type, X509_NAME* name,
                                 X509_STORE_OBJECT* out);
int X509_STORE_LOOKUP_load_file(X509_STORE_LOOKUP* lookup, const char* file, int type);
int X509_STORE_LOOKUP_add_dir(X509_STORE_LOOKUP* lookup, const char* dirs, int type);
const X509_STORE_LOOKUP_METHOD* X509_STORE_LOOKUP_file();
const X509_STORE_LOOKUP_METHOD* X509_STORE_LOOKUP_hash_dir();

// Loading: the number of objects added (handed to the store, for the mixed file), 0 on
// failure.
int X509_load_cert_file(X509_STORE_LOOKUP* lookup, const char* file, int type);
int X509_load_crl_file(X509_STORE_LOOKUP* lookup, const char* file, int type);
int X509_load_cert_crl_file(X509_STORE_LOOKUP* lookup, const char* file, int type);

const char* X509_get_default_private_dir();
const char* X509_get_default_cert_area();
const char* X509_get_default_cert_dir();
const char* X509_get_default_cert_file();
const char* X509_get_default_cert_dir_env();
const char* X509_get_default_cert_file_env();

// ---------------------------------------------------------------------------------------
// Verification result codes

constexpr int VERIFY_OK = 0;
constexpr int VERIFY_ISSUER_NOT_FOUND = 2;
constexpr int VERIFY_CRL_NOT_FOUND = 3;
constexpr int VERIFY_ISSUER_KEY_UNREADABLE = 6;
constexpr int VERIFY_CERT_SIGNATURE_BAD = 7;
constexpr int VERIFY_CRL_SIGNATURE_BAD = 8;
constexpr int VERIFY_CERT_NOT_YET_VALID = 9;
constexpr int VERIFY_CERT_EXPIRED = 10;
constexpr int VERIFY_CRL_NOT_YET_VALID = 11;
constexpr int VERIFY_CRL_EXPIRED = 12;
constexpr int VERIFY_BAD_NOT_BEFORE = 13;
constexpr int VERIFY_BAD_NOT_AFTER = 14;
constexpr int VERIFY_BAD_LAST_UPDATE = 15;
constexpr int VERIFY_BAD_NEXT_UPDATE = 16;
// A verification that could not finish for want of memory.
constexpr int VERIFY_OUT_OF_MEMORY = 17;
constexpr int VERIFY_LEAF_SELF_SIGNED = 18;
constexpr int VERIFY_SELF_SIGNED_IN_CHAIN = 19;
constexpr int VERIFY_ISSUER_NOT_FOUND_LOCALLY = 20;
constexpr int VERIFY_LEAF_SIGNATURE_UNCHECKED = 21;
constexpr int VERIFY_CERT_REVOKED = 23;
constexpr int VERIFY_INVALID_CA = 24;
constexpr int VERIFY_PATH_TOO_LONG = 25;
constexpr int VERIFY_WRONG_PURPOSE = 26;
constexpr int VERIFY_NOT_TRUSTED = 27;
constexpr int VERIFY_REJECTED = 28;
constexpr int VERIFY_SUBJECT_ISSUER_MISMATCH = 29;
constexpr int VERIFY_KEY_ID_MISMATCH = 30;
constexpr int VERIFY_ISSUER_SERIAL_MISMATCH = 31;
constexpr int VERIFY_NO_CERT_SIGN_USAGE = 32;
constexpr int VERIFY_CRL_ISSUER_NOT_FOUND = 33;
constexpr int VERIFY_UNHANDLED_CRITICAL_EXT = 34;
constexpr int VERIFY_NO_CRL_SIGN_USAGE = 35;
constexpr int VERIFY_UNHANDLED_CRITICAL_CRL_EXT = 36;
constexpr int VERIFY_INVALID_NON_CA = 37;
constexpr int VERIFY_PROXY_PATH_TOO_LONG = 38;
constexpr int VERIFY_NO_DIGITAL_SIGNATURE_USAGE = 39;
constexpr int VERIFY_PROXY_NOT_ALLOWED = 40;
constexpr int VERIFY_INVALID_POLICY_EXT = 42;
constexpr int VERIFY_NO_EXPLICIT_POLICY = 43;
// A verification stopped by something other than a certificate: a callback that refused
// without naming a problem, or an issuer search that failed.
constexpr int VERIFY_APPLICATION_FAILURE = 50;

// A short English text for a result code, for diagnostics ("unknown result code" for
// one this library never produces).
const char* X509_verify_result_text(int code);

// ---------------------------------------------------------------------------------------
// The verification context

struct X509_POLICY_TREE;

struct X509_STORE_CTX {
  X509_STORE* store;
  int lookup_index;
  X509* target_cert;
  PTR_STACK* untrusted;  // of X509, not owned
  PTR_STACK* crls;       // of X509_CRL, not owned
  X509_VERIFY_SETTINGS* params;
  void* other_data;
  X509_VERIFY_FN verify;
  X509_VERIFY_CB verify_cb;
  X509_GET_ISSUER_FN get_issuer;
  X509_CHECK_ISSUED_FN check_issued;
  X509_CHECK_REVOCATION_FN check_revocation;
  X509_GET_CRL_FN get_crl;
  X509_CHECK_CRL_FN check_crl;
  X509_CERT_CRL_FN cert_crl;
  X509_CHECK_POLICY_FN check_policy;
  X509_CLEANUP_FN cleanup;
  int untrusted_count;
  PTR_STACK* chain;  // of X509, leaf first, each holding a reference
  X509_POLICY_TREE* policy_tree;
  int explicit_policy_required;
  int error_depth;
  int error;
  X509* current_cert;
  X509* current_issuer;
  X509_CRL* current_crl;
  EX_DATA_HOLDER ex_data;
};

[[nodiscard]] X509_STORE_CTX* X509_STORE_CTX_new();
void X509_STORE_CTX_free(X509_STORE_CTX* context);
[[nodiscard]] int X509_STORE_CTX_init(X509_STORE_CTX* context, X509_STORE* store, X509* certificate,
                                      PTR_STACK* untrusted);
void X509_STORE_CTX_cleanup(X509_STORE_CTX* context);
// 1 verified (possibly with problems a callback accepted: error holds the last one);
// anything else is a rejection: 0 failed, -1 no certificate or a failed issuer search.
// Whenever the answer is not 1, error holds a non-zero code.
int X509_verify_cert(X509_STORE_CTX* context);

int X509_STORE_CTX_get_error(const X509_STORE_CTX* context);
void X509_STORE_CTX_set_error(X509_STORE_CTX* context, int error);
int X509_STORE_CTX_get_error_depth(const X509_STORE_CTX* context);
X509* X509_STORE_CTX_get_current_cert(const X509_STORE_CTX* context);
PTR_STACK* X509_STORE_CTX_get_chain(const X509_STORE_CTX* context);
[[nodiscard]] PTR_STACK* X509_STORE_CTX_get1_chain(const X509_STORE_CTX* context);
void X509_STORE_CTX_set_cert(X509_STORE_CTX* context, X509* certificate);
void X509_STORE_CTX_set_untrusted(X509_STORE_CTX* context, PTR_STACK* untrusted);
void X509_STORE_CTX_set_verify_cb(X509_STORE_CTX* context, X509_VERIFY_CB callback);
X509_POLICY_TREE* X509_STORE_CTX_get_policy_tree(const X509_STORE_CTX* context);
void X509_STORE_CTX_set_params(X509_STORE_CTX* context, X509_VERIFY_SETTINGS* params);
void X509_STORE_CTX_set_flags(X509_STORE_CTX* context, unsigned long flags);
void X509_STORE_CTX_set_time(X509_STORE_CTX* context, unsigned long flags, ASN1_TIME_VALUE t);
[[nodiscard]] int X509_STORE_CTX_set_purpose(X509_STORE_CTX* context, int purpose);
[[nodiscard]] int X509_STORE_CTX_set_trust(X509_STORE_CTX* context, int trust);
[[nodiscard]] int X509_STORE_CTX_purpose_inherit(X509_STORE_CTX* context, int default_purpose, int purpose,
                                                 int trust);
[[nodiscard]] int X509_STORE_CTX_apply_named(X509_STORE_CTX* context, const char* name);
void X509_STORE_CTX_use_trusted_list(X509_STORE_CTX* context, PTR_STACK* trusted);
[[nodiscard]] int X509_STORE_CTX_get_ex_new_index(long argl, void* argp, CRYPTO_EX_NEW_FN new_fn,
                                                  CRYPTO_EX_DUP_FN dup_fn, CRYPTO_EX_FREE_FN free_fn);
[[nodiscard]] int X509_STORE_CTX_set_ex_data(X509_STORE_CTX* context, int index, void* value);
void* X509_STORE_CTX_get_ex_data(const X509_STORE_CTX* context, int index);

// Copies the parameters of the first key in the chain that has them into every key below
// it and into key (when given). 1 or 0.
int X509_get_pubkey_parameters(EVP_PKEY* key, PTR_STACK* chain);
