// The parameter and key questions the key container asks of a DSA key.
#include "crypto/dsa/dsa.h"

namespace {

bool same(const BIGNUM* a, const BIGNUM* b) { return a != nullptr && b != nullptr && BN_cmp(a, b) == 0; }

}  // namespace

int DSA_bits(const DSA* dsa) { return dsa->p != nullptr ? BN_num_bits(dsa->p) : 0; }

int DSA_missing_parameters(const DSA* dsa) {
  return dsa->p == nullptr || dsa->q == nullptr || dsa->g == nullptr ? 1 : 0;
}

int DSA_copy_parameters(DSA* to, const DSA* from) {
  if (DSA_missing_parameters(from) != 0) return 0;
  BIGNUM* p = BN_dup(from->p);
  BIGNUM* q = BN_dup(from->q);
  BIGNUM* g = BN_dup(from->g);
  if (p == nullptr || q == nullptr || g == nullptr) {
    BN_free(p);
    BN_free(q);
    BN_free(g);
    return 0;
  }
  BN_free(to->p);
  BN_free(to->q);
  BN_free(to->g);
  to->p = p;
  to->q = q;
  to->g = g;
  // A context cached for the old p must not serve the new one.
  BN_MONT_CONTEXT_free(to->mont_p);
  to->mont_p = nullptr;
  return 1;
}

int DSA_cmp_parameters(const DSA* a, const DSA* b) {
  return same(a->p, b->p) && same(a->q, b->q) && same(a->g, b->g) ? 1 : 0;
}

int DSA_cmp_public(const DSA* a, const DSA* b) { return same(a->pub_key, b->pub_key) ? 1 : 0; }
