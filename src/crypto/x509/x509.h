// Certificates, their signed bodies, names and extensions, as items of the template codec,
// with the operations the rest of the library relies on: the one-line text of a name, its
// hash and comparison, the certificate's digest and reference counting.
#pragma once

#include <kestrav/x509.h>

#include <cstdio>

#include "crypto/asn1/algor.h"
#include "crypto/asn1/item.h"
#include "crypto/ex_data.h"

struct BIO;
struct BUF_MEM;
struct PTR_STACK;
struct EVP_MD;
struct AUTHORITY_KEYID;

// ---------------------------------------------------------------------------------------
// Names

struct X509_NAME_ENTRY {
  ASN1_OBJECT* object;
  ASN1_STRING* value;
  int set;  // the index of the relative distinguished name the entry belongs to
};

struct X509_NAME {
  PTR_STACK* entries;  // of X509_NAME_ENTRY, flattened in wire order
  int modified;        // bytes is stale
  BUF_MEM* bytes;      // the DER of the whole name
};

extern const ASN1_ITEM X509_NAME_ENTRY_ITEM;
extern const ASN1_ITEM X509_NAME_ENTRIES_ITEM;   // one RDN: SET OF X509_NAME_ENTRY
extern const ASN1_ITEM X509_NAME_INTERNAL_ITEM;  // the wire form: SEQUENCE OF RDN
extern const ASN1_ITEM X509_NAME_ITEM;

KV_ASN1_DECLARE_FUNCTIONS(X509_NAME_ENTRY, X509_NAME_ENTRY);
KV_ASN1_DECLARE_FUNCTIONS(X509_NAME, X509_NAME);

// The MD5 of the name's DER, its first four octets read little-endian.
unsigned long X509_NAME_hash(X509_NAME* name);
// 0 when the names are equal.
int X509_NAME_cmp(const X509_NAME* a, const X509_NAME* b);
[[nodiscard]] X509_NAME* X509_NAME_dup(X509_NAME* name);
// Replaces *slot with a copy of name unless it is that name already.
[[nodiscard]] int X509_NAME_set(X509_NAME** slot, X509_NAME* name);
int X509_NAME_entry_count(const X509_NAME* name);
X509_NAME_ENTRY* X509_NAME_get_entry(const X509_NAME* name, int index);

// ---------------------------------------------------------------------------------------
// Extensions: (object, critical flag, DER of the value)

struct X509_EXTENSION {
  ASN1_OBJECT* object;
  ASN1_BOOLEAN critical;  // -1 absent, so that an absent flag is not written
  ASN1_OCTET_STRING* value;
};

extern const ASN1_ITEM X509_EXTENSION_ITEM;
extern const ASN1_ITEM X509_EXTENSIONS_ITEM;  // SEQUENCE OF X509_EXTENSION

KV_ASN1_DECLARE_FUNCTIONS(X509_EXTENSION, X509_EXTENSION);

// The list helpers, on a stack of X509_EXTENSION (null counts as empty).
int X509v3_get_ext_count(const PTR_STACK* list);
// The position of the next extension after last_position with that NID, object or
// critical answer; -1 when there is none, -2 (by NID) for an unknown NID.
int X509v3_get_ext_by_NID(const PTR_STACK* list, int nid, int last_position);
int X509v3_get_ext_by_OBJ(const PTR_STACK* list, const ASN1_OBJECT* object, int last_position);
int X509v3_get_ext_by_critical(const PTR_STACK* list, int critical, int last_position);
X509_EXTENSION* X509v3_get_ext(const PTR_STACK* list, int position);
X509_EXTENSION* X509v3_delete_ext(PTR_STACK* list, int position);
// Adds a copy at position (negative or past the end: appended), making the list when
// *list is null. The list, or null.
PTR_STACK* X509v3_add_ext(PTR_STACK** list, X509_EXTENSION* extension, int position);
[[nodiscard]] X509_EXTENSION* X509_EXTENSION_create_by_NID(X509_EXTENSION** extension, int nid, int critical,
                                                           const ASN1_OCTET_STRING* value);
[[nodiscard]] X509_EXTENSION* X509_EXTENSION_create_by_OBJ(X509_EXTENSION** extension,
                                                           const ASN1_OBJECT* object, int critical,
                                                           const ASN1_OCTET_STRING* value);
