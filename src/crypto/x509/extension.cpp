// Lists of extensions: counting, finding, adding and removing, and the parts of one
// extension; the same helpers on a certificate's own list.
#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/objects/objects.h"
#include "crypto/stack/stack.h"
#include "crypto/x509/x509.h"

namespace {

// Works on plain stacks of extensions: the search functions return a position, and that position
// is what the get, delete and add functions take. A search resumes after the last position it is
// given, so repeated calls walk through all matches. Extensions are built by the create functions,
// which go through the object, data and critical setters. The certificate functions run the same
// code on the list in cert_info, and the two that change that list also mark the certificate as
// modified.
X509_EXTENSION* at(const PTR_STACK* list, int i) {
  return static_cast<X509_EXTENSION*>(PTR_STACK_value(list, i));
}

// A negative position starts a search at the front; otherwise it resumes one past the last match,
// so -1 gives 0 and 0 gives 1.
int first_after(int last_position) { return last_position < 0 ? 0 : last_position + 1; }

X509_EXTENSION* X509_EXTENSION_dup(X509_EXTENSION* extension) {
  return reinterpret_cast<X509_EXTENSION*>(
      ASN1_item_dup(&X509_EXTENSION_ITEM, reinterpret_cast<ASN1_VALUE*>(extension)));
}

}  // namespace

// A null list counts as empty, which is what lets the searches and the range checks below accept
// one.
int X509v3_get_ext_count(const PTR_STACK* list) { return list != nullptr ? PTR_STACK_count(list) : 0; }

// Returns -2 when the NID has no object, so a caller can tell that from -1, no match.
int X509v3_get_ext_by_NID(const PTR_STACK* list, int nid, int last_position) {
  const ASN1_OBJECT* object = OBJ_nid2obj(nid);
  if (object == nullptr) return -2;
  return X509v3_get_ext_by_OBJ(list, object, last_position);
}

// With matches at 1 and 4, passing -1 returns 1, passing 1 returns 4, and passing 4 returns -1.
int X509v3_get_ext_by_OBJ(const PTR_STACK* list, const ASN1_OBJECT* object, int last_position) {
  const int count = X509v3_get_ext_count(list);
  for (int i = first_after(last_position); i < count; ++i) {
    if (OBJ_cmp(at(list, i)->object, object) == 0) return i;
  }
  return -1;
}

int X509v3_get_ext_by_critical(const PTR_STACK* list, int critical, int last_position) {
  const int count = X509v3_get_ext_count(list);
  for (int i = first_after(last_position); i < count; ++i) {
    // Both sides are reduced to true or false first, so any non-zero argument asks for critical
    // extensions.
    if ((X509_EXTENSION_get_critical(at(list, i)) != 0) == (critical != 0)) return i;
  }
  return -1;
}

X509_EXTENSION* X509v3_get_ext(const PTR_STACK* list, int position) {
  if (position < 0 || position >= X509v3_get_ext_count(list)) return nullptr;
  return at(list, position);
}

// The entry is taken out of the list but not freed, so it becomes the caller's to release. A
// position out of range returns null and changes nothing.
X509_EXTENSION* X509v3_delete_ext(PTR_STACK* list, int position) {
  if (position < 0 || position >= X509v3_get_ext_count(list)) return nullptr;
  return static_cast<X509_EXTENSION*>(PTR_STACK_delete(list, position));
}

