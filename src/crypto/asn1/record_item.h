// Items whose value is a record of another module with its own constructor and
// reference-counted release (a key, a parameter set): the engine neither allocates nor
// frees such a record itself, it asks the record's routines.
#pragma once

#include "crypto/asn1/item.h"

namespace kv::asn1 {

template <typename T, T* (*make)(), void (*release)(T*)>
int record_callback(int operation, ASN1_VALUE** value, const ASN1_ITEM*) {
  if (operation == OP_NEW_PRE) {
    *value = reinterpret_cast<ASN1_VALUE*>(make());
    return *value != nullptr ? 2 : 0;
  }
  if (operation == OP_FREE_PRE) {
    release(reinterpret_cast<T*>(*value));
    *value = nullptr;
    return 2;
  }
  return 1;
}

// The auxiliary record of an item with only a callback.
constexpr ASN1_AUX callback_aux(ASN1_AUX_CALLBACK callback) {
  return ASN1_AUX{.user_data = nullptr,
                  .flags = 0,
                  .count_offset = 0,
                  .count_lock = 0,
                  .callback = callback,
                  .cache_offset = 0};
}

template <typename T, T* (*make)(), void (*release)(T*)>
inline constexpr ASN1_AUX kRecordAux = callback_aux(record_callback<T, make, release>);

}  // namespace kv::asn1
