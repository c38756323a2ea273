// Certificate extensions: the kinds the library knows and the items that decode them, the
// per-certificate extension cache, and the three questions chain verification asks of a
// certificate: is it a CA, did this one issue that one, does it fit a purpose.
#pragma once

#include "crypto/asn1/item.h"
#include "crypto/x509/x509.h"

struct PTR_STACK;

// ---------------------------------------------------------------------------------------
// Extension values

struct BASIC_CONSTRAINTS {
  ASN1_BOOLEAN ca;  // default false
  ASN1_INTEGER* pathlen;
};

struct OTHERNAME {
  ASN1_OBJECT* type_id;
  ASN1_TYPE* value;
};

struct EDIPARTYNAME {
  ASN1_STRING* nameAssigner;
  ASN1_STRING* partyName;
};

constexpr int GEN_OTHERNAME = 0;
constexpr int GEN_EMAIL = 1;
constexpr int GEN_DNS = 2;
constexpr int GEN_X400 = 3;
constexpr int GEN_DIRNAME = 4;
constexpr int GEN_EDIPARTY = 5;
constexpr int GEN_URI = 6;
constexpr int GEN_IPADD = 7;
constexpr int GEN_RID = 8;

struct GENERAL_NAME {
  int type;  // the chosen alternative, GEN_*
  union {
    OTHERNAME* otherName;
    ASN1_IA5STRING* rfc822Name;
    ASN1_IA5STRING* dNSName;
    ASN1_STRING* x400Address;  // kept as its whole encoding
    X509_NAME* directoryName;
    EDIPARTYNAME* ediPartyName;
    ASN1_IA5STRING* uniformResourceIdentifier;
    ASN1_OCTET_STRING* iPAddress;
    ASN1_OBJECT* registeredID;
  } d;
};

struct AUTHORITY_KEYID {
  ASN1_OCTET_STRING* keyid;
  PTR_STACK* issuer;  // GENERAL_NAMES
  ASN1_INTEGER* serial;
};

struct PROXY_POLICY {
  ASN1_OBJECT* policyLanguage;
  ASN1_OCTET_STRING* policy;
};

struct PROXY_CERT_INFO_EXTENSION {
  ASN1_INTEGER* pcPathLengthConstraint;
  PROXY_POLICY* proxyPolicy;
};

struct PKEY_USAGE_PERIOD {
  ASN1_GENERALIZEDTIME* notBefore;
  ASN1_GENERALIZEDTIME* notAfter;
};

struct ACCESS_DESCRIPTION {
  ASN1_OBJECT* method;
  GENERAL_NAME* location;
};

struct DIST_POINT_NAME {
  int type;  // 0 full name, 1 name relative to the issuer
  union {
    PTR_STACK* fullname;      // GENERAL_NAMES
    PTR_STACK* relativename;  // SET OF X509_NAME_ENTRY
  } name;
};

struct DIST_POINT {
  DIST_POINT_NAME* distpoint;
  ASN1_BIT_STRING* reasons;
  PTR_STACK* CRLissuer;  // GENERAL_NAMES
};

struct GENERAL_SUBTREE {
  GENERAL_NAME* base;
  ASN1_INTEGER* minimum;
  ASN1_INTEGER* maximum;
};

struct NAME_CONSTRAINTS {
  PTR_STACK* permittedSubtrees;  // of GENERAL_SUBTREE
  PTR_STACK* excludedSubtrees;
};

struct OCSP_CRLID {
  ASN1_IA5STRING* crlUrl;
  ASN1_INTEGER* crlNum;
  ASN1_GENERALIZEDTIME* crlTime;
};

struct OCSP_SERVICELOC {
  X509_NAME* issuer;
  PTR_STACK* locator;  // of ACCESS_DESCRIPTION
};

struct SXNETID {
  ASN1_INTEGER* zone;
  ASN1_OCTET_STRING* user;
};

