// Certificate sets: the own certificates and keys of a context or connection by key type,
// with the temporary keys; and the record in which a session keeps what the server sent.
#include "crypto/bn/bn.h"
#include "crypto/dh/dh.h"
#include "crypto/ec/ec.h"
#include "crypto/err/err.h"
#include "crypto/pkey/pkey.h"
#include "crypto/rsa/rsa.h"
#include "crypto/x509/x509.h"
#include "ssl/ssl_local.h"

namespace {

// The RSA method flag that marks keys whose private half cannot be checked against a
// certificate (a key held in a device).
constexpr int kRsaMethodFlagNoCheck = 0x1;

// Drops one reference per filled slot and leaves the array empty. It serves both the own
// certificates of a set and the peer's in a session record.
void release_slots(SSL_CERT_SLOT* slots) {
  for (int i = 0; i < SSL_PKEY_NUM; ++i) {
    X509_free(slots[i].x509);
    EVP_PKEY_free(slots[i].privatekey);
    slots[i] = SSL_CERT_SLOT{};
  }
}

// A copy of DH parameters with copies of their key pair, or null.
DH* dup_dh(const DH* dh, int* reason) {
  // Only the parameters come over here; the key pair is added below. On failure reason receives
  // the library code that the caller queues, as nothing is queued in this function.
  DH* copy = DHparams_dup(const_cast<DH*>(dh));
  if (copy == nullptr) {
    *reason = ERR_R_DH_LIB;
    return nullptr;
  }
  // A half that is absent in the source stays absent in the copy, so parameters without a key pair
  // are a valid input.
  if ((dh->priv_key != nullptr && (copy->priv_key = BN_dup(dh->priv_key)) == nullptr) ||
      (dh->pub_key != nullptr && (copy->pub_key = BN_dup(dh->pub_key)) == nullptr)) {
    // The copy already owns whatever was duplicated before the failure, so freeing it releases
    // that as well.
    DH_free(copy);
    *reason = ERR_R_BN_LIB;
    return nullptr;
  }
  return copy;
}

// The type is tested first because pkey.rsa may be read only for an RSA key. A true result makes
// set_cert and set_pkey accept the pair without comparing its halves.
bool unchecked_rsa(const EVP_PKEY* key) {
  return key->type == EVP_PKEY_RSA && (RSA_flags(key->pkey.rsa) & kRsaMethodFlagNoCheck) != 0;
}

}  // namespace

SSL_CERT* ssl_cert_new() {
  SSL_CERT* set = KV_ALLOC_RECORD(SSL_CERT);
  if (set == nullptr) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_CERT_NEW, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  *set = SSL_CERT{};
  // current_slot points into the record itself, so it needs a valid target from the start and can
  // never be copied as a plain pointer to another set.
  set->current_slot = &set->slots[SSL_PKEY_RSA_ENC];
  set->references = 1;
  return set;
}

