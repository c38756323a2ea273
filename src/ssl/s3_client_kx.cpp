// The client's messages after the server's hello done: its certificate (or the answer that
// it has none), the key exchange that fixes the master secret, and the certificate verify.
#include <cstring>

#include "crypto/bn/bn.h"
#include "crypto/buffer/buffer.h"
#include "crypto/dh/dh.h"
#include "crypto/dsa/dsa.h"
#include "crypto/err/err.h"
#include "crypto/objects/object_nids.h"
#include "crypto/pkey/pkey.h"
#include "crypto/rand/rand.h"
#include "crypto/rsa/rsa.h"
#include "crypto/x509/x509.h"
#include "ssl/s3_client.h"

namespace {

constexpr int kHeader = 4;
constexpr int kPreMasterLength = 48;

// Makes room for a message body of `body` bytes. The start of the buffer, or null after
// "BUF lib".
unsigned char* message_room(SSL* s, int function, std::size_t body) {
  if (body > 0x7FFF0000U || !BUF_MEM_grow_clean(s->handshake_buffer, static_cast<int>(body) + kHeader)) {
    KV_ERR(ERR_LIB_SSL, function, ERR_R_BUF_LIB);
    return nullptr;
  }
  return reinterpret_cast<unsigned char*>(s->handshake_buffer->data);
}

// Fills the header of the message of `body` bytes at the buffer's start, moves to state B
// and sets up the write.
void close_message(SSL* s, int type, std::size_t body, int state_b) {
  auto* p = reinterpret_cast<unsigned char*>(s->handshake_buffer->data);
  p[0] = static_cast<unsigned char>(type);
  p[1] = static_cast<unsigned char>(body >> 16);
  p[2] = static_cast<unsigned char>(body >> 8);
  p[3] = static_cast<unsigned char>(body);
  s->state = state_b;
  s->handshake_length = static_cast<int>(body) + kHeader;
  s->handshake_offset = 0;
}

int kx_fail(SSL* s, int reason, int alert) {
  return ssl3_step_fail(s, SSL_F_SSL3_SEND_CLIENT_KEY_EXCHANGE, reason, alert);
}

// The master secret from the pre-master secret; the caller wipes the pre-master secret.
// Side channels: the secrets pass through the digests only, which run in constant time.
[[nodiscard]] bool make_master(SSL* s, const unsigned char* pre_master, int length) {
  const int made =
      s->method->enc_method->generate_master_secret(s, s->session->master_key, pre_master, length);
  if (made <= 0) return false;
  s->session->master_key_length = made;
  return true;
}

// The RSA key exchange: a fresh pre-master secret carrying the offered version, encrypted
// to the server. The body's length, or -1.
// Side channels: the pre-master secret is random bytes copied and encrypted with the
// server's public key; no branch or index depends on it; it is wiped on every way out.
int rsa_exchange(SSL* s, SSL_SESS_CERT* sc) {
  RSA* rsa = sc->peer_tmp_rsa;
  EVP_PKEY* key = nullptr;
  if (rsa == nullptr) {
    X509* certificate = sc->peer_slots[SSL_PKEY_RSA_ENC].x509;
    key = certificate != nullptr ? X509_get_pubkey(certificate) : nullptr;
    if (key == nullptr || key->type != EVP_PKEY_RSA) {
      EVP_PKEY_free(key);
      return kx_fail(s, ERR_R_INTERNAL_ERROR, SSL_AD_HANDSHAKE_FAILURE);
    }
    rsa = key->pkey.rsa;
  }
  const bool tls = s->version > SSL3_VERSION;
  const int size = RSA_size(rsa);
  unsigned char* start =
      message_room(s, SSL_F_SSL3_SEND_CLIENT_KEY_EXCHANGE, static_cast<std::size_t>(size) + 2);
  if (start == nullptr) {
    EVP_PKEY_free(key);
    return -1;
  }
  // Cleared first: the pool mixes in the bytes it is handed to fill.
  unsigned char pre_master[kPreMasterLength] = {};
  WipeOnExit wipe(pre_master, sizeof pre_master);
  pre_master[0] = static_cast<unsigned char>(s->client_version >> 8);
  pre_master[1] = static_cast<unsigned char>(s->client_version);
  if (RAND_bytes(pre_master + 2, kPreMasterLength - 2) <= 0) {
    EVP_PKEY_free(key);
    return -1;
  }
  unsigned char* out = start + kHeader + (tls ? 2 : 0);
  int n = RSA_public_encrypt(kPreMasterLength, pre_master, out, rsa, RSA_PKCS1_PADDING);
  EVP_PKEY_free(key);
  // Test options that damage the exchange: the server must notice either.
  if ((s->options & SSL_OP_PKCS1_CHECK_1) != 0 && n > 1) ++out[1];
  if ((s->options & SSL_OP_PKCS1_CHECK_2) != 0) pre_master[0] = 0x70;
  if (n <= 0) return kx_fail(s, SSL_R_BAD_RSA_ENCRYPT, -1);
  if (tls) {
    start[kHeader] = static_cast<unsigned char>(n >> 8);
    start[kHeader + 1] = static_cast<unsigned char>(n);
    n += 2;
  }
  if (!make_master(s, pre_master, kPreMasterLength)) return -1;
  return n;
}

// The ephemeral DH key exchange: a key pair in the server's group, the shared secret as the
// pre-master secret, the public value sent. The body's length, or -1.
// Side channels: the shared secret comes from the constant-time exponentiation of the DH
// module; its length (leading zero bytes dropped) is what the standard sends; it is wiped.
int dh_exchange(SSL* s, SSL_SESS_CERT* sc) {
  if (sc == nullptr) return kx_fail(s, SSL_R_UNEXPECTED_MESSAGE, SSL_AD_UNEXPECTED_MESSAGE);
  DH* server = sc->peer_tmp_dh;
  if (server == nullptr) return kx_fail(s, SSL_R_UNABLE_TO_FIND_DH_PARAMETERS, SSL_AD_HANDSHAKE_FAILURE);
  DH* client = DHparams_dup(server);
  if (client == nullptr || !DH_generate_key(client)) {
    DH_free(client);
    return kx_fail(s, ERR_R_DH_LIB, SSL_AD_INTERNAL_ERROR);
  }
  const int size = DH_size(client);
  auto* secret = static_cast<unsigned char*>(KV_ALLOC(size));
  if (secret == nullptr) {
    DH_free(client);
    return kx_fail(s, ERR_R_MALLOC_FAILURE, SSL_AD_INTERNAL_ERROR);
  }
  const int length = DH_compute_key(secret, server->pub_key, client);
  bool ok = length > 0;
  if (!ok) {
    kx_fail(s, ERR_R_DH_LIB, SSL_AD_HANDSHAKE_FAILURE);
  } else {
    ok = make_master(s, secret, length);
  }
  CRYPTO_wipe(secret, static_cast<std::size_t>(size));
  CRYPTO_free(secret);
  if (!ok) {
    DH_free(client);
    return -1;
  }
  const int public_length = BN_num_bytes(client->pub_key);
  unsigned char* start =
      message_room(s, SSL_F_SSL3_SEND_CLIENT_KEY_EXCHANGE, static_cast<std::size_t>(public_length) + 2);
  if (start == nullptr) {
    DH_free(client);
    return -1;
  }
  start[kHeader] = static_cast<unsigned char>(public_length >> 8);
  start[kHeader + 1] = static_cast<unsigned char>(public_length);
  BN_bn2bin(client->pub_key, start + kHeader + 2);
  DH_free(client);
  return public_length + 2;
}

}  // namespace