// Inserts a duplicate, so the caller still owns the extension passed in. When *list is null a new
// list is made, and it is stored there only once the insertion has succeeded.
PTR_STACK* X509v3_add_ext(PTR_STACK** list, X509_EXTENSION* extension, int position) {
  if (list == nullptr) {
    KV_ERR(ERR_LIB_X509, X509_F_X509V3_ADD_EXT, ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  PTR_STACK* target = *list != nullptr ? *list : PTR_STACK_new_null();
  X509_EXTENSION* copy = target != nullptr ? X509_EXTENSION_dup(extension) : nullptr;
  const int count = target != nullptr ? PTR_STACK_count(target) : 0;
  // Any position outside the list means append: with 3 entries, both -1 and 7 become 3.
  if (position < 0 || position > count) position = count;
  if (copy == nullptr || PTR_STACK_insert(target, copy, position) == 0) {
    KV_ERR(ERR_LIB_X509, X509_F_X509V3_ADD_EXT, ERR_R_MALLOC_FAILURE);
    X509_EXTENSION_free(copy);
    // Only a list made by this call is freed; one the caller already had stays in place.
    if (target != *list) PTR_STACK_free(target);
    return nullptr;
  }
  *list = target;
  return target;
}

X509_EXTENSION* X509_EXTENSION_create_by_NID(X509_EXTENSION** extension, int nid, int critical,
                                             const ASN1_OCTET_STRING* value) {
  const ASN1_OBJECT* object = OBJ_nid2obj(nid);
  if (object == nullptr) {
    KV_ERR(ERR_LIB_X509, X509_F_X509_EXTENSION_CREATE_BY_NID, X509_R_UNKNOWN_NID);
    return nullptr;
  }
  return X509_EXTENSION_create_by_OBJ(extension, object, critical, value);
}

X509_EXTENSION* X509_EXTENSION_create_by_OBJ(X509_EXTENSION** extension, const ASN1_OBJECT* object,
                                             int critical, const ASN1_OCTET_STRING* value) {
  X509_EXTENSION* made = nullptr;
  // An extension already held in the caller's slot is filled in place; otherwise a new one is
  // made.
  X509_EXTENSION* target = extension != nullptr ? *extension : nullptr;
  if (target == nullptr) {
    made = X509_EXTENSION_new();
    if (made == nullptr) {
      KV_ERR(ERR_LIB_X509, X509_F_X509_EXTENSION_CREATE_BY_OBJ, ERR_R_MALLOC_FAILURE);
      return nullptr;
    }
    target = made;
  }
  if (X509_EXTENSION_set_object(target, object) == 0 || X509_EXTENSION_set_data(target, value) == 0) {
    // Here made is null when the caller's own extension was being filled, so that one is never
    // freed.
    X509_EXTENSION_free(made);
    return nullptr;
  }
  X509_EXTENSION_set_critical(target, critical);
  if (extension != nullptr) *extension = target;
  return target;
}

int X509_EXTENSION_set_object(X509_EXTENSION* extension, const ASN1_OBJECT* object) {
  if (extension == nullptr || object == nullptr) return 0;
  // The copy is taken before the old object is released, so a failed copy leaves the extension as
  // it was, and passing the extension's own object works.
  const ASN1_OBJECT* copy = OBJ_dup(object);
  if (copy == nullptr) return 0;
  ASN1_OBJECT_free(extension->object);
  // The codec's fields hold objects as plain pointers; shared built-in rows are never
  // freed through them (ASN1_OBJECT_free leaves records without ownership flags alone).
  extension->object = const_cast<ASN1_OBJECT*>(copy);
  return 1;
}

int X509_EXTENSION_set_critical(X509_EXTENSION* extension, int critical) {
  if (extension == nullptr) return 0;
  // Critical is stored as 0xFF, the DER octet for TRUE, and not critical as -1. The getter tests
  // for a value above zero, so 0 and -1 both read as not critical.
  extension->critical = critical != 0 ? 0xFF : -1;
  return 1;
}

int X509_EXTENSION_set_data(X509_EXTENSION* extension, const ASN1_OCTET_STRING* value) {
  if (extension == nullptr || value == nullptr) return 0;
  return ASN1_STRING_set(extension->value, value->data, value->length);
}

ASN1_OBJECT* X509_EXTENSION_get_object(X509_EXTENSION* extension) {
  return extension != nullptr ? extension->object : nullptr;
}

ASN1_OCTET_STRING* X509_EXTENSION_get_data(X509_EXTENSION* extension) {
  return extension != nullptr ? extension->value : nullptr;
}

int X509_EXTENSION_get_critical(const X509_EXTENSION* extension) {
  return extension != nullptr && extension->critical > 0 ? 1 : 0;
}

// The certificate and its cert_info must not be null in this group; only the extension list itself
// may be.
int X509_get_ext_count(const X509* certificate) {
  return X509v3_get_ext_count(certificate->cert_info->extensions);
}

int X509_get_ext_by_NID(const X509* certificate, int nid, int last_position) {
  return X509v3_get_ext_by_NID(certificate->cert_info->extensions, nid, last_position);
}

int X509_get_ext_by_OBJ(const X509* certificate, const ASN1_OBJECT* object, int last_position) {
  return X509v3_get_ext_by_OBJ(certificate->cert_info->extensions, object, last_position);
}

int X509_get_ext_by_critical(const X509* certificate, int critical, int last_position) {
  return X509v3_get_ext_by_critical(certificate->cert_info->extensions, critical, last_position);
}

X509_EXTENSION* X509_get_ext(const X509* certificate, int position) {
  return X509v3_get_ext(certificate->cert_info->extensions, position);
}

X509_EXTENSION* X509_delete_ext(X509* certificate, int position) {
  X509_EXTENSION* removed = X509v3_delete_ext(certificate->cert_info->extensions, position);
  // A position out of range removed nothing, so the certificate is not marked.
  if (removed != nullptr) X509_mark_modified(certificate);
  return removed;
}

int X509_add_ext(X509* certificate, X509_EXTENSION* extension, int position) {
  // The address of the field is passed because a certificate without extensions gets its list
  // created here.
  if (X509v3_add_ext(&certificate->cert_info->extensions, extension, position) == nullptr) return 0;
  X509_mark_modified(certificate);
  return 1;
}