struct SXNET {
  ASN1_INTEGER* version;
  PTR_STACK* ids;  // of SXNETID
};

struct NOTICEREF {
  ASN1_STRING* organization;
  PTR_STACK* noticenos;  // of ASN1_INTEGER
};

struct USERNOTICE {
  NOTICEREF* noticeref;
  ASN1_STRING* exptext;
};

struct POLICYQUALINFO {
  ASN1_OBJECT* pqualid;
  union {
    ASN1_IA5STRING* cpsuri;
    USERNOTICE* usernotice;
    ASN1_TYPE* other;
  } d;
};

struct POLICYINFO {
  ASN1_OBJECT* policyid;
  PTR_STACK* qualifiers;  // of POLICYQUALINFO
};

struct POLICY_CONSTRAINTS {
  ASN1_INTEGER* requireExplicitPolicy;
  ASN1_INTEGER* inhibitPolicyMapping;
};

struct POLICY_MAPPING {
  ASN1_OBJECT* issuerDomainPolicy;
  ASN1_OBJECT* subjectDomainPolicy;
};

extern const ASN1_ITEM BASIC_CONSTRAINTS_ITEM;
extern const ASN1_ITEM OTHERNAME_ITEM;
extern const ASN1_ITEM EDIPARTYNAME_ITEM;
extern const ASN1_ITEM GENERAL_NAME_ITEM;
extern const ASN1_ITEM GENERAL_NAMES_ITEM;
extern const ASN1_ITEM AUTHORITY_KEYID_ITEM;
extern const ASN1_ITEM EXTENDED_KEY_USAGE_ITEM;  // SEQUENCE OF OBJECT
extern const ASN1_ITEM PROXY_POLICY_ITEM;
extern const ASN1_ITEM PROXY_CERT_INFO_EXTENSION_ITEM;
extern const ASN1_ITEM PKEY_USAGE_PERIOD_ITEM;
extern const ASN1_ITEM ACCESS_DESCRIPTION_ITEM;
extern const ASN1_ITEM AUTHORITY_INFO_ACCESS_ITEM;
extern const ASN1_ITEM DIST_POINT_NAME_ITEM;
extern const ASN1_ITEM DIST_POINT_ITEM;
extern const ASN1_ITEM CRL_DIST_POINTS_ITEM;
extern const ASN1_ITEM GENERAL_SUBTREE_ITEM;
extern const ASN1_ITEM NAME_CONSTRAINTS_ITEM;
extern const ASN1_ITEM OCSP_CRLID_ITEM;
extern const ASN1_ITEM OCSP_SERVICELOC_ITEM;
extern const ASN1_ITEM SXNETID_ITEM;
extern const ASN1_ITEM SXNET_ITEM;
extern const ASN1_ITEM NOTICEREF_ITEM;
extern const ASN1_ITEM USERNOTICE_ITEM;
extern const ASN1_ITEM POLICYQUALINFO_ITEM;
extern const ASN1_ITEM POLICYINFO_ITEM;
extern const ASN1_ITEM CERTIFICATEPOLICIES_ITEM;
extern const ASN1_ITEM POLICY_CONSTRAINTS_ITEM;
extern const ASN1_ITEM POLICY_MAPPING_ITEM;
extern const ASN1_ITEM POLICY_MAPPINGS_ITEM;

KV_ASN1_DECLARE_FUNCTIONS(BASIC_CONSTRAINTS, BASIC_CONSTRAINTS);
KV_ASN1_DECLARE_FUNCTIONS(GENERAL_NAME, GENERAL_NAME);
KV_ASN1_DECLARE_FUNCTIONS(AUTHORITY_KEYID, AUTHORITY_KEYID);
KV_ASN1_DECLARE_FUNCTIONS(PROXY_CERT_INFO_EXTENSION, PROXY_CERT_INFO_EXTENSION);

// ---------------------------------------------------------------------------------------
// Extension kinds

constexpr int EXT_DYNAMIC = 0x1;
constexpr int EXT_MULTILINE = 0x4;

