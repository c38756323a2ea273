// Purposes: what a certificate may be used for, judged from its extension cache as an
// end entity (ca = 0) or as an issuer. Ids 1 to 8 are built in and found by index; more
// can be added at run time.
#include <cstring>

#include "crypto/buffer/buffer.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/stack/stack.h"
#include "crypto/x509v3/x509v3.h"

namespace {

// "Allows" holds when the extension is absent or has one of the bits.
bool ku_rejects(const X509* x, unsigned long bits) {
  return (x->ext_flags & EXT_FLAG_KEY_USAGE) != 0 && (x->key_usage & bits) == 0;
}
bool xku_rejects(const X509* x, unsigned long bits) {
  return (x->ext_flags & EXT_FLAG_EXT_KEY_USAGE) != 0 && (x->ext_key_usage & bits) == 0;
}
bool ns_rejects(const X509* x, unsigned long bits) {
  return (x->ext_flags & EXT_FLAG_NS_CERT_TYPE) != 0 && (x->ns_cert_type & bits) == 0;
}

// The CA answer; an answer that rests on nsCertType alone (5) counts only with the CA
// bit of this purpose.
int ca_answer(const X509* x, unsigned long ns_ca_bit) {
  // Answers other than 0 and 5 pass through unchanged, so callers can tell the kinds of CA apart.
  // With answer 5 and only NS_SMIME_CA set, a call for NS_SSL_CA gives 0 while one for NS_SMIME_CA
  // gives 5.
  int answer = X509_check_ca(const_cast<X509*>(x));
  if (answer == 0) return 0;
  if (answer != 5 || (x->ns_cert_type & ns_ca_bit) != 0) return answer;
  return 0;
}

int ssl_client(const X509_PURPOSE*, const X509* x, int ca) {
  // The extended key usage is tested before the ca branch, so it restricts issuers as well as end
  // entities. The key usage and nsCertType tests further down apply to end entities only.
  if (xku_rejects(x, XKU_SSL_CLIENT)) return 0;
  if (ca != 0) return ca_answer(x, NS_SSL_CA);
  if (ku_rejects(x, KU_DIGITAL_SIGNATURE) || ns_rejects(x, NS_SSL_CLIENT)) return 0;
  return 1;
}

int ssl_server(const X509_PURPOSE*, const X509* x, int ca) {
  if (xku_rejects(x, XKU_SSL_SERVER | XKU_SGC)) return 0;
  if (ca != 0) return ca_answer(x, NS_SSL_CA);
  // One of the two key usage bits is enough: a key limited to signing passes, and so does one
  // limited to key encipherment.
  if (ns_rejects(x, NS_SSL_SERVER) || ku_rejects(x, KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT)) return 0;
  return 1;
}

// A server whose key must also encrypt (the old RSA key exchange).
int ns_ssl_server(const X509_PURPOSE* entry, const X509* x, int ca) {
  int answer = ssl_server(entry, x, ca);
  // An issuer's answer is final here; the key encipherment demand below is for the end entity's
  // own key.
  if (answer == 0 || ca != 0) return answer;
  return ku_rejects(x, KU_KEY_ENCIPHERMENT) ? 0 : answer;
}

// Shared by signing and encryption, which add their own key usage test for end entities. As an end
// entity the result is 1 for a plain yes, or 2 when nsCertType lacks the S/MIME bit but has the
// SSL client bit. With both bits set the first test wins and gives 1.
int smime_base(const X509* x, int ca) {
  if (xku_rejects(x, XKU_SMIME)) return 0;
  if (ca != 0) return ca_answer(x, NS_SMIME_CA);
  if ((x->ext_flags & EXT_FLAG_NS_CERT_TYPE) != 0) {
    if ((x->ns_cert_type & NS_SMIME) != 0) return 1;
    if ((x->ns_cert_type & NS_SSL_CLIENT) != 0) return 2;
    return 0;
  }
  return 1;
}

int smime_sign(const X509_PURPOSE*, const X509* x, int ca) {
  int answer = smime_base(x, ca);
  if (answer == 0 || ca != 0) return answer;
  // Returning answer rather than 1 keeps the 2 from smime_base visible to the caller.
  return ku_rejects(x, KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION) ? 0 : answer;
}

int smime_encrypt(const X509_PURPOSE*, const X509* x, int ca) {
  int answer = smime_base(x, ca);
  if (answer == 0 || ca != 0) return answer;
  return ku_rejects(x, KU_KEY_ENCIPHERMENT) ? 0 : answer;
}

int crl_sign(const X509_PURPOSE*, const X509* x, int ca) {
  if (ca != 0) return X509_check_ca(const_cast<X509*>(x));
  return ku_rejects(x, KU_CRL_SIGN) ? 0 : 1;
}

int ocsp_helper(const X509_PURPOSE*, const X509* x, int ca) {
  // The OCSP code itself judges the responder; as an issuer it must be a CA.
  if (ca != 0) return X509_check_ca(const_cast<X509*>(x));
  return 1;
}

int any_purpose(const X509_PURPOSE*, const X509*, int) { return 1; }

// The name fields are char* because added entries own heap copies. Literals passed through here
// must not be written or freed; a clear PURPOSE_DYNAMIC_NAME flag keeps free_names off them.
char* text(const char* literal) { return const_cast<char*>(literal); }

// Mutable: X509_PURPOSE_add updates a known id's entry in place.
X509_PURPOSE g_builtin[] = {
    {X509_PURPOSE_SSL_CLIENT, 2, 0, ssl_client, text("SSL client"), text("sslclient"), nullptr},
    {X509_PURPOSE_SSL_SERVER, 3, 0, ssl_server, text("SSL server"), text("sslserver"), nullptr},
    {X509_PURPOSE_NS_SSL_SERVER, 3, 0, ns_ssl_server, text("Netscape SSL server"), text("nssslserver"),
     nullptr},
    {X509_PURPOSE_SMIME_SIGN, 4, 0, smime_sign, text("S/MIME signing"), text("smimesign"), nullptr},
    {X509_PURPOSE_SMIME_ENCRYPT, 4, 0, smime_encrypt, text("S/MIME encryption"), text("smimeencrypt"),
     nullptr},
    {X509_PURPOSE_CRL_SIGN, 1, 0, crl_sign, text("CRL signing"), text("crlsign"), nullptr},
    {X509_PURPOSE_ANY, -1, 0, any_purpose, text("Any Purpose"), text("any"), nullptr},
    {X509_PURPOSE_OCSP_HELPER, 1, 0, ocsp_helper, text("OCSP helper"), text("ocsphelper"), nullptr},
};
// X509_PURPOSE_find turns a built-in id into index id - 1, so the table must stay in id order
// without gaps.
constexpr int kBuiltinCount = static_cast<int>(sizeof g_builtin / sizeof g_builtin[0]);

// Purposes added at run time, sorted by id; filled before threads share them.
PTR_STACK* g_added = nullptr;

int compare_ids(const void* const* a, const void* const* b) {
  return static_cast<const X509_PURPOSE*>(*a)->purpose - static_cast<const X509_PURPOSE*>(*b)->purpose;
}

// Clearing the pointers leaves the entry with no dangling names, but the flag stays set until the
// caller assigns new flags.
void free_names(X509_PURPOSE* entry) {
  if ((entry->flags & PURPOSE_DYNAMIC_NAME) == 0) return;
  CRYPTO_free(entry->name);
  CRYPTO_free(entry->short_name);
  entry->name = nullptr;
  entry->short_name = nullptr;
}

// PURPOSE_DYNAMIC marks a heap record, PURPOSE_DYNAMIC_NAME heap names; the names go first because
// they are reached through the record.
void free_entry(void* p) {
  auto* entry = static_cast<X509_PURPOSE*>(p);
  if ((entry->flags & PURPOSE_DYNAMIC) == 0) return;
  free_names(entry);
  CRYPTO_free(entry);
}

}  // namespace

