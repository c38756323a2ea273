// The elliptic-curve parts of the client handshake: the server's named curve and point in
// its key exchange, the client's ECDH key exchange, and the check of an EC certificate
// against the suite.
#include <cstring>

#include "crypto/bn/bn.h"
#include "crypto/buffer/buffer.h"
#include "crypto/ec/ec.h"
#include "crypto/ecdh/ecdh.h"
#include "crypto/err/err.h"
#include "crypto/objects/object_nids.h"
#include "crypto/objects/objects.h"
#include "crypto/pkey/pkey.h"
#include "crypto/x509/x509.h"
#include "crypto/x509v3/x509v3.h"
#include "ssl/s3_client.h"

namespace {

constexpr int kCurveTypeNamed = 3;
// Export suites take curves of at most this many bits.
constexpr int kExportCurveBits = 163;
// The reason an ECDH failure gives; it has no text.
constexpr int kReasonEcdhFailure = 43;

// The named curves by their wire id, 1 to 25.
constexpr int kCurves[] = {
    NID_sect163k1, NID_sect163r1,  NID_sect163r2, NID_sect193r1, NID_sect193r2,  NID_sect233k1, NID_sect233r1,
    NID_sect239k1, NID_sect283k1,  NID_sect283r1, NID_sect409k1, NID_sect409r1,  NID_sect571k1, NID_sect571r1,
    NID_secp160k1, NID_secp160r1,  NID_secp160r2, NID_secp192k1, NID_prime192v1, NID_secp224k1, NID_secp224r1,
    NID_secp256k1, NID_prime256v1, NID_secp384r1, NID_secp521r1,
};

int kx_fail(SSL* s, int reason, int alert) {
  return ssl3_step_fail(s, SSL_F_SSL3_GET_KEY_EXCHANGE, reason, alert);
}

struct ContextGuard {
  BN_CTX* ctx = BN_CTX_new();
  ~ContextGuard() { BN_CTX_free(ctx); }
};

}  // namespace

int ssl3_curve_nid(unsigned int id) {
  if (id < 1 || id > sizeof kCurves / sizeof kCurves[0]) return 0;
  return kCurves[id - 1];
}

int ssl3_get_ecdh_params(SSL* s, kv::ssl::MessageReader* r, SSL_SESS_CERT* sc) {
  const SSL_CIPHER* suite = s->v3_state->handshake.new_cipher;
  unsigned int curve_type = 0;
  unsigned int curve_id = 0;
  // The id is two bytes; every named curve has a first byte of 0.
  const int nid =
      r->u8(&curve_type) && r->u16(&curve_id) && curve_type == kCurveTypeNamed && (curve_id >> 8) == 0
          ? ssl3_curve_nid(curve_id)
          : 0;
  if (nid == 0) return kx_fail(s, SSL_R_UNABLE_TO_FIND_ECDH_PARAMETERS, SSL_AD_INTERNAL_ERROR);
  EC_KEY* key = EC_KEY_new_by_curve_name(nid);
  if (key == nullptr) return kx_fail(s, ERR_R_EC_LIB, -1);
  sc->peer_tmp_ec = key;
  const EC_GROUP* group = EC_KEY_get0_group(key);
  if (ssl_suite_is_export(*suite) && EC_GROUP_get_degree(group) > kExportCurveBits) {
    return kx_fail(s, SSL_R_ECGROUP_TOO_LARGE_FOR_CIPHER, SSL_AD_EXPORT_RESTRICTION);
  }
  const unsigned char* encoded = nullptr;
  std::size_t length = 0;
  if (!r->vector(1, &encoded, &length)) return kx_fail(s, SSL_R_BAD_ECPOINT, SSL_AD_DECODE_ERROR);
  ContextGuard guard;
  EC_POINT* point = EC_POINT_new(group);
  // The decoder refuses a point off the curve; setting it as the key refuses infinity.
  const bool ok = guard.ctx != nullptr && point != nullptr &&
                  EC_POINT_oct2point(group, point, encoded, length, guard.ctx) &&
                  EC_KEY_set_public_key(key, point);
  EC_POINT_free(point);
  if (!ok) return kx_fail(s, SSL_R_BAD_ECPOINT, SSL_AD_DECODE_ERROR);
  return 1;
}