[[nodiscard]] int X509_EXTENSION_set_object(X509_EXTENSION* extension, const ASN1_OBJECT* object);
int X509_EXTENSION_set_critical(X509_EXTENSION* extension, int critical);
[[nodiscard]] int X509_EXTENSION_set_data(X509_EXTENSION* extension, const ASN1_OCTET_STRING* value);
ASN1_OBJECT* X509_EXTENSION_get_object(X509_EXTENSION* extension);
ASN1_OCTET_STRING* X509_EXTENSION_get_data(X509_EXTENSION* extension);
// 1 only when the flag is present and true.
int X509_EXTENSION_get_critical(const X509_EXTENSION* extension);

// ---------------------------------------------------------------------------------------
// Certificates

struct X509_VAL {
  ASN1_TIME* notBefore;
  ASN1_TIME* notAfter;
};

struct EVP_PKEY;

// The subject's key as the certificate carries it, and the key container made from it
// (not encoded; filled once, on first use).
struct X509_PUBKEY {
  X509_ALGOR* algor;
  ASN1_BIT_STRING* public_key;
  EVP_PKEY* pkey;
};

extern const ASN1_ITEM X509_PUBKEY_ITEM;
KV_ASN1_DECLARE_FUNCTIONS(X509_PUBKEY, X509_PUBKEY);

// The field's key with one reference for the caller, or null. Made on the first call and
// kept in the field.
[[nodiscard]] EVP_PKEY* X509_PUBKEY_get(X509_PUBKEY* field);
// Replaces *slot with a new field describing key. 1 or 0.
[[nodiscard]] int X509_PUBKEY_set(X509_PUBKEY** slot, EVP_PKEY* key);
// The key's own octets (RSA: RSAPublicKey), read into *key (made when null) or written.
EVP_PKEY* d2i_PublicKey(int type, EVP_PKEY** key, const unsigned char** cursor, long length);
int i2d_PublicKey(EVP_PKEY* key, unsigned char** cursor);

// The signed body (RFC 3280's TBSCertificate). It keeps the encoding it was received in,
// so that its signature is checked over exactly the octets the issuer signed.
struct X509_CINF {
  ASN1_INTEGER* version;  // absent means version 1
  ASN1_INTEGER* serialNumber;
  X509_ALGOR* signature;
  X509_NAME* issuer;
  X509_VAL* validity;
  X509_NAME* subject;
  X509_PUBKEY* key;
  ASN1_BIT_STRING* issuerUID;
  ASN1_BIT_STRING* subjectUID;
  PTR_STACK* extensions;  // of X509_EXTENSION
  ASN1_ENCODING encoding;
};

// Trust settings that may follow a certificate in the trusted-certificate form.
struct X509_CERT_AUX {
  PTR_STACK* trust;   // of ASN1_OBJECT
  PTR_STACK* reject;  // of ASN1_OBJECT
  ASN1_UTF8STRING* alias;
  ASN1_OCTET_STRING* keyid;
  PTR_STACK* other;  // of X509_ALGOR
};

struct X509_POLICY_CACHE;

struct X509 {
  X509_CINF* cert_info;
  X509_ALGOR* sig_alg;
  ASN1_BIT_STRING* signature;
  int references;
  int signature_checked;
  char* subject_line;  // the one-line subject, made after each decode
  EX_DATA_HOLDER ex_data;
  // The extension cache, filled once (EXT_FLAG_CACHED) under lock 3.
  int ext_flags;
  long path_length;
  long proxy_path_length;
  unsigned long key_usage;
  unsigned long ext_key_usage;
  unsigned long ns_cert_type;
  ASN1_OCTET_STRING* subject_key_id;
  AUTHORITY_KEYID* authority_key_id;
  X509_POLICY_CACHE* policy_cache;
  unsigned char fingerprint[20];
  X509_CERT_AUX* aux;
  // The octets the certificate was received in: its digest and fingerprint are taken over
  // them, so that every tool agrees on them also for a BER form the codec accepts.
  ASN1_ENCODING encoding;
};

extern const ASN1_ITEM X509_VAL_ITEM;
extern const ASN1_ITEM X509_CINF_ITEM;
extern const ASN1_ITEM X509_ITEM;
extern const ASN1_ITEM X509_CERT_AUX_ITEM;

KV_ASN1_DECLARE_FUNCTIONS(X509_VAL, X509_VAL);
KV_ASN1_DECLARE_FUNCTIONS(X509_CINF, X509_CINF);
KV_ASN1_DECLARE_CODEC(X509, X509);
[[nodiscard]] X509* X509_new();
// X509_free is exported and declared in <kestrav/x509.h>.
KV_ASN1_DECLARE_FUNCTIONS(X509_CERT_AUX, X509_CERT_AUX);

