// The trust table: whether an anchor is trusted for a use, from its trust settings (the
// objects listed as trusted or rejected in the trusted-certificate form) or, for the
// compatible rule, from its being self-signed.
#include <cstring>

#include "crypto/buffer/buffer.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/objects/objects.h"
#include "crypto/stack/stack.h"
#include "crypto/x509/settings.h"
#include "crypto/x509/x509.h"
#include "crypto/x509v3/x509v3.h"

namespace {

// Compares by NID, so each listed object is first translated with OBJ_obj2nid. An empty list
// yields false.
bool lists(const PTR_STACK* objects, int nid) {
  for (int i = 0; i < PTR_STACK_count(objects); ++i) {
    if (OBJ_obj2nid(static_cast<const ASN1_OBJECT*>(PTR_STACK_value(objects, i))) == nid) return true;
  }
  return false;
}

// The reject list is searched first, so an object named in both is rejected.
int by_object(int nid, X509* x) {
  // Without trust settings, or with the object on neither list, the answer is untrusted rather
  // than rejected.
  const X509_CERT_AUX* aux = x->aux;
  if (aux == nullptr) return TRUST_UNTRUSTED;
  if (lists(aux->reject, nid)) return TRUST_REJECTED;
  if (lists(aux->trust, nid)) return TRUST_TRUSTED;
  return TRUST_UNTRUSTED;
}

int compatible(X509* x) {
  // The result is discarded: the call is there so that ext_flags is filled in before the next line
  // reads it.
  X509_check_purpose(x, -1, 0);
  return (x->ext_flags & EXT_FLAG_SELF_ISSUED) != 0 ? TRUST_TRUSTED : TRUST_UNTRUSTED;
}

int rule_compatible(const X509_TRUST*, X509* x, int) { return compatible(x); }

int rule_object_or_compatible(const X509_TRUST* entry, X509* x, int) {
  // Either list being present switches the fallback off. A self-issued certificate that lists only
  // clientAuth as trusted is therefore untrusted for the SSL server entry.
  if (x->aux != nullptr && (x->aux->trust != nullptr || x->aux->reject != nullptr))
    return by_object(entry->object_nid, x);
  return compatible(x);
}

// Being self-issued never helps here, so the OCSP entries need an explicit listing in the
// certificate's trust settings.
int rule_object_only(const X509_TRUST* entry, X509* x, int) {
  if (x->aux == nullptr) return TRUST_UNTRUSTED;
  return by_object(entry->object_nid, x);
}

// No table entry exists to supply an object, so the id itself is taken as the NID to search for.
int default_rule(int id, X509* x, int) { return by_object(id, x); }

// The name field is a plain char* because added names are heap copies. TRUST_DYNAMIC_NAME tells
// the two apart, and a literal must never carry it.
char* text(const char* literal) { return const_cast<char*>(literal); }

// Mutable: X509_TRUST_add updates a known id's entry in place.
X509_TRUST g_builtin[] = {
    {X509_TRUST_COMPAT, 0, rule_compatible, text("compatible"), 0, nullptr},
    {X509_TRUST_SSL_CLIENT, 0, rule_object_or_compatible, text("SSL Client"), NID_clientAuth, nullptr},
    {X509_TRUST_SSL_SERVER, 0, rule_object_or_compatible, text("SSL Server"), NID_serverAuth, nullptr},
    {X509_TRUST_EMAIL, 0, rule_object_or_compatible, text("S/MIME email"), NID_emailProtection, nullptr},
    {X509_TRUST_OBJECT_SIGN, 0, rule_object_or_compatible, text("Object Signer"), NID_codeSigning, nullptr},
    {X509_TRUST_OCSP_SIGN, 0, rule_object_only, text("OCSP responder"), NID_OCSPSigning, nullptr},
    {X509_TRUST_OCSP_REQUEST, 0, rule_object_only, text("OCSP request"), NID_OCSP, nullptr},
};
// Splits the index space: 0 to 6 are built-in entries, and 7 onwards are positions in g_added.
constexpr int kBuiltinCount = static_cast<int>(sizeof g_builtin / sizeof g_builtin[0]);

// Entries added at run time, sorted by id; filled before threads share them.
PTR_STACK* g_added = nullptr;
X509_TRUST_DEFAULT_FN g_default_rule = default_rule;

// The stack hands over pointers to its slots, hence the double dereference.
int compare_ids(const void* const* a, const void* const* b) {
  return static_cast<const X509_TRUST*>(*a)->trust_id - static_cast<const X509_TRUST*>(*b)->trust_id;
}

void free_entry(void* p) {
  auto* entry = static_cast<X509_TRUST*>(p);
  // Only entries allocated by X509_TRUST_add carry TRUST_DYNAMIC. The name goes first because its
  // pointer lives inside the entry.
  if ((entry->flags & TRUST_DYNAMIC) == 0) return;
  if ((entry->flags & TRUST_DYNAMIC_NAME) != 0) CRYPTO_free(entry->name);
  CRYPTO_free(entry);
}

}  // namespace

int X509_TRUST_check(X509* certificate, int id, int flags) {
  // An id of -1 skips the check altogether; the certificate is not looked at.
  if (id == -1) return TRUST_TRUSTED;
  const int index = X509_TRUST_find(id);
  if (index == -1) return g_default_rule(id, certificate, flags);
  const X509_TRUST* entry = X509_TRUST_at(index);
  return entry->check_trust(entry, certificate, flags);
}