int X509_check_purpose(X509* certificate, int purpose, int ca) {
  // The checks read ext_flags and the usage fields directly, so the cache has to be filled before
  // one runs. Purpose -1 asks for this step alone and gives 1.
  X509_cache_extensions(certificate, true);
  if (purpose == -1) return 1;
  int index = X509_PURPOSE_find(purpose);
  // An unknown id gives -1, distinct from the 0 of a certificate that does not fit. Other results
  // are the check's own and may exceed 1, so a caller should not compare with 1 alone.
  if (index == -1) return -1;
  const X509_PURPOSE* entry = X509_PURPOSE_at(index);
  return entry->check_purpose(entry, certificate, ca);
}

int X509_PURPOSE_set(int* out, int purpose) {
  // On an unknown id *out keeps its old value.
  if (X509_PURPOSE_find(purpose) == -1) {
    KV_ERR(ERR_LIB_X509V3, X509V3_F_X509_PURPOSE_SET, X509V3_R_INVALID_PURPOSE);
    return 0;
  }
  *out = purpose;
  return 1;
}

int X509_PURPOSE_find(int purpose) {
  if (purpose >= 1 && purpose <= kBuiltinCount) return purpose - 1;
  if (g_added == nullptr) return -1;
  // compare_ids reads only the id, so the rest of the key can stay zero.
  X509_PURPOSE key = {};
  key.purpose = purpose;
  int i = PTR_STACK_find(g_added, &key);
  // Added purposes follow the built-ins: with ids 20 and 30 added, 30 is at position 1 and gets
  // index 9. Adding id 10 later moves it to index 10, so an index should not be kept across
  // additions.
  return i >= 0 ? kBuiltinCount + i : -1;
}

