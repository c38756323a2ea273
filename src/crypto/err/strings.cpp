// Loading and looking up the texts of error codes.
#include "crypto/crypto.h"
#include "crypto/err/internal.h"
#include "platform/platform.h"

namespace {

// The array has one entry more than this. The last is never filled, so its code stays 0 and ends
// the table.
constexpr int kSystemReasons = 127;
constexpr std::size_t kSystemTextSize = 32;

// Reason i of the system library is the runtime's text for system error number i.
ERR_STRING_ENTRY g_system_reasons[kSystemReasons + 1];
// The entries point into these buffers, so they need static storage.
char g_system_texts[kSystemReasons][kSystemTextSize];
bool g_system_reasons_built = false;

void build_system_reasons() {
  {
    // The inner scope gives up the read lock before the write lock on the same lock is taken.
    KV_READ_LOCKED(CRYPTO_LOCK_ERR);
    if (g_system_reasons_built) return;
  }
  KV_WRITE_LOCKED(CRYPTO_LOCK_ERR);
  // Checked again because another thread may have built the table between the two locks.
  if (g_system_reasons_built) return;
  // Numbers start at 1 because a code of 0 would end the table; number 1 goes to index 0 and
  // number 127 to index 126.
  for (int i = 1; i <= kSystemReasons; ++i) {
    ERR_STRING_ENTRY& entry = g_system_reasons[i - 1];
    entry.code = static_cast<unsigned long>(i);
    if (entry.text == nullptr) {
      char* buffer = g_system_texts[i - 1];
      if (platform::system_error_text(i, buffer, kSystemTextSize)) entry.text = buffer;
    }
    if (entry.text == nullptr) entry.text = "unknown";
  }
  g_system_reasons_built = true;
}

// The table must be writable when library is not 0. Setting the library with OR makes a repeated
// load with the same library harmless.
void load_strings(int library, ERR_STRING_ENTRY* table) {
  const ERR_TABLE_OPS* ops = err_ops();
  if (library != 0) {
    // This lock covers only the code updates. It is released before set_string, whose default
    // version takes the same lock.
    KV_WRITE_LOCKED(CRYPTO_LOCK_ERR);
    for (ERR_STRING_ENTRY* p = table; p->code != 0; ++p) p->code |= ERR_MAKE_CODE(library, 0, 0);
  }
  for (ERR_STRING_ENTRY* p = table; p->code != 0; ++p) (void)ops->set_string(p);
}

void unload_strings(int library, ERR_STRING_ENTRY* table) {
  const ERR_TABLE_OPS* ops = err_ops();
  for (ERR_STRING_ENTRY* p = table; p->code != 0; ++p) {
    // The full code is built in a local key, so the table is not modified and matches whether or
    // not its codes already carry the library.
    ERR_STRING_ENTRY key = {p->code | (library != 0 ? ERR_MAKE_CODE(library, 0, 0) : 0), nullptr};
    (void)ops->delete_string(&key);
  }
}

// Returns null when the code has no entry. The default table hashes and compares only the code, so
// the key needs no text.
const char* lookup(unsigned long code) {
  ERR_STRING_ENTRY key = {code, nullptr};
  const ERR_STRING_ENTRY* entry = err_ops()->get_string(&key);
  return entry != nullptr ? entry->text : nullptr;
}

// The first library text stands for the whole core set. After ERR_free_strings it is gone, so the
// next registration loads the core again.
void register_core_if_missing() {
  if (lookup(kErrLibraryTexts[0].code) == nullptr) ERR_register_core_strings();
}

// A library's pair is loaded only while its first function has no text yet.
void register_pair(const ERR_LIBRARY_TABLES& tables) {
  // Before the first load the catalogue's codes may lack the library, so it is added here without
  // changing the table.
  unsigned long first = tables.functions[0].code | ERR_MAKE_CODE(tables.library, 0, 0);
  // An empty function table gives nothing to test, so the reasons are then loaded on every call.
  if (tables.functions[0].code != 0 && ERR_function_text(first) != nullptr) return;
  load_strings(tables.library, tables.functions);
  load_strings(tables.library, tables.reasons);
}

}  // namespace

void ERR_register_core_strings() {
  // Must precede the load of g_system_reasons: unbuilt, that table has code 0 in its first entry
  // and nothing would be registered.
  build_system_reasons();
  load_strings(0, kErrLibraryTexts);
  load_strings(0, kErrGenericReasons);
  load_strings(ERR_LIB_SYS, kErrSystemFunctions);
  load_strings(ERR_LIB_SYS, g_system_reasons);
}

void ERR_register_strings(int library, ERR_STRING_ENTRY* table) {
  register_core_if_missing();
  load_strings(library, table);
}

void ERR_unregister_strings(int library, ERR_STRING_ENTRY* table) {
  register_core_if_missing();
  unload_strings(library, table);
}

void ERR_register_all_strings() {
  register_core_if_missing();
  for (int k = 0; k < kErrLibraryCatalogSize; ++k) {
    if (!kErrLibraryCatalog[k].own_loader) register_pair(kErrLibraryCatalog[k]);
  }
}

void ERR_register_library_strings(int library) {
  register_core_if_missing();
  for (int k = 0; k < kErrLibraryCatalogSize; ++k) {
    // Rows with own_loader are accepted here, unlike in ERR_register_all_strings, so a module can
    // load its own tables by number.
    if (kErrLibraryCatalog[k].library == library) register_pair(kErrLibraryCatalog[k]);
  }
}

void ERR_free_strings() { err_ops()->free_string_table(); }

const char* ERR_library_text(unsigned long code) { return lookup(ERR_MAKE_CODE(ERR_GET_LIB(code), 0, 0)); }

const char* ERR_function_text(unsigned long code) {
  return lookup(ERR_MAKE_CODE(ERR_GET_LIB(code), ERR_GET_FUNC(code), 0));
}

const char* ERR_reason_text(unsigned long code) {
  // A library's own reason overrides the generic one of the same number.
  const char* text = lookup(ERR_MAKE_CODE(ERR_GET_LIB(code), 0, ERR_GET_REASON(code)));
  return text != nullptr ? text : lookup(ERR_MAKE_CODE(0, 0, ERR_GET_REASON(code)));
}
