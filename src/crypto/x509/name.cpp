// Distinguished names: the entry and the wire form as items, and the name item, which
// keeps its entries flattened in wire order and the DER of the whole name beside them, so
// that a decoded name re-encodes (and hashes) to exactly the octets received.
#include <cstring>

#include "crypto/asn1/builders.h"
#include "crypto/asn1/codec.h"
#include "crypto/buffer/buffer.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/stack/stack.h"
#include "crypto/x509/x509.h"

using namespace kv::asn1;

namespace {

// Plugs names into the template codec through an external item with its own create, destroy,
// decode and encode routines. Decoding parses the nested wire form, moves its entries into one
// flat list and saves the octets read. Encoding copies those octets out, first rebuilding them
// from the list if the modified flag is set. Code that changes the entries must therefore set that
// flag, or the old encoding is written.
constexpr ASN1_TEMPLATE kEntryFields[] = {
    field(KV_FIELD(X509_NAME_ENTRY, object), &ASN1_OBJECT_ITEM),
    field(KV_FIELD(X509_NAME_ENTRY, value), &ASN1_PRINTABLE_ITEM),
};

// The two templates nest: each RDN is a SET OF entries, and the name is a SEQUENCE OF those RDNs.
constexpr ASN1_TEMPLATE kEntriesList = field(TPL_SET_OF, 0, 0, "RDNS", &X509_NAME_ENTRY_ITEM);
constexpr ASN1_TEMPLATE kInternalList = field(TPL_SEQUENCE_OF, 0, 0, "Name", &X509_NAME_ENTRIES_ITEM);

using Rdn = PTR_STACK;  // of X509_NAME_ENTRY

void free_entry(void* entry) { X509_NAME_ENTRY_free(static_cast<X509_NAME_ENTRY*>(entry)); }

// Frees the RDN stacks of a wire-form name, keeping the entries (now owned elsewhere).
void free_rdns_only(PTR_STACK* rdns) {
  if (rdns == nullptr) return;
  for (int i = 0; i < PTR_STACK_count(rdns); ++i) PTR_STACK_free(static_cast<Rdn*>(PTR_STACK_value(rdns, i)));
  PTR_STACK_free(rdns);
}

// Freeing through the item releases the entries as well, so this is only for a wire form whose
// entries have not passed to a name.
void free_rdns_and_entries(PTR_STACK* rdns) {
  ASN1_VALUE* v = reinterpret_cast<ASN1_VALUE*>(rdns);
  ASN1_item_ex_free(&v, &X509_NAME_INTERNAL_ITEM);
}

X509_NAME* make_name() {
  X509_NAME* name = KV_ALLOC_RECORD(X509_NAME);
  if (name == nullptr) return nullptr;
  name->entries = PTR_STACK_new_null();
  name->bytes = BUF_MEM_new();
  // A new name has no encoding yet, so it starts as modified and the first encode builds one.
  name->modified = 1;
  if (name->entries == nullptr || name->bytes == nullptr) {
    PTR_STACK_free(name->entries);
    BUF_MEM_destroy(name->bytes);
    CRYPTO_free(name);
    return nullptr;
  }
  return name;
}

void destroy_name(X509_NAME* name) {
  if (name == nullptr) return;
  BUF_MEM_destroy(name->bytes);
  PTR_STACK_pop_free(name->entries, free_entry);
  CRYPTO_free(name);
}

int name_create(ASN1_VALUE** value, const ASN1_ITEM*) {
  X509_NAME* name = make_name();
  if (name == nullptr) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_X509_NAME_EX_NEW, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  *value = reinterpret_cast<ASN1_VALUE*>(name);
  return 1;
}

void name_destroy(ASN1_VALUE** value, const ASN1_ITEM*) {
  destroy_name(reinterpret_cast<X509_NAME*>(*value));
  *value = nullptr;
}

// Moves the entries of the wire form into the flat list, each marked with its RDN. On
// failure nothing has moved.
bool flatten(X509_NAME* name, PTR_STACK* rdns) {
  for (int i = 0; i < PTR_STACK_count(rdns); ++i) {
    Rdn* rdn = static_cast<Rdn*>(PTR_STACK_value(rdns, i));
    for (int j = 0; j < PTR_STACK_count(rdn); ++j) {
      auto* entry = static_cast<X509_NAME_ENTRY*>(PTR_STACK_value(rdn, j));
      // The RDN's index is the only trace of the nesting that the flat list keeps: an RDN of two
      // entries followed by one of a single entry gives 0, 0, 1.
      entry->set = i;
      if (PTR_STACK_push(name->entries, entry) == 0) {
        // Emptying the list without freeing leaves the entries to the wire form alone; otherwise
        // destroying the name and then the wire form would free them twice.
        PTR_STACK_zero(name->entries);
        return false;
      }
    }
  }
  return true;
}

int name_decode(ASN1_VALUE** value, const unsigned char** cursor, long length, const ASN1_ITEM*, int tag,
                int xclass, char optional, ASN1_TLC* context) {
  // The wire form's list, with the caller's tagging, so that a name can be implicitly
  // tagged or optional.
  ASN1_TEMPLATE list = kInternalList;
  if (tag != kNoTag) {
    list.flags |= TPL_IMPLICIT | (static_cast<unsigned long>(xclass) & TPL_CLASS_MASK);
    list.tag = tag;
  }
  // Parsing advances a private cursor, so the caller's cursor and value stay untouched unless the
  // whole decode succeeds.
  const unsigned char* p = *cursor;
  ASN1_VALUE* wire = nullptr;
  int answer = template_decode(&wire, &p, length, &list, optional, context);
  // Zero and negative answers go back unchanged, so the caller sees the template decoder's own
  // result.
  if (answer <= 0) return answer;
  PTR_STACK* rdns = reinterpret_cast<PTR_STACK*>(wire);
  X509_NAME* name = make_name();
  if (name == nullptr) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_X509_NAME_EX_NEW, ERR_R_MALLOC_FAILURE);
    free_rdns_and_entries(rdns);
    return 0;
  }
  const long consumed = p - *cursor;
  // Flattening comes last because it moves ownership: once it succeeds no later step can fail, and
  // if anything here fails the wire form still owns every entry. The size check comes first
  // because the buffer's length is an int.
  if (consumed > 0x7FFFFFFF || BUF_MEM_grow(name->bytes, static_cast<int>(consumed)) == 0 ||
      !flatten(name, rdns)) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_X509_NAME_EX_D2I, ERR_R_NESTED_ASN1_ERROR);
    destroy_name(name);
    free_rdns_and_entries(rdns);
    return 0;
  }
  std::memcpy(name->bytes->data, *cursor, static_cast<std::size_t>(consumed));
  // The name owns the entries now, so only the stacks around them are released.
  free_rdns_only(rdns);
  name->modified = 0;
  // A name already in the slot is destroyed only now that its replacement is complete.
  name_destroy(value, nullptr);
  *value = reinterpret_cast<ASN1_VALUE*>(name);
  *cursor = p;
  return 1;
}