int ssl3_send_client_certificate(SSL* s) {
  SSL3_HANDSHAKE_STATE& h = s->v3_state->handshake;
  if (s->state == SSL3_ST_CW_CERT_A) {
    const bool have = s->cert != nullptr && s->cert->current_slot->x509 != nullptr &&
                      s->cert->current_slot->privatekey != nullptr;
    s->state = have ? SSL3_ST_CW_CERT_C : SSL3_ST_CW_CERT_B;
  }
  if (s->state == SSL3_ST_CW_CERT_B) {
    int answer = 0;
    X509* certificate = nullptr;
    EVP_PKEY* key = nullptr;
    if (s->ctx->client_cert_cb != nullptr) answer = s->ctx->client_cert_cb(s, &certificate, &key);
    if (answer < 0) {
      s->io_wait = SSL_X509_LOOKUP;
      return -1;
    }
    s->io_wait = SSL_NOTHING;
    if (answer == 1 && certificate != nullptr && key != nullptr) {
      if (!ssl_use_certificate(s, certificate) || !ssl_use_private_key(s, key)) answer = 0;
    } else if (answer == 1) {
      KV_ERR(ERR_LIB_SSL, SSL_F_SSL3_SEND_CLIENT_CERTIFICATE, SSL_R_BAD_DATA_RETURNED_BY_CALLBACK);
      answer = 0;
    }
    X509_free(certificate);
    EVP_PKEY_free(key);
    if (answer == 0) {
      if (s->version == SSL3_VERSION) {
        // SSL 3.0 says it with a warning and sends no certificate message.
        h.cert_request = 0;
        ssl3_queue_alert(s, SSL3_AL_WARNING, SSL_AD_NO_CERTIFICATE);
        return 1;
      }
      h.cert_request = 2;
    }
    s->state = SSL3_ST_CW_CERT_C;
  }
  if (s->state == SSL3_ST_CW_CERT_C) {
    X509* own = h.cert_request == 2 ? nullptr : s->cert->current_slot->x509;
    const unsigned long length = ssl3_output_cert_chain(s, own);
    if (length == 0) return -1;
    s->state = SSL3_ST_CW_CERT_D;
    s->handshake_length = static_cast<int>(length);
    s->handshake_offset = 0;
  }
  return ssl3_write_handshake(s, SSL3_RT_HANDSHAKE);
}

