// Objects added at run time: one hash table of index entries, each naming its kind of key
// and the stored object, and the counter of run-time NIDs.
#include <climits>
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/lhash/lhash.h"
#include "crypto/objects/added.h"

namespace {

struct ADDED_ENTRY {
  OBJ_ADDED_KIND kind;
  const ASN1_OBJECT* object;
  // Whether the table made the object (a deep copy) and must free it. A record that
  // OBJ_dup shared instead, such as a caller's static one, is never written or freed.
  bool table_owns;
};

HASH_TABLE* g_added = nullptr;
int g_next_nid = OBJ_NUM_BUILTIN;

unsigned long entry_hash(const void* item) {
  const auto* entry = static_cast<const ADDED_ENTRY*>(item);
  const ASN1_OBJECT* object = entry->object;
  unsigned long value = 0;
  switch (entry->kind) {
    case OBJ_ADDED_BY_CONTENTS:
      value = static_cast<unsigned long>(object->length) << 20;
      for (int i = 0; i < object->length; ++i) {
        value ^= static_cast<unsigned long>(object->data[i]) << ((3 * i) % 24);
      }
      break;
    case OBJ_ADDED_BY_SHORT_NAME:
      value = HASH_TABLE_strhash(object->short_name);
      break;
    case OBJ_ADDED_BY_LONG_NAME:
      value = HASH_TABLE_strhash(object->long_name);
      break;
    case OBJ_ADDED_BY_NID:
      value = static_cast<unsigned long>(object->nid);
      break;
  }
  return (value & 0x3FFFFFFFUL) | (static_cast<unsigned long>(entry->kind) << 30);
}

int compare_ints(int a, int b) { return (a > b) - (a < b); }

int compare_names(const char* stored, const char* probe) {
  if (probe == nullptr) return -1;
  if (stored == nullptr) return 1;
  return std::strcmp(stored, probe);
}

// The table calls this with the stored entry first and the probe second.
int entry_compare(const void* stored_item, const void* probe_item) {
  const auto* stored = static_cast<const ADDED_ENTRY*>(stored_item);
  const auto* probe = static_cast<const ADDED_ENTRY*>(probe_item);
  if (stored->kind != probe->kind) return compare_ints(stored->kind, probe->kind);
  const ASN1_OBJECT* a = stored->object;
  const ASN1_OBJECT* b = probe->object;
  switch (stored->kind) {
    case OBJ_ADDED_BY_CONTENTS:
      if (a->length != b->length) return compare_ints(a->length, b->length);
      return a->length == 0 ? 0 : std::memcmp(a->data, b->data, static_cast<std::size_t>(a->length));
    case OBJ_ADDED_BY_SHORT_NAME:
      return compare_names(a->short_name, b->short_name);
    case OBJ_ADDED_BY_LONG_NAME:
      return compare_names(a->long_name, b->long_name);
    case OBJ_ADDED_BY_NID:
      return compare_ints(a->nid, b->nid);
  }
  return 0;
}

ASN1_OBJECT* writable(const ADDED_ENTRY* entry) {
  // Only copies the table made itself are written, and those were never const.
  return const_cast<ASN1_OBJECT*>(entry->object);
}

// A zero count first, then one per entry: afterwards an owned object's nid counts the
// entries that still refer to it, so the last of them frees it.
void clear_count(void* item) {
  const auto* entry = static_cast<const ADDED_ENTRY*>(item);
  if (entry->table_owns) writable(entry)->nid = 0;
}
void add_count(void* item) {
  const auto* entry = static_cast<const ADDED_ENTRY*>(item);
  if (entry->table_owns) writable(entry)->nid++;
}
void release_entry(void* item) {
  auto* entry = static_cast<ADDED_ENTRY*>(item);
  if (entry->table_owns) {
    ASN1_OBJECT* object = writable(entry);
    if (--object->nid == 0) {
      object->flags |= OBJ_FLAG_OWNED_ALL;
      ASN1_OBJECT_free(object);
    }
  }
  CRYPTO_free(entry);
}

// An insertion can fail only for want of a node; a failed growth of the bucket array
// also marks the table's error but leaves the item stored.
bool inserted(HASH_TABLE* table, ADDED_ENTRY* entry, ADDED_ENTRY** replaced) {
  *replaced = static_cast<ADDED_ENTRY*>(HASH_TABLE_insert(table, entry));
  if (*replaced != nullptr || table->error == 0) return true;
  return HASH_TABLE_retrieve(table, entry) == entry;
}

}  // namespace