// Rebuilds the DER from the flat entries: a new RDN starts wherever the set index
// changes.
bool rebuild_bytes(X509_NAME* name) {
  // These stacks only borrow the entries, which stay owned by the flat list throughout.
  PTR_STACK* rdns = PTR_STACK_new_null();
  if (rdns == nullptr) return false;
  bool ok = true;
  Rdn* current = nullptr;
  int previous_set = -1;
  for (int i = 0; ok && i < PTR_STACK_count(name->entries); ++i) {
    auto* entry = static_cast<X509_NAME_ENTRY*>(PTR_STACK_value(name->entries, i));
    // Testing for no current RDN makes the first entry open one whatever its set index. Only a
    // change between neighbours counts, so 0, 0, 1 gives two RDNs, and 0, 1, 0 gives three.
    if (current == nullptr || entry->set != previous_set) {
      current = PTR_STACK_new_null();
      if (current == nullptr || PTR_STACK_push(rdns, current) == 0) {
        // This stack did not get into the outer list, so freeing that list later would miss it.
        PTR_STACK_free(current);
        ok = false;
        break;
      }
      previous_set = entry->set;
    }
    ok = PTR_STACK_push(current, entry) != 0;
  }
  ASN1_VALUE* wire = reinterpret_cast<ASN1_VALUE*>(rdns);
  // The first pass has no output and only measures; the second must write exactly that many
  // octets. A name without entries still measures 2, the empty SEQUENCE 30 00.
  int length = ok ? ASN1_item_ex_i2d(&wire, nullptr, &X509_NAME_INTERNAL_ITEM, kNoTag, 0) : -1;
  if (length > 0 && BUF_MEM_grow(name->bytes, length) != 0) {
    unsigned char* out = reinterpret_cast<unsigned char*>(name->bytes->data);
    ok = ASN1_item_ex_i2d(&wire, &out, &X509_NAME_INTERNAL_ITEM, kNoTag, 0) == length;
  } else {
    ok = false;
  }
  free_rdns_only(rdns);
  // After a failure the flag stays set, so the next encode rebuilds instead of using a partial
  // result.
  if (ok) name->modified = 0;
  return ok;
}