int ssl3_send_client_key_exchange(SSL* s) {
  if (s->state == SSL3_ST_CW_KEY_EXCH_A) {
    SSL_SESS_CERT* sc = s->session->peer_certs;
    const std::uint32_t algorithms = s->v3_state->handshake.new_cipher->algorithms;
    int n = 0;
    if ((algorithms & SSL_KX_RSA) != 0) {
      if (sc == nullptr) return kx_fail(s, ERR_R_INTERNAL_ERROR, SSL_AD_HANDSHAKE_FAILURE);
      n = rsa_exchange(s, sc);
    } else if ((algorithms & (SSL_KX_EDH | SSL_KX_DH_RSA | SSL_KX_DH_DSS)) != 0) {
      n = dh_exchange(s, sc);
    } else if ((algorithms & (SSL_KX_ECDH | SSL_KX_ECDHE)) != 0) {
      n = ssl3_ecdh_exchange(s, sc);
    } else {
      return kx_fail(s, ERR_R_INTERNAL_ERROR, SSL_AD_HANDSHAKE_FAILURE);
    }
    if (n < 0) return -1;
    close_message(s, SSL3_MT_CLIENT_KEY_EXCHANGE, static_cast<std::size_t>(n), SSL3_ST_CW_KEY_EXCH_B);
  }
  return ssl3_write_handshake(s, SSL3_RT_HANDSHAKE);
}

int ssl3_send_client_verify(SSL* s) {
  SSL3_CONN_STATE* s3 = s->v3_state;
  if (s->state == SSL3_ST_CW_CERT_VRFY_A) {
    auto fail = [s](int reason) { return ssl3_step_fail(s, SSL_F_SSL3_SEND_CLIENT_VERIFY, reason, -1); };
    EVP_PKEY* key = s->cert->current_slot->privatekey;
    const SSL_CRYPTO_METHOD* enc = s->method->enc_method;
    unsigned char digests[16 + 20];
    WipeOnExit wipe(digests, sizeof digests);
    if (key == nullptr || enc->cert_verify_mac(s, &s3->finish_sha1, digests + 16) <= 0) {
      return fail(ERR_R_INTERNAL_ERROR);
    }
    const int size = EVP_PKEY_size(key);
    unsigned char* start = message_room(s, SSL_F_SSL3_SEND_CLIENT_VERIFY, static_cast<std::size_t>(size) + 2);
    if (start == nullptr) return -1;
    unsigned char* out = start + kHeader + 2;
    unsigned int length = 0;
    if (key->type == EVP_PKEY_RSA) {
      if (enc->cert_verify_mac(s, &s3->finish_md5, digests) <= 0) return fail(ERR_R_INTERNAL_ERROR);
      if (!RSA_sign(NID_md5_sha1, digests, sizeof digests, out, &length, key->pkey.rsa)) {
        return fail(ERR_R_RSA_LIB);
      }
    } else if (key->type == EVP_PKEY_DSA) {
      if (!DSA_sign(0, digests + 16, 20, out, &length, key->pkey.dsa)) return fail(ERR_R_DSA_LIB);
    } else {
      return fail(ERR_R_INTERNAL_ERROR);
    }
    start[kHeader] = static_cast<unsigned char>(length >> 8);
    start[kHeader + 1] = static_cast<unsigned char>(length);
    close_message(s, SSL3_MT_CERTIFICATE_VERIFY, length + 2, SSL3_ST_CW_CERT_VRFY_B);
  }
  return ssl3_write_handshake(s, SSL3_RT_HANDSHAKE);
}