// Returns the rule being replaced, so that a caller can put it back later.
X509_TRUST_DEFAULT_FN X509_TRUST_set_default_rule(X509_TRUST_DEFAULT_FN rule) {
  X509_TRUST_DEFAULT_FN previous = g_default_rule;
  g_default_rule = rule;
  return previous;
}

int X509_TRUST_set(int* out, int id) {
  // On an unknown id, *out is left untouched.
  if (X509_TRUST_find(id) == -1) {
    KV_ERR(ERR_LIB_X509, X509_F_X509_TRUST_SET, X509_R_INVALID_TRUST);
    return 0;
  }
  *out = id;
  return 1;
}

int X509_TRUST_find(int id) {
  // Built-in ids map straight to their slot, id 3 to index 2, so g_builtin must stay ordered by id
  // from 1 without gaps.
  if (id >= 1 && id <= kBuiltinCount) return id - 1;
  if (g_added == nullptr) return -1;
  // Only trust_id matters in the probe, as compare_ids reads nothing else.
  X509_TRUST probe{.trust_id = id,
                   .flags = 0,
                   .check_trust = nullptr,
                   .name = nullptr,
                   .object_nid = 0,
                   .user_data = nullptr};
  const int at = PTR_STACK_find(g_added, &probe);
  // The first added entry gets index 7. Indexes of added entries are not stable: adding a lower id
  // later moves the others up.
  return at < 0 ? -1 : kBuiltinCount + at;
}

int X509_TRUST_count() { return kBuiltinCount + PTR_STACK_count(g_added); }

X509_TRUST* X509_TRUST_at(int index) {
  if (index < 0) return nullptr;
  if (index < kBuiltinCount) return &g_builtin[index];
  return static_cast<X509_TRUST*>(PTR_STACK_value(g_added, index - kBuiltinCount));
}

int X509_TRUST_add(int id, int flags, X509_TRUST_CHECK_FN check, const char* name, int object_nid,
                   void* user_data) {
  const int index = X509_TRUST_find(id);
  char* name_copy = BUF_strdup(name != nullptr ? name : "");
  // A known id reuses its entry. Both allocations are checked before anything is written, so a
  // failure here leaves an existing entry as it was.
  X509_TRUST* entry = index == -1 ? KV_ALLOC_RECORD(X509_TRUST) : X509_TRUST_at(index);
  if (name_copy == nullptr || entry == nullptr) {
    KV_ERR(ERR_LIB_X509, X509_F_X509_TRUST_ADD, ERR_R_MALLOC_FAILURE);
    CRYPTO_free(name_copy);
    // An entry that was found still belongs to the table, so only a fresh one is freed.
    if (index == -1) CRYPTO_free(entry);
    return 0;
  }
  if (index == -1) {
    *entry = {};
    entry->flags = TRUST_DYNAMIC;
    entry->trust_id = id;
    if (g_added == nullptr) g_added = PTR_STACK_new(compare_ids);
    if (g_added == nullptr || PTR_STACK_push(g_added, entry) == 0) {
      KV_ERR(ERR_LIB_X509, X509_F_X509_TRUST_ADD, ERR_R_MALLOC_FAILURE);
      CRYPTO_free(name_copy);
      CRYPTO_free(entry);
      return 0;
    }
    // The push appends, so the order by id has to be restored for the search in X509_TRUST_find.
    PTR_STACK_sort(g_added);
  }
  // Must run before the name is overwritten, and only for a heap copy left by an earlier add; a
  // fresh entry has the flag clear.
  if ((entry->flags & TRUST_DYNAMIC_NAME) != 0) CRYPTO_free(entry->name);
  entry->name = name_copy;
  // TRUST_DYNAMIC is kept from the entry and masked out of the caller's flags, so a caller cannot
  // mark a built-in entry as heap memory for free_entry.
  entry->flags = (entry->flags & TRUST_DYNAMIC) | (flags & ~TRUST_DYNAMIC) | TRUST_DYNAMIC_NAME;
  entry->check_trust = check;
  entry->object_nid = object_nid;
  entry->user_data = user_data;
  return 1;
}

void X509_TRUST_cleanup() {
  PTR_STACK_pop_free(g_added, free_entry);
  // With the pointer null, X509_TRUST_find reports added ids as unknown and a later add starts a
  // new stack.
  g_added = nullptr;
  // The built-in entries take back their constant names.
  constexpr const char* kNames[] = {"compatible",    "SSL Client",     "SSL Server",  "S/MIME email",
                                    "Object Signer", "OCSP responder", "OCSP request"};
  // kNames runs parallel to g_builtin, so a change to one table needs the same change in the
  // other.
  for (int i = 0; i < kBuiltinCount; ++i) {
    if ((g_builtin[i].flags & TRUST_DYNAMIC_NAME) != 0) CRYPTO_free(g_builtin[i].name);
    g_builtin[i].name = text(kNames[i]);
    // Clearing the flag along with restoring the literal keeps a second cleanup, or a later add,
    // from freeing a constant.
    g_builtin[i].flags &= ~TRUST_DYNAMIC_NAME;
  }
}