// Makes an independent set for a connection. Certificates, private keys and the temporary RSA key
// are shared by reference, while the temporary DH and EC keys are duplicated.
SSL_CERT* ssl_cert_dup(const SSL_CERT* set) {
  SSL_CERT* copy = KV_ALLOC_RECORD(SSL_CERT);
  if (copy == nullptr) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_CERT_DUP, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  *copy = SSL_CERT{};
  // The position is carried over as an index: if the source points at its slots[2], the difference
  // is 2 and the copy points at its own slots[2]. Copying the pointer would tie the copy to the
  // source's lifetime.
  copy->current_slot = &copy->slots[set->current_slot - set->slots];
  copy->valid = set->valid;
  copy->mask = set->mask;
  copy->export_mask = set->export_mask;
  if (set->tmp_rsa != nullptr) {
    RSA_up_ref(set->tmp_rsa);
    copy->tmp_rsa = set->tmp_rsa;
  }
  if (set->tmp_dh != nullptr) {
    int reason = 0;
    copy->tmp_dh = dup_dh(set->tmp_dh, &reason);
    if (copy->tmp_dh == nullptr) {
      KV_ERR(ERR_LIB_SSL, SSL_F_SSL_CERT_DUP, reason);
      // Releasing the unfinished copy also gives back the references and keys it has gathered so
      // far.
      ssl_cert_release(copy);
      return nullptr;
    }
  }
  if (set->tmp_ec != nullptr) {
    copy->tmp_ec = EC_KEY_dup(set->tmp_ec);
    if (copy->tmp_ec == nullptr) {
      KV_ERR(ERR_LIB_SSL, SSL_F_SSL_CERT_DUP, ERR_R_EC_LIB);
      ssl_cert_release(copy);
      return nullptr;
    }
  }
  copy->tmp_rsa_hook = set->tmp_rsa_hook;
  copy->tmp_dh_hook = set->tmp_dh_hook;
  copy->tmp_ec_hook = set->tmp_ec_hook;
  for (int i = 0; i < SSL_PKEY_NUM; ++i) {
    if (set->slots[i].x509 != nullptr) {
      // The reference is taken before the pointer is stored, so each set can later release its
      // slots on its own.
      X509_up_ref(set->slots[i].x509);
      copy->slots[i].x509 = set->slots[i].x509;
    }
    if (set->slots[i].privatekey != nullptr) {
      EVP_PKEY_up_ref(set->slots[i].privatekey);
      copy->slots[i].privatekey = set->slots[i].privatekey;
    }
  }
  copy->references = 1;
  return copy;
}

void ssl_cert_release(SSL_CERT* set) {
  if (set == nullptr) return;
  // The count is changed under the lock and the result of that same step decides, so of several
  // threads releasing the set just one goes on to free it.
  if (KV_ADD_LOCKED(&set->references, -1, CRYPTO_LOCK_SSL_CERT) > 0) return;
  RSA_free(set->tmp_rsa);
  DH_free(set->tmp_dh);
  EC_KEY_free(set->tmp_ec);
  release_slots(set->slots);
  CRYPTO_free(set);
}

// Makes sure the field holds a set, creating one on first use. An existing set is left as it is,
// so the call may be repeated before every change.
int ssl_cert_inst(SSL_CERT** field) {
  if (field == nullptr) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_CERT_INST, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (*field == nullptr) {
    *field = ssl_cert_new();
    if (*field == nullptr) {
      KV_ERR(ERR_LIB_SSL, SSL_F_SSL_CERT_INST, ERR_R_MALLOC_FAILURE);
      return 0;
    }
  }
  return 1;
}

// The new record starts with one reference, owned by the caller and given back through
// ssl_sess_cert_release.
SSL_SESS_CERT* ssl_sess_cert_new() {
  SSL_SESS_CERT* record = KV_ALLOC_RECORD(SSL_SESS_CERT);
  if (record == nullptr) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_SESS_CERT_NEW, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  *record = SSL_SESS_CERT{};
  // Like current_slot in a set, this points into the record's own array.
  record->peer_slot = &record->peer_slots[SSL_PKEY_RSA_ENC];
  record->references = 1;
  return record;
}

void ssl_sess_cert_release(SSL_SESS_CERT* record) {
  if (record == nullptr) return;
  if (KV_ADD_LOCKED(&record->references, -1, CRYPTO_LOCK_SSL_SESS_CERT) > 0) return;
  // The chain holds its own certificate references, separate from those in peer_slots, so both are
  // released.
  Stack<X509>::pop_free(record->chain, X509_free);
  release_slots(record->peer_slots);
  RSA_free(record->peer_tmp_rsa);
  DH_free(record->peer_tmp_dh);
  EC_KEY_free(record->peer_tmp_ec);
  CRYPTO_free(record);
}

// Maps a key to its slot index, or -1 if there is no key or its type has no slot. A given key
// decides alone; the certificate is consulted only when key is null.
int ssl_cert_type(X509* certificate, EVP_PKEY* key) {
  EVP_PKEY* taken = nullptr;
  if (key == nullptr) {
    if (certificate == nullptr) return -1;
    taken = X509_get_pubkey(certificate);
    key = taken;
    if (key == nullptr) return -1;
  }
  int slot = -1;
  switch (key->type) {
    case EVP_PKEY_RSA:
      // An RSA key goes to this one slot, whatever its certificate says about its use.
      slot = SSL_PKEY_RSA_ENC;
      break;
    case EVP_PKEY_DSA:
      slot = SSL_PKEY_DSA_SIGN;
      break;
    case EVP_PKEY_EC:
      slot = SSL_PKEY_ECC;
      break;
    default:
      break;
  }
  // Only a key fetched from the certificate is released; for a key passed in by the caller, taken
  // is still null.
  EVP_PKEY_free(taken);
  return slot;
}