int X509_PURPOSE_find_by_short_name(const char* short_name) {
  if (short_name == nullptr) return -1;
  // Built-ins come first, so they win over an added purpose with the same short name. The result
  // is an index, not an id.
  for (int i = 0; i < X509_PURPOSE_count(); ++i) {
    const X509_PURPOSE* entry = X509_PURPOSE_at(i);
    if (entry->short_name != nullptr && std::strcmp(entry->short_name, short_name) == 0) return i;
  }
  return -1;
}

int X509_PURPOSE_count() { return kBuiltinCount + (g_added != nullptr ? PTR_STACK_count(g_added) : 0); }

X509_PURPOSE* X509_PURPOSE_at(int index) {
  if (index < 0) return nullptr;
  if (index < kBuiltinCount) return &g_builtin[index];
  return static_cast<X509_PURPOSE*>(PTR_STACK_value(g_added, index - kBuiltinCount));
}

int X509_PURPOSE_add(int purpose, int trust, int flags, X509_PURPOSE_CHECK_FN check, const char* name,
                     const char* short_name, void* user_data) {
  // A known id, built-in or added, is updated in place; an unknown one gets a new heap record.
  const int index = X509_PURPOSE_find(purpose);
  X509_PURPOSE* entry = nullptr;
  if (index == -1) {
    entry = KV_ALLOC_RECORD(X509_PURPOSE);
    if (entry == nullptr) {
      KV_ERR(ERR_LIB_X509V3, X509V3_F_X509_PURPOSE_ADD, ERR_R_MALLOC_FAILURE);
      return 0;
    }
    *entry = {};
    entry->flags = PURPOSE_DYNAMIC;
  } else {
    entry = X509_PURPOSE_at(index);
  }
  // Both copies are made before the entry is touched, so a failure leaves an existing purpose as
  // it was. It also lets a caller pass the entry's current name, which is freed only later.
  char* name_copy = BUF_strdup(name);
  char* short_copy = BUF_strdup(short_name);
  if (name_copy == nullptr || short_copy == nullptr) {
    KV_ERR(ERR_LIB_X509V3, X509V3_F_X509_PURPOSE_ADD, ERR_R_MALLOC_FAILURE);
    CRYPTO_free(name_copy);
    CRYPTO_free(short_copy);
    // An existing entry still belongs to its table, so only a fresh record is freed.
    if (index == -1) CRYPTO_free(entry);
    return 0;
  }
  if (index == -1) {
    if (g_added == nullptr) g_added = PTR_STACK_new(compare_ids);
    // The id must be in place before the sort, which orders by it.
    entry->purpose = purpose;
    if (g_added == nullptr || PTR_STACK_push(g_added, entry) == 0) {
      KV_ERR(ERR_LIB_X509V3, X509V3_F_X509_PURPOSE_ADD, ERR_R_MALLOC_FAILURE);
      CRYPTO_free(name_copy);
      CRYPTO_free(short_copy);
      CRYPTO_free(entry);
      return 0;
    }
    PTR_STACK_sort(g_added);
  }
  // A new record has only PURPOSE_DYNAMIC set and a built-in at first has no flags, so this frees
  // nothing for them; names copied by an earlier update are released.
  free_names(entry);
  entry->name = name_copy;
  entry->short_name = short_copy;
  // PURPOSE_DYNAMIC is taken from the entry and masked out of the caller's flags, so a caller
  // cannot make a static built-in look like a heap record.
  entry->flags = (entry->flags & PURPOSE_DYNAMIC) | (flags & ~PURPOSE_DYNAMIC) | PURPOSE_DYNAMIC_NAME;
  entry->purpose = purpose;
  entry->trust = trust;
  entry->check_purpose = check;
  entry->user_data = user_data;
  return 1;
}

void X509_PURPOSE_cleanup() {
  // Pointers obtained from X509_PURPOSE_at for added purposes are invalid after this. Resetting
  // the list makes lookups of those ids give -1 and lets X509_PURPOSE_add start a new one.
  PTR_STACK_pop_free(g_added, free_entry);
  g_added = nullptr;
}
