// Lookups by NID, name and contents: direct indexing and binary searches over the
// built-in indexes, after (for names and contents) the added objects, which may shadow a
// built-in key.
#include <cstddef>
#include <cstring>

#include "crypto/err/err.h"
#include "crypto/objects/added.h"
#include "crypto/objects/table.h"

namespace {

// Built-in NIDs index kObjectTable directly, so row i must describe NID i; other values go to the
// added objects. `function` is the public caller's code, so that a queued error names the lookup
// that was really called.
const ASN1_OBJECT* find_by_nid(int nid, int function) {
  if (nid >= 0 && nid < OBJ_NUM_BUILTIN) {
    const ASN1_OBJECT& row = kObjectTable[nid];
    // A row whose nid is NID_UNDEF is a gap in the numbering and counts as unknown, except when
    // NID_UNDEF itself was asked for.
    if (nid == NID_UNDEF || row.nid != NID_UNDEF) return &row;
    KV_ERR(ERR_LIB_OBJ, function, OBJ_R_UNKNOWN_NID);
    return nullptr;
  }
  // Until an object has been added, a NID outside the built-in range gives null with no error
  // queued; once the table exists, a miss queues one.
  if (!OBJ_added_table_exists()) return nullptr;
  ASN1_OBJECT key{};
  key.nid = nid;
  const ASN1_OBJECT* found = OBJ_added_find(OBJ_ADDED_BY_NID, &key);
  if (found == nullptr) KV_ERR(ERR_LIB_OBJ, function, OBJ_R_UNKNOWN_NID);
  return found;
}

// The sorted indexes hold row numbers rather than records, so each comparison goes through this
// step.
const ASN1_OBJECT& row_of(const void* element) {
  return kObjectTable[*static_cast<const unsigned short*>(element)];
}

int short_name_with_row(const void* name, const void* element) {
  return OBJ_compare_names(static_cast<const char*>(name), row_of(element).short_name);
}
int long_name_with_row(const void* name, const void* element) {
  return OBJ_compare_names(static_cast<const char*>(name), row_of(element).long_name);
}
int contents_with_row(const void* object, const void* element) {
  return OBJ_compare_contents(*static_cast<const ASN1_OBJECT*>(object), row_of(element));
}

// N is taken from the array itself, so the count can't drift from the index. The index must be
// sorted in the order that `compare` uses.
template <int N>
int search(const unsigned short (&index)[N], const void* key, OBJ_FIND_COMPARE_FN compare) {
  const void* found = OBJ_sorted_find(key, index, N, sizeof index[0], compare, 0);
  return found != nullptr ? row_of(found).nid : NID_UNDEF;
}

// The probe record carries only the name being looked for, which is all the added table reads for
// that kind. Added objects are asked first, so they win over a built-in name.
int find_name(const char* name, OBJ_ADDED_KIND kind) {
  if (name == nullptr) return NID_UNDEF;
  ASN1_OBJECT key{};
  if (kind == OBJ_ADDED_BY_SHORT_NAME) {
    key.short_name = name;
  } else {
    key.long_name = name;
  }
  if (const ASN1_OBJECT* added = OBJ_added_find(kind, &key); added != nullptr) return added->nid;
  return kind == OBJ_ADDED_BY_SHORT_NAME ? search(kObjectsByShortName, name, short_name_with_row)
                                         : search(kObjectsByLongName, name, long_name_with_row);
}

}  // namespace

const ASN1_OBJECT* OBJ_nid2obj(int nid) { return find_by_nid(nid, OBJ_F_OBJ_NID2OBJ); }

const char* OBJ_nid2sn(int nid) {
  const ASN1_OBJECT* object = find_by_nid(nid, OBJ_F_OBJ_NID2SN);
  return object != nullptr ? object->short_name : nullptr;
}

const char* OBJ_nid2ln(int nid) {
  const ASN1_OBJECT* object = find_by_nid(nid, OBJ_F_OBJ_NID2LN);
  return object != nullptr ? object->long_name : nullptr;
}

// A record that already carries a NID is believed without a search; only one with NID_UNDEF is
// looked up by its contents.
int OBJ_obj2nid(const ASN1_OBJECT* object) {
  if (object == nullptr) return NID_UNDEF;
  if (object->nid != NID_UNDEF) return object->nid;
  if (const ASN1_OBJECT* added = OBJ_added_find(OBJ_ADDED_BY_CONTENTS, object); added != nullptr) {
    return added->nid;
  }
  return search(kObjectsByContents, object, contents_with_row);
}

int OBJ_sn2nid(const char* name) { return find_name(name, OBJ_ADDED_BY_SHORT_NAME); }

int OBJ_ln2nid(const char* name) { return find_name(name, OBJ_ADDED_BY_LONG_NAME); }

// Orders by length first and by bytes only between equal lengths, so this is not dictionary order:
// lengths 3 and 5 give -2 whatever the bytes are.
int OBJ_cmp(const ASN1_OBJECT* a, const ASN1_OBJECT* b) {
  if (a->length != b->length) return a->length - b->length;
  // Records without contents may carry no buffer at all.
  if (a->length == 0) return 0;
  return std::memcmp(a->data, b->data, static_cast<std::size_t>(a->length));
}

// Binary search over the half-open range [low, high). With five elements and a match at index 3,
// it probes 2, 4 and then 3. `compare` receives the key first and the element second.
const void* OBJ_sorted_find(const void* key, const void* base, int count, int size,
                            OBJ_FIND_COMPARE_FN compare, int flags) {
  if (count <= 0 || base == nullptr || size <= 0 || compare == nullptr) return nullptr;
  const auto* first = static_cast<const unsigned char*>(base);
  auto element = [first, size](int i) {
    return first + static_cast<std::size_t>(i) * static_cast<std::size_t>(size);
  };

  int low = 0;
  int high = count;
  int mid = 0;
  int order = 0;
  while (low < high) {
    // The midpoint taken this way cannot overflow and equals (low + high) / 2.
    mid = low + (high - low) / 2;
    order = compare(key, element(mid));
    if (order < 0) {
      high = mid;
    } else if (order > 0) {
      low = mid + 1;
    } else {
      break;
    }
  }
  // On a miss, OBJ_FIND_LAST_PROBED returns the last element compared, which may lie on either
  // side of where the key would go.
  if (order != 0) return (flags & OBJ_FIND_LAST_PROBED) != 0 ? element(mid) : nullptr;
  // The search may stop anywhere in a run of equal elements; this steps back to the first.
  if ((flags & OBJ_FIND_FIRST_EQUAL) != 0) {
    while (mid > 0 && compare(key, element(mid - 1)) == 0) --mid;
  }
  return element(mid);
}
