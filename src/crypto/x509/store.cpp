// The store itself: its life cycle, the object cache (kept sorted by insertion under
// lock 11, and read under it, so no search ever sorts it under another thread), lookups
// by subject and the issuer search.
#include "crypto/x509/store.h"

#include <cstring>
#include <optional>

#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/stack/stack.h"
#include "crypto/x509/store_internal.h"

namespace {

// Treats any type other than LU_CERT as a revocation list, so callers must have ruled out other
// types.
const X509_NAME* object_name(const X509_STORE_OBJECT* o) {
  return o->type == LU_CERT ? o->data.x509->cert_info->subject : o->data.crl->crl->issuer;
}

// Orders by type and then by name, so all certificates of one subject lie side by side. Equal here
// means the same type and name, not the same object; X509_STORE_OBJECT_retrieve_match tells
// certificates of one name apart.
int object_compare(const void* const* a, const void* const* b) {
  const auto* x = static_cast<const X509_STORE_OBJECT*>(*a);
  const auto* y = static_cast<const X509_STORE_OBJECT*>(*b);
  if (x->type != y->type) return x->type - y->type;
  return X509_NAME_cmp(object_name(x), object_name(y));
}

// Drops the reference to the certificate or list and then frees the cache entry itself.
void free_object(void* p) {
  auto* object = static_cast<X509_STORE_OBJECT*>(p);
  X509_STORE_OBJECT_release(object);
  CRYPTO_free(object);
}

void free_lookup(void* p) {
  auto* lookup = static_cast<X509_STORE_LOOKUP*>(p);
  X509_STORE_LOOKUP_shutdown(lookup);
  X509_STORE_LOOKUP_free(lookup);
}

// A probe for searching the cache by name: a certificate or list holding only the name.
struct Probe {
  X509_CINF info{};
  X509 certificate{};
  X509_CRL_INFO crl_info{};
  X509_CRL crl{};
  X509_STORE_OBJECT object{};

