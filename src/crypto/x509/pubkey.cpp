// The public-key field: the subject's key as the certificate carries it, and the key
// container made from it on first use; the key's own octets by family.
#include <atomic>

#include "crypto/crypto.h"
#include "crypto/dsa/dsa.h"
#include "crypto/ec/ec.h"
#include "crypto/err/err.h"
#include "crypto/objects/objects.h"
#include "crypto/pkey/pkey.h"
#include "crypto/rsa/rsa.h"
#include "crypto/x509/x509.h"
#include "crypto/x509/x509_internal.h"

namespace {

std::atomic_ref<EVP_PKEY*> cached_key(X509_PUBKEY* field) { return std::atomic_ref<EVP_PKEY*>(field->pkey); }

// The key the field describes, in a new container; null (with the error queued) when the
// field holds no key the library can read.
EVP_PKEY* convert(const X509_PUBKEY* field) {
  if (field->public_key == nullptr || field->algor == nullptr) return nullptr;
  EVP_PKEY* key = EVP_PKEY_new();
  if (key == nullptr) {
    KV_ERR(ERR_LIB_X509, X509_F_X509_PUBKEY_GET, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  const int type = OBJ_obj2nid(field->algor->algorithm);
  const ASN1_TYPE* parameter = field->algor->parameter;
  if (EVP_PKEY_type(type) == EVP_PKEY_DSA && parameter != nullptr && parameter->type == ASN1_TAG_SEQUENCE) {
    // The group (p, q, g) travels in the algorithm's parameter; y alone in the key octets.
    DSA* dsa = DSA_new();
    if (dsa == nullptr) {
      KV_ERR(ERR_LIB_X509, X509_F_X509_PUBKEY_GET, ERR_R_MALLOC_FAILURE);
      EVP_PKEY_free(key);
      return nullptr;
    }
    dsa->write_params = 0;
    const unsigned char* p = parameter->value.string->data;
    if (d2i_DSAparams(&dsa, &p, parameter->value.string->length) == nullptr) {
      KV_ERR(ERR_LIB_X509, X509_F_X509_PUBKEY_GET, X509_R_ERR_ASN1_LIB);
      EVP_PKEY_free(key);
      return nullptr;
    }
    if (EVP_PKEY_assign(key, type, dsa) == 0) {
      DSA_free(dsa);
      EVP_PKEY_free(key);
      return nullptr;
    }
    key->save_parameters = 1;
  }
  // --- EC keys: the curve travels in the parameter, as a named curve's identifier or as
  // explicit parameters; the point alone in the key octets.
  if (EVP_PKEY_type(type) == EVP_PKEY_EC) {
    EC_GROUP* group = nullptr;
    if (parameter != nullptr && parameter->type == ASN1_TAG_OBJECT) {
      group = EC_GROUP_new_by_curve_name(OBJ_obj2nid(parameter->value.object));
      if (group != nullptr) EC_GROUP_set_asn1_flag(group, EC_FLAG_NAMED_CURVE);
    } else if (parameter != nullptr && parameter->type == ASN1_TAG_SEQUENCE) {
      const unsigned char* q = parameter->value.string->data;
      group = d2i_ECPKParameters(nullptr, &q, parameter->value.string->length);
      if (group != nullptr && q != parameter->value.string->data + parameter->value.string->length) {
        EC_GROUP_free(group);
        group = nullptr;
      }
    }
    // A point is whole octets: a key whose bit string declares unused bits is no point.
    const long unused = field->public_key->flags & ASN1_STRING_FLAG_UNUSED_BITS;
    if ((field->public_key->flags & ASN1_STRING_FLAG_BITS_LEFT) != 0 && unused != 0) {
      EC_GROUP_free(group);
      group = nullptr;
    }
    EC_KEY* ec = group != nullptr ? EC_KEY_new() : nullptr;
    if (ec == nullptr || EVP_PKEY_assign(key, type, ec) == 0) {
      KV_ERR(ERR_LIB_X509, X509_F_X509_PUBKEY_GET, X509_R_ERR_ASN1_LIB);
      EC_GROUP_free(group);
      EC_KEY_free(ec);
      EVP_PKEY_free(key);
      return nullptr;
    }
    ec->group = group;
  }
  // --- end of EC keys
  const unsigned char* p = field->public_key->data;
  if (d2i_PublicKey(type, &key, &p, field->public_key->length) == nullptr) {
    KV_ERR(ERR_LIB_X509, X509_F_X509_PUBKEY_GET, X509_R_ERR_ASN1_LIB);
    EVP_PKEY_free(key);
    return nullptr;
  }
  return key;
}

}  // namespace

int x509_pubkey_callback(int operation, ASN1_VALUE** value, const ASN1_ITEM*) {
  // Freed with the field, and before the field is decoded again: the key it made was the
  // old contents'.
  if (operation == OP_FREE_POST || operation == OP_D2I_PRE) {
    auto* field = reinterpret_cast<X509_PUBKEY*>(*value);
    EVP_PKEY_free(field->pkey);
    field->pkey = nullptr;
  }
  return 1;
}

// Filled once under lock 3, with a check before and after taking it: two connections
// sharing a trusted certificate never both make the key, and no caller sees its key
// replaced and freed under it.
EVP_PKEY* X509_PUBKEY_get(X509_PUBKEY* field) {
  if (field == nullptr) return nullptr;
  EVP_PKEY* key = cached_key(field).load(std::memory_order_acquire);
  if (key == nullptr) {
    ScopedLock guard(CRYPTO_LOCK_X509, true, __FILE__, __LINE__);
    key = cached_key(field).load(std::memory_order_acquire);
    if (key == nullptr) {
      key = convert(field);
      if (key == nullptr) return nullptr;
      cached_key(field).store(key, std::memory_order_release);
    }
  }
  EVP_PKEY_up_ref(key);
  return key;
}

namespace {

// A SEQUENCE parameter holding the der_length octets at der, which it takes over; null
// (with the error queued and der freed) when it cannot be made.
ASN1_STRING* sequence_of_der(unsigned char* der, int der_length) {
  ASN1_STRING* sequence = der_length > 0 ? ASN1_STRING_type_new(ASN1_TAG_SEQUENCE) : nullptr;
  if (sequence == nullptr) {
    KV_ERR(ERR_LIB_X509, X509_F_X509_PUBKEY_SET, ERR_R_MALLOC_FAILURE);
    CRYPTO_free(der);
    return nullptr;
  }
  ASN1_STRING_set0(sequence, der, der_length);
  return sequence;
}

}  // namespace

int X509_PUBKEY_set(X509_PUBKEY** slot, EVP_PKEY* key) {
  if (slot == nullptr || key == nullptr) return 0;
  // An RSA key, or one whose parameters are not saved, has a NULL parameter; a DSA key
  // carries its group as a SEQUENCE. The EC form joins with its family.
  const ASN1_OBJECT* object = OBJ_nid2obj(key->type);
  const bool null_parameter =
      key->type == EVP_PKEY_RSA || (key->save_parameters == 0 && key->type != EVP_PKEY_EC);
  if (object == nullptr || (!null_parameter && key->type != EVP_PKEY_DSA && key->type != EVP_PKEY_EC)) {
    KV_ERR(ERR_LIB_X509, X509_F_X509_PUBKEY_SET, X509_R_UNSUPPORTED_ALGORITHM);
    return 0;
  }
  ASN1_STRING* group = nullptr;
  // --- EC keys: a named curve by its identifier, other curves as explicit parameters.
  int parameter_type = null_parameter ? ASN1_TAG_NULL : ASN1_TAG_SEQUENCE;
  void* parameter_value = nullptr;
  if (key->type == EVP_PKEY_EC) {
    const EC_GROUP* curve = key->pkey.ec != nullptr ? key->pkey.ec->group : nullptr;
    if (curve == nullptr) {
      KV_ERR(ERR_LIB_X509, X509_F_X509_PUBKEY_SET, X509_R_UNSUPPORTED_ALGORITHM);
      return 0;
    }
    if ((EC_GROUP_get_asn1_flag(curve) & EC_FLAG_NAMED_CURVE) != 0 && EC_GROUP_get_curve_name(curve) != 0) {
      parameter_type = ASN1_TAG_OBJECT;
      parameter_value = const_cast<ASN1_OBJECT*>(OBJ_nid2obj(EC_GROUP_get_curve_name(curve)));
    } else {
      unsigned char* der = nullptr;
      const int der_length = i2d_ECPKParameters(curve, &der);
      group = sequence_of_der(der, der_length);
      if (group == nullptr) return 0;
      parameter_value = group;
    }
  }
  // --- end of EC keys
  if (!null_parameter && key->type == EVP_PKEY_DSA) {
    key->pkey.dsa->write_params = 0;
    unsigned char* der = nullptr;
    const int der_length = i2d_DSAparams(key->pkey.dsa, &der);
    group = sequence_of_der(der, der_length);
    if (group == nullptr) return 0;
  }
  X509_PUBKEY* field = X509_PUBKEY_new();
  unsigned char* octets = nullptr;
  const int length = field != nullptr ? i2d_PublicKey(key, &octets) : 0;
  if (field == nullptr || length <= 0 ||
      X509_ALGOR_set0(field->algor, object, parameter_type,
                      parameter_value != nullptr ? parameter_value : group) == 0) {
    if (field == nullptr || length > 0) KV_ERR(ERR_LIB_X509, X509_F_X509_PUBKEY_SET, ERR_R_MALLOC_FAILURE);
    ASN1_STRING_free(group);
    CRYPTO_free(octets);
    X509_PUBKEY_free(field);
    return 0;
  }
  ASN1_STRING_set0(field->public_key, octets, length);
  field->public_key->flags &= ~ASN1_STRING_FLAG_UNUSED_BITS;
  field->public_key->flags |= ASN1_STRING_FLAG_BITS_LEFT;
  X509_PUBKEY_free(*slot);
  *slot = field;
  return 1;
}

EVP_PKEY* X509_get_pubkey(X509* certificate) {
  if (certificate == nullptr || certificate->cert_info == nullptr) return nullptr;
  return X509_PUBKEY_get(certificate->cert_info->key);
}

EVP_PKEY* d2i_PublicKey(int type, EVP_PKEY** key, const unsigned char** cursor, long length) {
  EVP_PKEY* target = key != nullptr ? *key : nullptr;
  const bool made = target == nullptr;
  if (made) {
    target = EVP_PKEY_new();
    if (target == nullptr) {
      KV_ERR(ERR_LIB_ASN1, ASN1_F_D2I_PUBLICKEY, ERR_R_EVP_LIB);
      return nullptr;
    }
  }
  bool ok = false;
  switch (EVP_PKEY_type(type)) {
    case EVP_PKEY_RSA: {
      RSA* rsa = d2i_RSAPublicKey(nullptr, cursor, length);
      ok = rsa != nullptr && EVP_PKEY_assign(target, type, rsa) != 0;
      if (!ok) {
        RSA_free(rsa);
        KV_ERR(ERR_LIB_ASN1, ASN1_F_D2I_PUBLICKEY, ERR_R_ASN1_LIB);
      }
      break;
    }
    case EVP_PKEY_DSA: {
      // Into the record that holds the group already, when there is one.
      DSA* dsa = target->type == EVP_PKEY_DSA ? target->pkey.dsa : nullptr;
      const bool had_record = dsa != nullptr;
      if (had_record) target->pkey.dsa = nullptr;
      ok = d2i_DSAPublicKey(&dsa, cursor, length) != nullptr && EVP_PKEY_assign(target, type, dsa) != 0;
      if (!ok) {
        DSA_free(dsa);
        KV_ERR(ERR_LIB_ASN1, ASN1_F_D2I_PUBLICKEY, ERR_R_ASN1_LIB);
      }
      break;
    }
    case EVP_PKEY_EC: {
      // The point, checked to lie on the curve, into the record that holds the curve.
      EC_KEY* ec = target->type == EVP_PKEY_EC ? target->pkey.ec : nullptr;
      ok = ec != nullptr && o2i_ECPublicKey(&ec, cursor, length) != nullptr;
      if (!ok) KV_ERR(ERR_LIB_ASN1, ASN1_F_D2I_PUBLICKEY, ERR_R_EC_LIB);
      break;
    }
    default:
      KV_ERR(ERR_LIB_ASN1, ASN1_F_D2I_PUBLICKEY, ASN1_R_UNKNOWN_PUBLIC_KEY_TYPE);
      break;
  }
  if (!ok) {
    if (made) EVP_PKEY_free(target);
    return nullptr;
  }
  if (key != nullptr) *key = target;
  return target;
}

int i2d_PublicKey(EVP_PKEY* key, unsigned char** cursor) {
  switch (key != nullptr ? key->type : EVP_PKEY_NONE) {
    case EVP_PKEY_RSA:
      return i2d_RSAPublicKey(key->pkey.rsa, cursor);
    case EVP_PKEY_DSA:
      return i2d_DSAPublicKey(key->pkey.dsa, cursor);
    case EVP_PKEY_EC:
      return i2o_ECPublicKey(key->pkey.ec, cursor);
    default:
      KV_ERR(ERR_LIB_ASN1, ASN1_F_I2D_PUBLICKEY, ASN1_R_UNSUPPORTED_PUBLIC_KEY_TYPE);
      return -1;
  }
}

int X509_check_private_key(X509* certificate, EVP_PKEY* key) {
  EVP_PKEY* public_key = X509_get_pubkey(certificate);
  if (public_key == nullptr || key == nullptr) {
    EVP_PKEY_free(public_key);
    KV_ERR(ERR_LIB_X509, X509_F_X509_CHECK_PRIVATE_KEY, X509_R_UNKNOWN_KEY_TYPE);
    return 0;
  }
  const int answer = EVP_PKEY_cmp(public_key, key);
  EVP_PKEY_free(public_key);
  switch (answer) {
    case 1:
      return 1;
    case 0:
      KV_ERR(ERR_LIB_X509, X509_F_X509_CHECK_PRIVATE_KEY, X509_R_KEY_VALUES_MISMATCH);
      return 0;
    case -1:
      KV_ERR(ERR_LIB_X509, X509_F_X509_CHECK_PRIVATE_KEY, X509_R_KEY_TYPE_MISMATCH);
      return 0;
    default:
      if (key->type == EVP_PKEY_EC) {
        KV_ERR(ERR_LIB_X509, X509_F_X509_CHECK_PRIVATE_KEY, ERR_R_EC_LIB);
      } else if (key->type == EVP_PKEY_DH) {
        KV_ERR(ERR_LIB_X509, X509_F_X509_CHECK_PRIVATE_KEY, X509_R_CANT_CHECK_DH_KEY);
      } else {
        KV_ERR(ERR_LIB_X509, X509_F_X509_CHECK_PRIVATE_KEY, X509_R_UNKNOWN_KEY_TYPE);
      }
      return 0;
  }
}