int name_encode(ASN1_VALUE** value, unsigned char** cursor, const ASN1_ITEM*, int, int) {
  X509_NAME* name = reinterpret_cast<X509_NAME*>(*value);
  if (name->modified != 0 && !rebuild_bytes(name)) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_X509_NAME_ENCODE, ERR_R_MALLOC_FAILURE);
    return -1;
  }
  const int length = name->bytes->length;
  // Without an output position only the length is returned, though the encoding has been rebuilt
  // by then if it was out of date.
  if (cursor != nullptr && *cursor != nullptr) {
    std::memcpy(*cursor, name->bytes->data, static_cast<std::size_t>(length));
    *cursor += length;
  }
  return length;
}

constexpr ASN1_EXTERN_ROUTINES kNameRoutines = {
    .user_data = nullptr,
    .create = name_create,
    .destroy = name_destroy,
    .clear = nullptr,
    .decode = name_decode,
    .encode = name_encode,
};

}  // namespace

constexpr ASN1_ITEM X509_NAME_ENTRY_ITEM = sequence(kEntryFields, sizeof(X509_NAME_ENTRY), "X509_NAME_ENTRY");
constexpr ASN1_ITEM X509_NAME_ENTRIES_ITEM = item_of_template(&kEntriesList, "X509_NAME_ENTRIES");
constexpr ASN1_ITEM X509_NAME_INTERNAL_ITEM = item_of_template(&kInternalList, "X509_NAME_INTERNAL");
constexpr ASN1_ITEM X509_NAME_ITEM = extern_item(kNameRoutines, "X509_NAME");

KV_ASN1_DEFINE_FUNCTIONS(X509_NAME_ENTRY, X509_NAME_ENTRY, X509_NAME_ENTRY_ITEM)
KV_ASN1_DEFINE_FUNCTIONS(X509_NAME, X509_NAME, X509_NAME_ITEM)

int X509_NAME_entry_count(const X509_NAME* name) {
  return name != nullptr ? PTR_STACK_count(name->entries) : 0;
}

// The entry returned still belongs to the name; an index out of range gives null.
X509_NAME_ENTRY* X509_NAME_get_entry(const X509_NAME* name, int index) {
  if (name == nullptr || index < 0 || index >= PTR_STACK_count(name->entries)) return nullptr;
  return static_cast<X509_NAME_ENTRY*>(PTR_STACK_value(name->entries, index));
}

X509_NAME* X509_NAME_dup(X509_NAME* name) {
  return reinterpret_cast<X509_NAME*>(ASN1_item_dup(&X509_NAME_ITEM, reinterpret_cast<ASN1_VALUE*>(name)));
}

int X509_NAME_set(X509_NAME** slot, X509_NAME* name) {
  if (slot == nullptr) return 0;
  // A slot that already holds this very name is left alone, with no copy made.
  if (*slot == name) return 1;
  // Copying before freeing means a failed copy leaves the slot's old name in place. The caller
  // keeps ownership of the name passed in.
  X509_NAME* copy = X509_NAME_dup(name);
  if (copy == nullptr) return 0;
  X509_NAME_free(*slot);
  *slot = copy;
  return 1;
}