using X509V3_EXT_NEW_FN = void* (*)();
using X509V3_EXT_FREE_FN = void (*)(void* value);
using X509V3_EXT_D2I_FN = void* (*)(void* value, const unsigned char** cursor, long length);
using X509V3_EXT_I2D_FN = int (*)(void* value, unsigned char** cursor);
// The text display and configuration routines: nothing in the library calls them.
using X509V3_EXT_TEXT_FN = void (*)();

struct X509V3_EXT_KIND {
  int nid;
  int kind_flags;
  const ASN1_ITEM* item;  // or null, and the four routines below
  X509V3_EXT_NEW_FN new_value;
  X509V3_EXT_FREE_FN free_value;
  X509V3_EXT_D2I_FN decode_value;
  X509V3_EXT_I2D_FN encode_value;
  X509V3_EXT_TEXT_FN to_string;
  X509V3_EXT_TEXT_FN from_string;
  X509V3_EXT_TEXT_FN to_values;
  X509V3_EXT_TEXT_FN from_values;
  X509V3_EXT_TEXT_FN to_printout;
  X509V3_EXT_TEXT_FN from_config;
  void* user_data;
};

const X509V3_EXT_KIND* X509V3_EXT_get_nid(int nid);
const X509V3_EXT_KIND* X509V3_EXT_get(const X509_EXTENSION* extension);
// The decoded value, freed with X509V3_EXT_free_value; null when the kind is unknown or
// the octets do not decode.
void* X509V3_EXT_d2i(const X509_EXTENSION* extension);
void X509V3_EXT_free_value(int nid, void* value);
// The run-time kinds: added (copied), aliased, and all released.
[[nodiscard]] int X509V3_EXT_add(const X509V3_EXT_KIND* kind);
[[nodiscard]] int X509V3_EXT_add_list(const X509V3_EXT_KIND* kinds);
[[nodiscard]] int X509V3_EXT_add_alias(int nid_to, int nid_from);
void X509V3_EXT_cleanup();
int X509_extension_is_supported(const X509_EXTENSION* extension);

// The one extension with nid in the list, decoded. *critical: its flag (0 or 1), -1 when
// there is none, -2 when it appears more than once. With index, the search starts after
// *index and the match's position is stored there.
void* X509V3_get_d2i(const PTR_STACK* extensions, int nid, int* critical, int* index);
void* X509_get_ext_d2i(const X509* certificate, int nid, int* critical, int* index);

// ---------------------------------------------------------------------------------------
// The extension cache and the questions asked of a certificate

constexpr int EXT_FLAG_BASIC_CONSTRAINTS = 0x1;
constexpr int EXT_FLAG_KEY_USAGE = 0x2;
constexpr int EXT_FLAG_EXT_KEY_USAGE = 0x4;
constexpr int EXT_FLAG_NS_CERT_TYPE = 0x8;
constexpr int EXT_FLAG_CA = 0x10;
constexpr int EXT_FLAG_SELF_ISSUED = 0x20;
constexpr int EXT_FLAG_V1 = 0x40;
constexpr int EXT_FLAG_INVALID = 0x80;
constexpr int EXT_FLAG_CACHED = 0x100;
constexpr int EXT_FLAG_UNHANDLED_CRITICAL = 0x200;
constexpr int EXT_FLAG_PROXY = 0x400;
constexpr int EXT_FLAG_INVALID_POLICY = 0x800;

constexpr unsigned long KU_DIGITAL_SIGNATURE = 0x80;
constexpr unsigned long KU_NON_REPUDIATION = 0x40;
constexpr unsigned long KU_KEY_ENCIPHERMENT = 0x20;
constexpr unsigned long KU_DATA_ENCIPHERMENT = 0x10;
constexpr unsigned long KU_KEY_AGREEMENT = 0x08;
constexpr unsigned long KU_KEY_CERT_SIGN = 0x04;
constexpr unsigned long KU_CRL_SIGN = 0x02;
constexpr unsigned long KU_ENCIPHER_ONLY = 0x01;
constexpr unsigned long KU_DECIPHER_ONLY = 0x8000;

