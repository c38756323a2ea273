// EVP_SignFinal and EVP_VerifyFinal: the running digest finished on a copy, then the
// value handed to the routine of the key's family.
#include "crypto/pkey/internal.h"

namespace {

// True when the digest pairs with keys of the key's family.
bool accepts(const EVP_MD* digest, const EVP_PKEY* key) {
  // The list holds at most four key types and a zero ends it early: {6, 0, 0, 0} is compared once,
  // and a full list stops at the fourth entry without needing a zero.
  for (int i = 0; i < 4 && digest->key_types[i] != 0; ++i) {
    if (digest->key_types[i] == key->type) return true;
  }
  return false;
}

// Finishes a copy of ctx into value; 1 or 0.
int finish_copy(const EVP_MD_CTX* ctx, unsigned char* value, unsigned int* length) {
  EVP_MD_CTX copy;
  EVP_MD_CTX_init(&copy);
  // Finishing ends a digest, so it is done on the copy; ctx keeps its running state and the caller
  // can go on adding data or finish again. A failed copy skips the final step.
  const int ok = EVP_MD_CTX_copy_ex(&copy, ctx) == 1 && EVP_DigestFinal_ex(&copy, value, length) == 1;
  // Runs on failure too, since a copy that failed or was never finished may still hold resources.
  EVP_MD_CTX_cleanup(&copy);
  return ok ? 1 : 0;
}

// The digest's own routine when it has one, else the key family's.
EVP_MD_SIGN_FN sign_routine(const EVP_MD* digest, const EVP_PKEY* key) {
  if (digest->sign != nullptr) return digest->sign;
  const kv::pkey::KeyTypeOps* ops = kv::pkey::ops_for(key->type);
  return ops != nullptr ? ops->sign : nullptr;
}
EVP_MD_VERIFY_FN verify_routine(const EVP_MD* digest, const EVP_PKEY* key) {
  if (digest->verify != nullptr) return digest->verify;
  const kv::pkey::KeyTypeOps* ops = kv::pkey::ops_for(key->type);
  return ops != nullptr ? ops->verify : nullptr;
}

}  // namespace

int EVP_SignFinal(EVP_MD_CTX* ctx, unsigned char* sig, unsigned int* siglen, EVP_PKEY* key) {
  constexpr int kFunction = EVP_F_EVP_SIGNFINAL;
  // Cleared before the checks, so a refusal below leaves a length of 0. It also means siglen can't
  // carry the size of sig in: the caller must provide enough room beforehand.
  if (siglen != nullptr) *siglen = 0;
  if (ctx == nullptr || ctx->digest == nullptr || sig == nullptr || siglen == nullptr || key == nullptr) {
    KV_EVP_ERR(kFunction, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (finish_copy(ctx, value, &length) == 0) return 0;
  const EVP_MD* digest = ctx->digest;
  if (!accepts(digest, key)) {
    KV_EVP_ERR(kFunction, EVP_R_WRONG_PUBLIC_KEY_TYPE);
    return 0;
  }
  const EVP_MD_SIGN_FN sign = sign_routine(digest, key);
  // A key container with no key in it gets the same error as a missing routine.
  if (sign == nullptr || key->pkey.ptr == nullptr) {
    KV_EVP_ERR(kFunction, EVP_R_NO_SIGN_FUNCTION_CONFIGURED);
    return 0;
  }
  return sign(digest->nid, value, length, sig, siglen, key->pkey.ptr);
}

// Returns -1 for a null argument or a mismatched key type, 0 when the digest can't be finished or
// no routine or key is present, and otherwise the routine's own result. Since -1 is nonzero, a
// plain truth test would take it for success.
int EVP_VerifyFinal(EVP_MD_CTX* ctx, const unsigned char* sig, unsigned int siglen, EVP_PKEY* key) {
  constexpr int kFunction = EVP_F_EVP_VERIFYFINAL;
  if (ctx == nullptr || ctx->digest == nullptr || sig == nullptr || key == nullptr) {
    KV_EVP_ERR(kFunction, ERR_R_PASSED_NULL_PARAMETER);
    return -1;
  }
  const EVP_MD* digest = ctx->digest;
  // Unlike in EVP_SignFinal, the key type is checked before the digest is finished, so a mismatch
  // costs no hashing.
  if (!accepts(digest, key)) {
    KV_EVP_ERR(kFunction, EVP_R_WRONG_PUBLIC_KEY_TYPE);
    return -1;
  }
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (finish_copy(ctx, value, &length) == 0) return 0;
  const EVP_MD_VERIFY_FN verify = verify_routine(digest, key);
  if (verify == nullptr || key->pkey.ptr == nullptr) {
    KV_EVP_ERR(kFunction, EVP_R_NO_VERIFY_FUNCTION_CONFIGURED);
    return 0;
  }
  return verify(digest->nid, value, length, sig, siglen, key->pkey.ptr);
}
