// What steers a chain verification (reference time, flags, purpose, trust, depth,
// acceptable policies), how one owner's settings flow into another's, the named sets the
// connection layer applies, and the table that judges whether an anchor is trusted.
#pragma once

#include <cstdint>

#include "crypto/asn1/asn1.h"

struct PTR_STACK;
struct ASN1_OBJECT;
struct X509;

constexpr unsigned long VF_REPORT_ISSUER_CHECKS = 0x1;
constexpr unsigned long VF_USE_CHECK_TIME = 0x2;
constexpr unsigned long VF_CRL_CHECK = 0x4;
constexpr unsigned long VF_CRL_CHECK_ALL = 0x8;
constexpr unsigned long VF_IGNORE_CRITICAL = 0x10;
constexpr unsigned long VF_STRICT = 0x20;
constexpr unsigned long VF_ALLOW_PROXY_CERTS = 0x40;
constexpr unsigned long VF_POLICY_CHECK = 0x80;
constexpr unsigned long VF_EXPLICIT_POLICY = 0x100;
constexpr unsigned long VF_INHIBIT_ANY_POLICY = 0x200;
constexpr unsigned long VF_INHIBIT_POLICY_MAPPING = 0x400;
constexpr unsigned long VF_NOTIFY_POLICY = 0x800;

constexpr int INHERIT_DEFAULT = 0x1;
constexpr int INHERIT_OVERWRITE = 0x2;
constexpr int INHERIT_RESET_FLAGS = 0x4;
constexpr int INHERIT_LOCKED = 0x8;
constexpr int INHERIT_ONCE = 0x10;

struct X509_VERIFY_SETTINGS {
  char* name;
  ASN1_TIME_VALUE check_time;
  int inherit_flags;
  unsigned long flags;
  int purpose;
  int trust;
  int depth;            // certificates above the leaf; -1 not set
  PTR_STACK* policies;  // of ASN1_OBJECT, owned
};

[[nodiscard]] X509_VERIFY_SETTINGS* X509_VERIFY_SETTINGS_new();
void X509_VERIFY_SETTINGS_free(X509_VERIFY_SETTINGS* settings);
[[nodiscard]] int X509_VERIFY_SETTINGS_inherit(X509_VERIFY_SETTINGS* dest,
                                               const X509_VERIFY_SETTINGS* source);
[[nodiscard]] int X509_VERIFY_SETTINGS_set1(X509_VERIFY_SETTINGS* dest, const X509_VERIFY_SETTINGS* source);
[[nodiscard]] int X509_VERIFY_SETTINGS_set1_name(X509_VERIFY_SETTINGS* settings, const char* name);
int X509_VERIFY_SETTINGS_set_flags(X509_VERIFY_SETTINGS* settings, unsigned long flags);
int X509_VERIFY_SETTINGS_clear_flags(X509_VERIFY_SETTINGS* settings, unsigned long flags);
[[nodiscard]] int X509_VERIFY_SETTINGS_set_purpose(X509_VERIFY_SETTINGS* settings, int purpose);
[[nodiscard]] int X509_VERIFY_SETTINGS_set_trust(X509_VERIFY_SETTINGS* settings, int trust);
void X509_VERIFY_SETTINGS_set_depth(X509_VERIFY_SETTINGS* settings, int depth);
void X509_VERIFY_SETTINGS_set_time(X509_VERIFY_SETTINGS* settings, ASN1_TIME_VALUE t);
// Takes the object over (also when it fails).
[[nodiscard]] int X509_VERIFY_SETTINGS_add_policy(X509_VERIFY_SETTINGS* settings, const ASN1_OBJECT* policy);
[[nodiscard]] int X509_VERIFY_SETTINGS_set_policies(X509_VERIFY_SETTINGS* settings,
                                                    const PTR_STACK* policies);

// The named sets: the built-in "default", "pkcs7", "ssl_client" and "ssl_server", and those
// added at run time (searched first). Adding takes the set over and replaces one of the
// same name. The run-time list is meant to be filled before threads share it.
[[nodiscard]] int X509_VERIFY_SETTINGS_add_named(X509_VERIFY_SETTINGS* settings);
const X509_VERIFY_SETTINGS* X509_VERIFY_SETTINGS_lookup_named(const char* name);
void X509_VERIFY_SETTINGS_cleanup_named();

// ---------------------------------------------------------------------------------------
// The trust table

constexpr int X509_TRUST_COMPAT = 1;
constexpr int X509_TRUST_SSL_CLIENT = 2;
constexpr int X509_TRUST_SSL_SERVER = 3;
constexpr int X509_TRUST_EMAIL = 4;
constexpr int X509_TRUST_OBJECT_SIGN = 5;
constexpr int X509_TRUST_OCSP_SIGN = 6;
constexpr int X509_TRUST_OCSP_REQUEST = 7;

constexpr int TRUST_DYNAMIC = 0x1;
constexpr int TRUST_DYNAMIC_NAME = 0x2;

constexpr int TRUST_TRUSTED = 1;
constexpr int TRUST_REJECTED = 2;
constexpr int TRUST_UNTRUSTED = 3;

struct X509_TRUST;
using X509_TRUST_CHECK_FN = int (*)(const X509_TRUST* entry, X509* certificate, int flags);

struct X509_TRUST {
  int trust_id;
  int flags;
  X509_TRUST_CHECK_FN check_trust;
  char* name;
  int object_nid;
  void* user_data;
};

// TRUST_TRUSTED, TRUST_REJECTED or TRUST_UNTRUSTED; id -1 trusts at once.
int X509_TRUST_check(X509* certificate, int id, int flags);
using X509_TRUST_DEFAULT_FN = int (*)(int id, X509* certificate, int flags);
X509_TRUST_DEFAULT_FN X509_TRUST_set_default_rule(X509_TRUST_DEFAULT_FN rule);
[[nodiscard]] int X509_TRUST_set(int* out, int id);
int X509_TRUST_find(int id);
int X509_TRUST_count();
X509_TRUST* X509_TRUST_at(int index);
[[nodiscard]] int X509_TRUST_add(int id, int flags, X509_TRUST_CHECK_FN check, const char* name,
                                 int object_nid, void* user_data);
void X509_TRUST_cleanup();