constexpr unsigned long NS_SSL_CLIENT = 0x80;
constexpr unsigned long NS_SSL_SERVER = 0x40;
constexpr unsigned long NS_SMIME = 0x20;
constexpr unsigned long NS_OBJSIGN = 0x10;
constexpr unsigned long NS_SSL_CA = 0x04;
constexpr unsigned long NS_SMIME_CA = 0x02;
constexpr unsigned long NS_OBJSIGN_CA = 0x01;
constexpr unsigned long NS_ANY_CA = NS_SSL_CA | NS_SMIME_CA | NS_OBJSIGN_CA;

constexpr unsigned long XKU_SSL_SERVER = 0x1;
constexpr unsigned long XKU_SSL_CLIENT = 0x2;
constexpr unsigned long XKU_SMIME = 0x4;
constexpr unsigned long XKU_CODE_SIGN = 0x8;
constexpr unsigned long XKU_SGC = 0x10;
constexpr unsigned long XKU_OCSP_SIGN = 0x20;
constexpr unsigned long XKU_TIMESTAMP = 0x40;
constexpr unsigned long XKU_DVCS = 0x80;

// Fills the certificate's cache once. With lock, under lock 3 with a check before and
// after taking it, so two threads sharing a certificate never fill it at the same time.
void X509_cache_extensions(X509* certificate, bool lock);
// Frees what the cache owns and marks it empty (the certificate's free and re-decode).
void X509_cache_release(X509* certificate);

// 0 not a CA; 1 basicConstraints says CA; 3 a self-issued version 1 certificate; 4 key
// usage allows certificate signing; 5 nsCertType has a CA bit.
int X509_check_ca(X509* certificate);
// 0 when issuer issued subject, else the verification result code that says why not (the
// VERIFY_ codes of crypto/x509/store.h).
int X509_check_issued(X509* issuer, X509* subject);


// ---------------------------------------------------------------------------------------
// Purposes

constexpr int X509_PURPOSE_SSL_CLIENT = 1;
constexpr int X509_PURPOSE_SSL_SERVER = 2;
constexpr int X509_PURPOSE_NS_SSL_SERVER = 3;
constexpr int X509_PURPOSE_SMIME_SIGN = 4;
constexpr int X509_PURPOSE_SMIME_ENCRYPT = 5;
constexpr int X509_PURPOSE_CRL_SIGN = 6;
constexpr int X509_PURPOSE_ANY = 7;
constexpr int X509_PURPOSE_OCSP_HELPER = 8;

constexpr int PURPOSE_DYNAMIC = 0x1;
constexpr int PURPOSE_DYNAMIC_NAME = 0x2;

struct X509_PURPOSE;
using X509_PURPOSE_CHECK_FN = int (*)(const X509_PURPOSE* entry, const X509* certificate, int ca);

struct X509_PURPOSE {
  int purpose;
  int trust;  // -1: the default purpose's trust applies
  int flags;
  X509_PURPOSE_CHECK_FN check_purpose;
  char* name;
  char* short_name;
  void* user_data;
};

// >= 1 acceptable, 0 not, -1 for an unknown purpose; purpose -1 always answers 1.
int X509_check_purpose(X509* certificate, int purpose, int ca);
[[nodiscard]] int X509_PURPOSE_set(int* out, int purpose);
int X509_PURPOSE_find(int purpose);
int X509_PURPOSE_find_by_short_name(const char* short_name);
int X509_PURPOSE_count();
X509_PURPOSE* X509_PURPOSE_at(int index);
[[nodiscard]] int X509_PURPOSE_add(int purpose, int trust, int flags, X509_PURPOSE_CHECK_FN check,
                                   const char* name, const char* short_name, void* user_data);
void X509_PURPOSE_cleanup();