bool OBJ_added_table_exists() { return g_added != nullptr; }

const ASN1_OBJECT* OBJ_added_find(OBJ_ADDED_KIND kind, const ASN1_OBJECT* key) {
  if (g_added == nullptr || key == nullptr) return nullptr;
  ADDED_ENTRY probe = {.kind = kind, .object = key, .table_owns = false};
  const auto* found = static_cast<const ADDED_ENTRY*>(HASH_TABLE_retrieve(g_added, &probe));
  return found != nullptr ? found->object : nullptr;
}

int OBJ_add_object(const ASN1_OBJECT* object) {
  if (object == nullptr) {
    KV_ERR(ERR_LIB_OBJ, OBJ_F_OBJ_ADD_OBJECT, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (g_added == nullptr) {
    g_added = HASH_TABLE_new(entry_hash, entry_compare);
    if (g_added == nullptr) {
      KV_ERR(ERR_LIB_OBJ, OBJ_F_OBJ_ADD_OBJECT, ERR_R_MALLOC_FAILURE);
      return 0;
    }
  }
  const ASN1_OBJECT* stored = OBJ_dup(object);
  if (stored == nullptr) {
    KV_ERR(ERR_LIB_OBJ, OBJ_F_OBJ_ADD_OBJECT, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  const bool table_owns = stored != object;

  OBJ_ADDED_KIND kinds[4] = {};
  int count = 0;
  if (stored->length > 0 && stored->data != nullptr) kinds[count++] = OBJ_ADDED_BY_CONTENTS;
  if (stored->short_name != nullptr) kinds[count++] = OBJ_ADDED_BY_SHORT_NAME;
  if (stored->long_name != nullptr) kinds[count++] = OBJ_ADDED_BY_LONG_NAME;
  kinds[count++] = OBJ_ADDED_BY_NID;

  ADDED_ENTRY* entries[4] = {};
  ADDED_ENTRY* replaced[4] = {};
  int made = 0;
  while (made < count) {
    entries[made] = KV_ALLOC_RECORD(ADDED_ENTRY);
    if (entries[made] == nullptr) break;
    *entries[made] = {.kind = kinds[made], .object = stored, .table_owns = table_owns};
    ++made;
  }
  int placed = 0;
  if (made == count) {
    while (placed < count && inserted(g_added, entries[placed], &replaced[placed])) ++placed;
  }

  if (placed < count) {
    // Entries already in the table must leave it before they are freed, so that a failed
    // addition changes nothing. A displaced entry goes back in its old place, which
    // takes no allocation; the others are deleted.
    while (placed-- > 0) {
      if (replaced[placed] != nullptr) {
        HASH_TABLE_insert(g_added, replaced[placed]);
      } else {
        HASH_TABLE_delete(g_added, entries[placed]);
      }
    }
    for (int i = 0; i < made; ++i) CRYPTO_free(entries[i]);
    if (table_owns) ASN1_OBJECT_free(stored);
    KV_ERR(ERR_LIB_OBJ, OBJ_F_OBJ_ADD_OBJECT, ERR_R_MALLOC_FAILURE);
    return 0;
  }

  // A displaced entry's object stays: other entries may still refer to it.
  for (ADDED_ENTRY* old : replaced) CRYPTO_free(old);
  // Without its ownership bits the stored record survives any free of a caller's
  // reference to it; OBJ_free_added gives them back before freeing it.
  if ((stored->flags & OBJ_FLAG_OWNED_ALL) != 0) {
    const_cast<ASN1_OBJECT*>(stored)->flags &= ~OBJ_FLAG_OWNED_ALL;
  }
  return stored->nid;
}

int OBJ_reserve_nids(int count) {
  // A negative count would hand out NIDs again, and the counter must not wrap.
  if (count < 0 || count > INT_MAX - g_next_nid) return 0;
  int first = g_next_nid;
  g_next_nid += count;
  return first;
}

void OBJ_free_added() {
  if (g_added == nullptr) return;
  HASH_TABLE_doall(g_added, clear_count);
  HASH_TABLE_doall(g_added, add_count);
  HASH_TABLE_doall(g_added, release_entry);
  HASH_TABLE_free(g_added);
  g_added = nullptr;
}