  // The object points into the probe's own members and the name is borrowed, so a probe must stay
  // where it was built and must not outlive the name. Nothing in it is reference-counted, so it
  // must not be released.
  Probe(int type, const X509_NAME* name) {
    object.type = type;
    if (type == LU_CERT) {
      info.subject = const_cast<X509_NAME*>(name);
      certificate.cert_info = &info;
      object.data.x509 = &certificate;
    } else {
      crl_info.issuer = const_cast<X509_NAME*>(name);
      crl.crl = &crl_info;
      object.data.crl = &crl;
    }
  }
};

// Where an object goes so that the stack stays sorted: after every object equal to it, so
// that objects of one name keep the order they were added in.
int insertion_point(const PTR_STACK* objects, X509_STORE_OBJECT* object) {
  int low = 0;
  int high = PTR_STACK_count(objects);
  const void* item = object;
  while (low < high) {
    const int mid = low + (high - low) / 2;
    const void* other = PTR_STACK_value(objects, mid);
    // Moving right on equality is what places a new object last among its equals. With names A, B,
    // B, C and a new B, mid 2 is equal, so low becomes 3; mid 3 is C, so high becomes 3, and the
    // object goes in at 3, before C.
    if (object_compare(&item, &other) < 0) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return low;
}

}  // namespace

X509_STORE* X509_STORE_new() {
  auto* store = KV_ALLOC_RECORD(X509_STORE);
  if (store == nullptr) return nullptr;
  std::memset(store, 0, sizeof *store);
  store->cache_enabled = 1;
  store->references = 1;
  store->objects = PTR_STACK_new(object_compare);
  store->lookups = PTR_STACK_new_null();
  store->params = X509_VERIFY_SETTINGS_new();
  // Both stacks are still empty at this point, so freeing the stacks alone is enough.
  if (store->objects == nullptr || store->lookups == nullptr || store->params == nullptr ||
      CRYPTO_init_ex_data(CRYPTO_EX_CLASS_X509_STORE, store, &store->ex_data) == 0) {
    PTR_STACK_free(store->objects);
    PTR_STACK_free(store->lookups);
    X509_VERIFY_SETTINGS_free(store->params);
    CRYPTO_free(store);
    return nullptr;
  }
  PTR_STACK_sort(store->objects);  // empty, and from now on kept sorted
  return store;
}

void X509_STORE_free(X509_STORE* store) {
  if (store == nullptr) return;
  // The lookups go first because each points back at the store, which is still whole while they
  // shut down.
  PTR_STACK_pop_free(store->lookups, free_lookup);
  PTR_STACK_pop_free(store->objects, free_object);
  CRYPTO_release_ex_data(CRYPTO_EX_CLASS_X509_STORE, store, &store->ex_data);
  X509_VERIFY_SETTINGS_free(store->params);
  CRYPTO_free(store);
}

// A store has at most one lookup for each method: asking again returns the existing one. The store
// owns the result.
X509_STORE_LOOKUP* X509_STORE_add_lookup(X509_STORE* store, const X509_STORE_LOOKUP_METHOD* method) {
  for (int i = 0; i < PTR_STACK_count(store->lookups); ++i) {
    auto* lookup = static_cast<X509_STORE_LOOKUP*>(PTR_STACK_value(store->lookups, i));
    if (lookup->method == method) return lookup;
  }
  X509_STORE_LOOKUP* lookup = X509_STORE_LOOKUP_new(method);
  if (lookup == nullptr) return nullptr;
  lookup->store = store;
  if (PTR_STACK_push(store->lookups, lookup) == 0) {
    X509_STORE_LOOKUP_free(lookup);
    return nullptr;
  }
  return lookup;
}

// Adds a new entry holding its own reference to data; the caller keeps its reference either way.
// With held set, the caller must already hold the store lock for writing. A match already in the
// cache makes the call fail, with the error queued under the given function code.
int store_add_object(X509_STORE* store, int type, void* data, bool held, int function) {
  auto* object = KV_ALLOC_RECORD(X509_STORE_OBJECT);
  if (object == nullptr) {
    KV_ERR(ERR_LIB_X509, function, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  object->type = type;
  object->data.ptr = data;
  std::optional<ScopedLock> guard;  // taken unless the caller holds it already
  if (!held) guard.emplace(CRYPTO_LOCK_X509_STORE, true, __FILE__, __LINE__);
  // Taken before the outcome is known, so that the release on the failure path below always has a
  // reference to drop.
  X509_STORE_OBJECT_up_ref(object);
  int result = 1;
  if (X509_STORE_OBJECT_retrieve_match(store->objects, object) != nullptr) {
    KV_ERR(ERR_LIB_X509, function, X509_R_CERT_ALREADY_IN_HASH_TABLE);
    result = 0;
  } else if (PTR_STACK_insert(store->objects, object, insertion_point(store->objects, object)) == 0) {
    KV_ERR(ERR_LIB_X509, function, ERR_R_MALLOC_FAILURE);
    result = 0;
  }
  // The insertion point kept the order, so the stack can be marked sorted without sorting.
  // Searches run under the read lock and must not be left to reorder it.
  store->objects->sorted = 1;
  // The lock is let go before the rejected object is released, so no freeing happens under it.
  guard.reset();
  if (result == 0) {
    X509_STORE_OBJECT_release(object);
    CRYPTO_free(object);
  }
  return result;
}

int X509_STORE_add_cert(X509_STORE* store, X509* certificate) {
  if (store == nullptr || certificate == nullptr) return 0;
  return store_add_object(store, LU_CERT, certificate, false, X509_F_X509_STORE_ADD_CERT);
}

int X509_STORE_add_crl(X509_STORE* store, X509_CRL* crl) {
  if (store == nullptr || crl == nullptr) return 0;
  return store_add_object(store, LU_CRL, crl, false, X509_F_X509_STORE_ADD_CRL);
}

// Gives the position of an entry of that type and name, or a negative number when there is none.
// Other types are refused because Probe and object_name would take them for revocation lists. The
// caller must hold the store lock if the stack is shared.
int X509_STORE_OBJECT_idx_by_subject(PTR_STACK* objects, int type, const X509_NAME* name) {
  if (type != LU_CERT && type != LU_CRL) return -1;
  Probe probe(type, name);
  return PTR_STACK_find(objects, &probe.object);
}

// The entry returned still belongs to the stack and carries no extra reference. A caller that
// wants to use it after letting the lock go must copy it and take a reference first, as
// X509_STORE_get_by_subject does.
X509_STORE_OBJECT* X509_STORE_OBJECT_retrieve_by_subject(PTR_STACK* objects, int type,
                                                         const X509_NAME* name) {
  const int at = X509_STORE_OBJECT_idx_by_subject(objects, type, name);
  return at < 0 ? nullptr : static_cast<X509_STORE_OBJECT*>(PTR_STACK_value(objects, at));
}

X509_STORE_OBJECT* X509_STORE_OBJECT_retrieve_match(PTR_STACK* objects, X509_STORE_OBJECT* object) {
  int at = PTR_STACK_find(objects, object);
  if (at < 0) return nullptr;
  if (object->type == LU_CRL) return static_cast<X509_STORE_OBJECT*>(PTR_STACK_value(objects, at));
  const void* item = object;
  // Several certificates can share a subject, for instance after a key renewal, so the run of
  // equal names is walked until the contents match or the name changes. The walk only goes forward
  // and so relies on the search returning the first of the run.
  for (; at < PTR_STACK_count(objects); ++at) {
    auto* other = static_cast<X509_STORE_OBJECT*>(PTR_STACK_value(objects, at));
    const void* other_item = other;
    if (object_compare(&item, &other_item) != 0) return nullptr;
    if (X509_cmp(other->data.x509, object->data.x509) == 0) return other;
  }
  return nullptr;
}

void X509_STORE_OBJECT_up_ref(X509_STORE_OBJECT* object) {
  if (object->type == LU_CERT) {
    X509_up_ref(object->data.x509);
  } else if (object->type == LU_CRL) {
    X509_CRL_up_ref(object->data.crl);
  }
}

// Drops the reference but not the X509_STORE_OBJECT itself, so it serves both heap entries of the
// cache and copies on the stack. Clearing the pointer keeps a released object from dangling.
void X509_STORE_OBJECT_release(X509_STORE_OBJECT* object) {
  if (object->type == LU_CERT) {
    X509_free(object->data.x509);
  } else if (object->type == LU_CRL) {
    X509_CRL_free(object->data.crl);
  }
  object->data.ptr = nullptr;
}

// Looks in the cache first and then asks the lookups in the order they were added. On 1, out holds
// a reference the caller must release; 0 means not found; a negative answer from a lookup is
// passed on.
int X509_STORE_get_by_subject(X509_STORE_CTX* context, int type, X509_NAME* name, X509_STORE_OBJECT* out) {
  X509_STORE* store = context->store;
  if (store == nullptr) return 0;
  {
    // The lock covers the cache search only. store_add_object takes the same lock for writing, so
    // a lookup that adds what it finds could not do so while this was held.
    KV_READ_LOCKED(CRYPTO_LOCK_X509_STORE);
    if (X509_STORE_OBJECT* found = X509_STORE_OBJECT_retrieve_by_subject(store->objects, type, name)) {
      *out = *found;
      // Taken while the lock is still held, so the object cannot be freed between being found and
      // being referenced.
      X509_STORE_OBJECT_up_ref(out);
      return 1;
    }
  }
  X509_STORE_OBJECT object{};
  bool found = false;
  for (int i = context->lookup_index; i < PTR_STACK_count(store->lookups); ++i) {
    auto* lookup = static_cast<X509_STORE_LOOKUP*>(PTR_STACK_value(store->lookups, i));
    const int answer = X509_STORE_LOOKUP_by_subject(lookup, type, name, &object);
    if (answer < 0) {
      // Remembers which lookup gave the negative answer, so that the next call with this context
      // resumes there instead of asking the earlier ones again.
      context->lookup_index = i;
      return answer;
    }
    if (answer > 0) {
      found = true;
      break;
    }
  }
  context->lookup_index = 0;
  if (!found) return 0;
  *out = object;
  X509_STORE_OBJECT_up_ref(out);
  return 1;
}

// Returns 1 with a reference in issuer for the caller to free, 0 when no certificate fits, and -1
// on an error or when a lookup asks for a retry. The first certificate of the issuer's name is
// tried alone; only if it does not fit are the others collected.
int X509_STORE_CTX_get1_issuer(X509** issuer, X509_STORE_CTX* context, X509* certificate) {
  *issuer = nullptr;
  X509_NAME* name = certificate->cert_info->issuer;
  X509_STORE_OBJECT object{};
  const int answer = X509_STORE_get_by_subject(context, LU_CERT, name, &object);
  if (answer != 1) {
    if (answer == LU_RETRY) {
      KV_ERR(ERR_LIB_X509, X509_F_X509_STORE_CTX_GET1_ISSUER, X509_R_SHOULD_RETRY);
      return -1;
    }
    return answer == 0 ? 0 : -1;
  }
  // On success the reference held by object passes to issuer, so it is not released here.
  if (context->check_issued(context, certificate, object.data.x509) != 0) {
    *issuer = object.data.x509;
    return 1;
  }
  X509_STORE_OBJECT_release(&object);

  // The other certificates of that subject, in the order they were added. They are
  // collected under the lock and judged after it, since the issued-by check may call the
  // verification callback.
  PTR_STACK* candidates = PTR_STACK_new_null();
  if (candidates == nullptr) {
    KV_ERR(ERR_LIB_X509, X509_F_X509_STORE_CTX_GET1_ISSUER, ERR_R_MALLOC_FAILURE);
    return -1;
  }
  bool complete = true;
  {
    KV_READ_LOCKED(CRYPTO_LOCK_X509_STORE);
    PTR_STACK* objects = context->store->objects;
    // Starts at the first entry of that name and stops where the type or the name changes, since
    // equal entries are adjacent. A negative index skips the loop.
    for (int at = X509_STORE_OBJECT_idx_by_subject(objects, LU_CERT, name);
         at >= 0 && at < PTR_STACK_count(objects); ++at) {
      auto* other = static_cast<X509_STORE_OBJECT*>(PTR_STACK_value(objects, at));
      if (other->type != LU_CERT || X509_NAME_cmp(name, other->data.x509->cert_info->subject) != 0) break;
      if (PTR_STACK_push(candidates, other->data.x509) == 0) {
        complete = false;
        break;
      }
      // Each collected certificate gets its own reference under the lock, which keeps it alive
      // while it is judged after the lock is gone.
      X509_up_ref(other->data.x509);
    }
  }
  // If collecting broke off, result is -1 from the start: no candidate is judged, but the loop
  // still frees each one.
  int result = complete ? 0 : -1;
  for (int i = 0; i < PTR_STACK_count(candidates); ++i) {
    auto* candidate = static_cast<X509*>(PTR_STACK_value(candidates, i));
    // The first match keeps its reference and becomes the issuer. From then on result is 1, so
    // later candidates are freed without being checked.
    if (result == 0 && context->check_issued(context, certificate, candidate) != 0) {
      *issuer = candidate;
      result = 1;
      continue;
    }
    X509_free(candidate);
  }
  PTR_STACK_free(candidates);
  if (result < 0) KV_ERR(ERR_LIB_X509, X509_F_X509_STORE_CTX_GET1_ISSUER, ERR_R_MALLOC_FAILURE);
  return result;
}