namespace {

// Puts a certificate in the slot of its key type and makes that slot current. A private key
// already there stays only if it matches or cannot be checked.
[[nodiscard]] int set_cert(SSL_CERT* set, X509* certificate) {
  EVP_PKEY* key = X509_get_pubkey(certificate);
  if (key == nullptr) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_SET_CERT, SSL_R_X509_LIB);
    return 0;
  }
  const int slot = ssl_cert_type(certificate, key);
  if (slot < 0) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_SET_CERT, SSL_R_UNKNOWN_CERTIFICATE_TYPE);
    EVP_PKEY_free(key);
    return 0;
  }
  EVP_PKEY* private_key = set->slots[slot].privatekey;
  if (private_key != nullptr) {
    // Keys may lack parameters that their counterpart has. A failed copy is tolerated, so its
    // result is dropped and the queue emptied; the check below decides.
    static_cast<void>(EVP_PKEY_copy_parameters(key, private_key));
    ERR_clear_queue();
    if (!unchecked_rsa(private_key) && !X509_check_private_key(certificate, private_key)) {
      // The certificate wins: the key that does not belong to it leaves the slot.
      EVP_PKEY_free(private_key);
      set->slots[slot].privatekey = nullptr;
      ERR_clear_queue();
    }
  }
  EVP_PKEY_free(key);
  X509_free(set->slots[slot].x509);
  // The set takes its own reference, and the caller keeps the one it came with.
  X509_up_ref(certificate);
  set->slots[slot].x509 = certificate;
  set->current_slot = &set->slots[slot];
  // The slots have changed, so the set no longer counts as valid.
  set->valid = 0;
  return 1;
}

// The counterpart of set_cert with the opposite outcome on a mismatch: the stored certificate is
// dropped and the call fails, leaving the new key out of the slot.
[[nodiscard]] int set_pkey(SSL_CERT* set, EVP_PKEY* key) {
  const int slot = ssl_cert_type(nullptr, key);
  if (slot < 0) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_SET_PKEY, SSL_R_UNKNOWN_CERTIFICATE_TYPE);
    return 0;
  }
  X509* certificate = set->slots[slot].x509;
  if (certificate != nullptr) {
    EVP_PKEY* public_key = X509_get_pubkey(certificate);
    if (public_key != nullptr) static_cast<void>(EVP_PKEY_copy_parameters(public_key, key));
    EVP_PKEY_free(public_key);
    // Emptied before the check, so that on a mismatch the queue holds what the check itself
    // reported.
    ERR_clear_queue();
    if (!unchecked_rsa(key) && !X509_check_private_key(certificate, key)) {
      X509_free(certificate);
      set->slots[slot].x509 = nullptr;
      return 0;
    }
  }
  EVP_PKEY_free(set->slots[slot].privatekey);
  EVP_PKEY_up_ref(key);
  set->slots[slot].privatekey = key;
  set->current_slot = &set->slots[slot];
  set->valid = 0;
  return 1;
}

}  // namespace

// The connection gets a set of its own if it has none, so the change does not reach the context's
// set.
int ssl_use_certificate(SSL* s, X509* certificate) {
  if (s == nullptr || certificate == nullptr) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_USE_CERTIFICATE, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (!ssl_cert_inst(&s->cert)) return 0;
  return set_cert(s->cert, certificate);
}

// Works with ssl_use_certificate in either order; whichever comes second is checked against what
// the slot already holds.
int ssl_use_private_key(SSL* s, EVP_PKEY* key) {
  if (s == nullptr || key == nullptr) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_USE_PRIVATEKEY, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (!ssl_cert_inst(&s->cert)) return 0;
  return set_pkey(s->cert, key);
}
