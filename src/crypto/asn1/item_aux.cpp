// Record-level services of the engine: CHOICE selectors, reference counts, the kept
// received encoding and the choice of an ANY DEFINED BY field's template.
#include "crypto/asn1/codec.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/objects/objects.h"

namespace {

// Reaches bookkeeping data inside a record by byte offsets that its item supplies, so these
// functions work without the record's own type. A CHOICE selector sits at type_info, and a
// reference count and kept encoding sit where aux says. The kept encoding starts empty in
// encoding_init, is replaced by encoding_save, is handed back by encoding_restore while
// unmodified, and is released by encoding_free. select_template reads another field of the same
// record, so that field must still be alive when it is called.
int* int_at(ASN1_VALUE* record, long offset) { return reinterpret_cast<int*>(record_bytes(record) + offset); }

// Null means the record is absent or its item keeps no encoding; the callers take that as nothing
// to do, so they can be called for any SEQUENCE.
ASN1_ENCODING* cache_of(ASN1_VALUE** record, const ASN1_ITEM* item) {
  if (record == nullptr || *record == nullptr) return nullptr;
  const ASN1_AUX* aux = item->aux;
  if (aux == nullptr || (aux->flags & AUX_ENCODING) == 0) return nullptr;
  return reinterpret_cast<ASN1_ENCODING*>(record_bytes(*record) + aux->cache_offset);
}

}  // namespace

int choice_selector(ASN1_VALUE** record, const ASN1_ITEM* item) { return *int_at(*record, item->type_info); }

void set_choice_selector(ASN1_VALUE** record, int selector, const ASN1_ITEM* item) {
  *int_at(*record, item->type_info) = selector;
}

// op 0 sets the count to 1; another op is added to it. An item without a count gives 0, which
// item_combine_free reads as "no other holder" and goes on to free.
int item_refcount(ASN1_VALUE** record, int op, const ASN1_ITEM* item) {
  if (item->kind != ITEM_SEQUENCE && item->kind != ITEM_NDEF_SEQUENCE) return 0;
  const ASN1_AUX* aux = item->aux;
  if (aux == nullptr || (aux->flags & AUX_REFCOUNT) == 0) return 0;
  int* count = int_at(*record, aux->count_offset);
  if (op == 0) {
    *count = 1;
    return 1;
  }
  return CRYPTO_add_locked(count, op, aux->count_lock, __FILE__, __LINE__);
}

void encoding_init(ASN1_VALUE** record, const ASN1_ITEM* item) {
  if (ASN1_ENCODING* cache = cache_of(record, item); cache != nullptr) *cache = {nullptr, 0, 1};
}

void encoding_free(ASN1_VALUE** record, const ASN1_ITEM* item) {
  if (ASN1_ENCODING* cache = cache_of(record, item); cache != nullptr) {
    CRYPTO_free(cache->octets);
    *cache = {nullptr, 0, 1};
  }
}

int encoding_save(ASN1_VALUE** record, const unsigned char* octets, long length, const ASN1_ITEM* item) {
  ASN1_ENCODING* cache = cache_of(record, item);
  // Having nowhere to keep the octets counts as success.
  if (cache == nullptr) return 1;
  // The old octets go first and the cache is emptied, so a failure below leaves an empty cache and
  // not a dangling pointer.
  CRYPTO_free(cache->octets);
  *cache = {nullptr, 0, 1};
  if (length <= 0 || length > 0x7FFFFFFF) return 0;
  cache->octets = static_cast<unsigned char*>(KV_ALLOC(static_cast<int>(length)));
  if (cache->octets == nullptr) return 0;
  std::memcpy(cache->octets, octets, static_cast<std::size_t>(length));
  cache->length = length;
  cache->modified = 0;
  return 1;
}

// Returns 1 when the kept octets served as the encoding, 0 when the fields have to be encoded.
// With 5 octets kept, a call without a buffer only sets *length to 5; one with a buffer also
// copies them and moves the cursor by 5.
int encoding_restore(int* length, unsigned char** cursor, ASN1_VALUE** record, const ASN1_ITEM* item) {
  const ASN1_ENCODING* cache = cache_of(record, item);
  if (cache == nullptr || cache->octets == nullptr || cache->modified != 0) return 0;
  if (cursor != nullptr && *cursor != nullptr) {
    std::memcpy(*cursor, cache->octets, static_cast<std::size_t>(cache->length));
    *cursor += cache->length;
  }
  *length = static_cast<int>(cache->length);
  return 1;
}

const ASN1_TEMPLATE* select_template(ASN1_VALUE** record, const ASN1_TEMPLATE* field, bool report) {
  if ((field->flags & TPL_ADB_MASK) == 0) return field;
  const ASN1_ADB* table = field->adb;
  ASN1_VALUE** selector = reinterpret_cast<ASN1_VALUE**>(record_bytes(*record) + table->offset);
  // Without a null_template, an empty selector is looked up as value 0 and may still match an
  // entry or the default.
  if (*selector == nullptr && table->null_template != nullptr) return table->null_template;
  long value = 0;
  if (*selector != nullptr) {
    if ((field->flags & TPL_ADB_OID) != 0) {
      value = OBJ_obj2nid(reinterpret_cast<const ASN1_OBJECT*>(*selector));
    } else {
      value = ASN1_INTEGER_get(reinterpret_cast<const ASN1_INTEGER*>(*selector));
    }
  }
  for (long i = 0; i < table->entry_count; ++i) {
    if (table->entries[i].value == value) return &table->entries[i].field;
  }
  if (table->default_template != nullptr) return table->default_template;
  if (report) KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_DO_ADB, ASN1_R_UNSUPPORTED_ANY_DEFINED_BY_TYPE);
  return nullptr;
}
