// The DH family of the container: a key for agreement only, with no signature size, no
// bits, no parameters the container handles and no comparison.
#include "crypto/dh/dh.h"
#include "crypto/pkey/internal.h"

constexpr kv::pkey::KeyTypeOps kv::pkey::kDhOps = {
    .type = EVP_PKEY_DH,
    .free = [](void* record) { DH_free(static_cast<DH*>(record)); },
    .up_ref = [](void* record) { return DH_up_ref(static_cast<DH*>(record)); },
    .size = nullptr,
    .bits = nullptr,
    .missing_parameters = nullptr,
    .copy_parameters = nullptr,
    .cmp_parameters = nullptr,
    .cmp = nullptr,
    .sign = nullptr,
    .verify = nullptr,
};