[[nodiscard]] X509* X509_dup(X509* certificate);
// A certificate followed, within length, by its trust settings.
X509* d2i_X509_AUX(X509** certificate, const unsigned char** cursor, long length);
int i2d_X509_AUX(X509* certificate, unsigned char** cursor);
X509* d2i_X509_bio(BIO* channel, X509** certificate);
int i2d_X509_bio(BIO* channel, X509* certificate);
X509* d2i_X509_fp(std::FILE* file, X509** certificate);
int i2d_X509_fp(std::FILE* file, X509* certificate);

// The certificate's key with one reference for the caller, or null.
[[nodiscard]] EVP_PKEY* X509_get_pubkey(X509* certificate);
// 1 when key is the private half of the certificate's key.
[[nodiscard]] int X509_check_private_key(X509* certificate, EVP_PKEY* key);

// Signatures over an item's DER. Verify: 1 valid, 0 invalid, -1 error (an algorithm
// without a registered digest, an encoding that cannot be made). Sign: the signature's
// length, or 0; both identifiers (algor2 may be null) are set to the digest's signature
// algorithm first.
int ASN1_item_verify(const ASN1_ITEM* item, const X509_ALGOR* algor, const ASN1_BIT_STRING* signature,
                     ASN1_VALUE* value, EVP_PKEY* key);
int ASN1_item_sign(const ASN1_ITEM* item, X509_ALGOR* algor1, X509_ALGOR* algor2, ASN1_BIT_STRING* signature,
                   ASN1_VALUE* value, EVP_PKEY* key, const EVP_MD* digest);
// The same with an old-style encode routine in place of the item.
int ASN1_verify(ASN1_ENCODE_FN encode, const X509_ALGOR* algor, const ASN1_BIT_STRING* signature, void* value,
                EVP_PKEY* key);
int ASN1_sign(ASN1_ENCODE_FN encode, X509_ALGOR* algor1, X509_ALGOR* algor2, ASN1_BIT_STRING* signature,
              void* value, EVP_PKEY* key, const EVP_MD* digest);
// The certificate's signature checked with the issuer's key, over the body as received.
int X509_verify(X509* certificate, EVP_PKEY* key);
// Signs the body; the signature's length, or 0.
int X509_sign(X509* certificate, EVP_PKEY* key, const EVP_MD* digest);

// One more holder of the certificate (X509_free releases it); the new count.
int X509_up_ref(X509* certificate);
// After a change to the body: the kept encodings no longer stand for the certificate.
void X509_mark_modified(X509* certificate);

[[nodiscard]] int X509_get_ex_new_index(long argl, void* argp, CRYPTO_EX_NEW_FN new_fn,
                                        CRYPTO_EX_DUP_FN dup_fn, CRYPTO_EX_FREE_FN free_fn);
[[nodiscard]] int X509_set_ex_data(X509* certificate, int index, void* value);
void* X509_get_ex_data(const X509* certificate, int index);

ASN1_INTEGER* X509_get_serialNumber(X509* certificate);
PTR_STACK* X509_get_extensions(X509* certificate);
// 0 for a certificate without the field (version 1).
long X509_get_version(const X509* certificate);

// Byte-wise comparison of the two fingerprints, after filling both extension caches.
int X509_cmp(X509* a, X509* b);
int X509_issuer_and_serial_cmp(const X509* a, const X509* b);
int X509_issuer_name_cmp(const X509* a, const X509* b);
int X509_subject_name_cmp(const X509* a, const X509* b);
unsigned long X509_issuer_name_hash(X509* certificate);
unsigned long X509_subject_name_hash(X509* certificate);
// MD5 over the issuer's one-line text and the serial number's magnitude.
unsigned long X509_issuer_and_serial_hash(X509* certificate);
X509* X509_find_by_subject(const PTR_STACK* certificates, const X509_NAME* name);
X509* X509_find_by_issuer_and_serial(const PTR_STACK* certificates, const X509_NAME* issuer,
                                     const ASN1_INTEGER* serial);

// The extension helpers applied to the certificate's own list.
int X509_get_ext_count(const X509* certificate);
int X509_get_ext_by_NID(const X509* certificate, int nid, int last_position);
int X509_get_ext_by_OBJ(const X509* certificate, const ASN1_OBJECT* object, int last_position);
int X509_get_ext_by_critical(const X509* certificate, int critical, int last_position);
X509_EXTENSION* X509_get_ext(const X509* certificate, int position);
X509_EXTENSION* X509_delete_ext(X509* certificate, int position);
[[nodiscard]] int X509_add_ext(X509* certificate, X509_EXTENSION* extension, int position);