// Side channels: the key pair and the shared secret come from the EC module's secret-scalar
// paths; the secret is copied and digested only, and wiped on every way out.
int ssl3_ecdh_exchange(SSL* s, SSL_SESS_CERT* sc) {
  auto fail = [s](int reason, int alert) {
    return ssl3_step_fail(s, SSL_F_SSL3_SEND_CLIENT_KEY_EXCHANGE, reason, alert);
  };
  if (sc == nullptr) return fail(ERR_R_INTERNAL_ERROR, SSL_AD_HANDSHAKE_FAILURE);
  EC_KEY* server = sc->peer_tmp_ec;
  EC_KEY* from_certificate = nullptr;
  if (server == nullptr) {
    X509* certificate = sc->peer_slots[SSL_PKEY_ECC].x509;
    EVP_PKEY* key = certificate != nullptr ? X509_get_pubkey(certificate) : nullptr;
    from_certificate = key != nullptr && key->type == EVP_PKEY_EC ? EVP_PKEY_get1_EC_KEY(key) : nullptr;
    EVP_PKEY_free(key);
    ERR_clear_queue();
    server = from_certificate;
  }
  const EC_GROUP* group = server != nullptr ? EC_KEY_get0_group(server) : nullptr;
  const EC_POINT* point = server != nullptr ? EC_KEY_get0_public_key(server) : nullptr;
  if (group == nullptr || point == nullptr) {
    EC_KEY_free(from_certificate);
    return fail(ERR_R_INTERNAL_ERROR, SSL_AD_HANDSHAKE_FAILURE);
  }
  EC_KEY* client = EC_KEY_new();
  if (client == nullptr || !EC_KEY_set_group(client, group) || !EC_KEY_generate_key(client)) {
    EC_KEY_free(client);
    EC_KEY_free(from_certificate);
    return fail(ERR_R_EC_LIB, SSL_AD_HANDSHAKE_FAILURE);
  }
  const auto secret_length = static_cast<std::size_t>((EC_GROUP_get_degree(group) + 7) / 8);
  unsigned char secret[(571 + 7) / 8];
  WipeOnExit wipe(secret, sizeof secret);
  int result = -1;
  if (secret_length > sizeof secret) {
    fail(ERR_R_INTERNAL_ERROR, SSL_AD_HANDSHAKE_FAILURE);
  } else if (ECDH_compute_key(secret, secret_length, point, client, nullptr) <= 0) {
    fail(kReasonEcdhFailure, SSL_AD_HANDSHAKE_FAILURE);
  } else {
    const int made = s->method->enc_method->generate_master_secret(s, s->session->master_key, secret,
                                                                   static_cast<int>(secret_length));
    if (made > 0) {
      s->session->master_key_length = made;
      result = 0;
    }
  }
  EC_KEY_free(from_certificate);
  if (result < 0) {
    EC_KEY_free(client);
    return -1;
  }
  // The client's point, uncompressed, as vector(1).
  ContextGuard guard;
  const EC_POINT* own = EC_KEY_get0_public_key(client);
  const std::size_t length =
      guard.ctx != nullptr
          ? EC_POINT_point2oct(group, own, POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, guard.ctx)
          : 0;
  unsigned char* start =
      length > 0 && length < 256 && BUF_MEM_grow_clean(s->handshake_buffer, static_cast<int>(length) + 5)
          ? reinterpret_cast<unsigned char*>(s->handshake_buffer->data)
          : nullptr;
  if (start == nullptr ||
      EC_POINT_point2oct(group, own, POINT_CONVERSION_UNCOMPRESSED, start + 5, length, guard.ctx) != length) {
    EC_KEY_free(client);
    return fail(ERR_R_EC_LIB, SSL_AD_INTERNAL_ERROR);
  }
  EC_KEY_free(client);
  start[4] = static_cast<unsigned char>(length);
  return static_cast<int>(length) + 1;
}

bool ssl3_check_ec_cert(X509* certificate, EVP_PKEY* key, const SSL_CIPHER* suite) {
  const std::uint32_t algorithms = suite->algorithms;
  // An EC certificate serves only suites that sign with it or take their key from it.
  if ((algorithms & (SSL_AUTH_ECDSA | SSL_KX_ECDH)) == 0) return false;
  if (ssl_suite_is_export(*suite) && (key == nullptr || EVP_PKEY_bits(key) > kExportCurveBits)) return false;
  // Fills the extension cache.
  X509_check_purpose(certificate, -1, 0);
  const bool has_usage = (certificate->ext_flags & EXT_FLAG_KEY_USAGE) != 0;
  if ((algorithms & SSL_KX_ECDH) != 0) {
    if (has_usage && (certificate->key_usage & KU_KEY_AGREEMENT) == 0) return false;
    const int signature = OBJ_obj2nid(certificate->sig_alg->algorithm);
    if ((algorithms & SSL_AUTH_ECDSA) != 0) return signature == NID_ecdsa_with_SHA1;
    if ((algorithms & SSL_AUTH_RSA) != 0) {
      return signature == NID_md2WithRSAEncryption || signature == NID_md4WithRSAEncryption ||
             signature == NID_md5WithRSAEncryption;
    }
    return true;
  }
  if ((algorithms & SSL_AUTH_ECDSA) != 0 && has_usage &&
      (certificate->key_usage & KU_DIGITAL_SIGNATURE) == 0) {
    return false;
  }
  return true;
}
