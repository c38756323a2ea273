// The server's messages after its hello: the certificate chain, the key exchange with its
// signature, a certificate request and the hello done; and the check of the certificate
// against the chosen suite. Every field is checked against the bytes that remain before it
// is read or stored.
#include <cstring>

#include "crypto/bn/bn.h"
#include "crypto/dh/dh.h"
#include "crypto/dsa/dsa.h"
#include "crypto/ec/ec.h"
#include "crypto/err/err.h"
#include "crypto/evp/digest.h"
#include "crypto/objects/object_nids.h"
#include "crypto/objects/objects.h"
#include "crypto/pkey/pkey.h"
#include "crypto/rsa/rsa.h"
#include "crypto/x509/x509.h"
#include "ssl/s3_client.h"

namespace {

// The client takes in the server's handshake messages here, each handler fetching one through
// get_message and parsing it with a MessageReader. Several messages are optional: a handler that
// finds a later one sets reuse_message and returns 1, so that the next handler gets it again. The
// certificate handler stores the chain and the server's key slot in the session's peer_certs; the
// key exchange handler adds the temporary key there and checks its signature with the slot's key.
// ssl3_check_cert_and_algorithm reads both, so it has to run after them.
constexpr int kMaxCertTypes = SSL3_MAX_CERT_TYPES;
// The smallest ephemeral DH prime accepted: a smaller one can be broken while the
// connection is still open.
constexpr int kMinDhPrimeBits = 1024;

bool is_tls(const SSL* s) { return s->version > SSL3_VERSION; }

// The certificate's type bits: the key it holds, what that key is good for, what signed the
// certificate, and whether its key is export-grade (at most 512 bits).
constexpr int kCertRsa = 0x1;
constexpr int kCertDsa = 0x2;
constexpr int kCertDh = 0x4;
constexpr int kCertSign = 0x10;
constexpr int kCertEncrypt = 0x20;
constexpr int kCertExchange = 0x40;
constexpr int kCertSignedRsa = 0x100;
constexpr int kCertSignedDsa = 0x200;
constexpr int kCertExport = 0x1000;

// Builds the bit set that ssl3_check_cert_and_algorithm tests. A 2048-bit RSA key in a certificate
// signed with SHA-1 and RSA gives 0x1 | 0x10 | 0x20 | 0x100 = 0x131; a 512-bit key adds 0x1000.
int certificate_type(X509* certificate, EVP_PKEY* key) {
  int bits = 0;
  switch (key->type) {
    case EVP_PKEY_RSA:
      bits = kCertRsa | kCertSign | kCertEncrypt;
      break;
    case EVP_PKEY_DSA:
      bits = kCertDsa | kCertSign;
      break;
    case EVP_PKEY_DH:
      bits = kCertDh | kCertExchange;
      break;
    case EVP_PKEY_EC:
      // EC has no key-kind bit, as the caller hands EC keys to ssl3_check_ec_cert before it gets
      // here.
      bits = kCertSign | kCertExchange;
      break;
    default:
      break;
  }
  // An algorithm outside both lists sets no bit. Only the fixed DH suites ask for the signer, so
  // other suites are not affected.
  const X509_ALGOR* algorithm = certificate->sig_alg;
  switch (algorithm != nullptr ? OBJ_obj2nid(algorithm->algorithm) : 0) {
    case NID_md2WithRSAEncryption:
    case NID_md4WithRSAEncryption:
    case NID_md5WithRSAEncryption:
    case NID_sha1WithRSAEncryption:
    case NID_sha256WithRSAEncryption:
      bits |= kCertSignedRsa;
      break;
    case NID_dsaWithSHA:
    case NID_dsaWithSHA1:
      bits |= kCertSignedDsa;
      break;
    default:
      break;
  }
  if ((key->type == EVP_PKEY_RSA || key->type == EVP_PKEY_DSA) && EVP_PKEY_bits(key) <= kSslExportKeyBits) {
    bits |= kCertExport;
  }
  return bits;
}

// The alert for a failed chain check, by the verification result code.
int verify_alert(long result) {
  // Used when peer verification is on and the chain was refused. Codes that are not listed fall
  // through to the general certificate_unknown alert.
  switch (result) {
    case 2:
    case 3:
    case 18:
    case 19:
    case 20:
    case 21:
    case 22:
    case 24:
    case 25:
    case 33:
      return SSL_AD_UNKNOWN_CA;
    case 4:
    case 5:
    case 6:
    case 9:
    case 11:
    case 13:
    case 14:
    case 15:
    case 16:
    case 27:
    case 28:
      return SSL_AD_BAD_CERTIFICATE;
    case 7:
    case 8:
      return SSL_AD_DECRYPT_ERROR;
    case 10:
    case 12:
      return SSL_AD_CERTIFICATE_EXPIRED;
    case 17:
      return SSL_AD_INTERNAL_ERROR;
    case 23:
      return SSL_AD_CERTIFICATE_REVOKED;
    case 26:
      return SSL_AD_UNSUPPORTED_CERTIFICATE;
    case 50:
      return SSL_AD_HANDSHAKE_FAILURE;
    default:
      return SSL_AD_CERTIFICATE_UNKNOWN;
  }
}

// Both fields have to match, since the mask keeps the key exchange and the authentication
// together. These suites may leave out the server certificate.
bool kerberos(const SSL_CIPHER* suite) {
  return (suite->algorithms & (SSL_KX_MASK | SSL_AUTH_MASK)) == (SSL_KX_KRB5 | SSL_AUTH_KRB5);
}

// The key of the server certificate in a slot, with one reference for the caller, or null.
EVP_PKEY* slot_key(const SSL_SESS_CERT* sc, int slot) {
  // The slot is empty when the server sent no certificate or one with another kind of key, so
  // callers must handle null.
  X509* certificate = sc->peer_slots[slot].x509;
  return certificate != nullptr ? X509_get_pubkey(certificate) : nullptr;
}

// A number from a vector of the message; null on a conversion failure ("BN lib").
BIGNUM* read_number(const unsigned char* bytes, std::size_t length) {
  // The bytes are read as an unsigned big-endian number. The error is queued here, so callers add
  // only the alert.
  BIGNUM* n = BN_bin2bn(bytes, static_cast<int>(length), nullptr);
  if (n == nullptr) KV_ERR(ERR_LIB_SSL, SSL_F_SSL3_GET_KEY_EXCHANGE, ERR_R_BN_LIB);
  return n;
}

// g must not be 0, 1 or p - 1 (nor a value at or above p - 1, which stands for one of
// them or for nothing): those give a shared secret the attacker knows.
bool weak_generator(const DH* dh) {
  if (BN_is_zero(dh->g) || BN_is_one(dh->g) || dh->g->negative != 0) return true;
  BIGNUM* p_minus_one = BN_dup(dh->p);
  // A failed allocation counts as weak, so the handshake stops instead of going on with an
  // unchecked generator.
  if (p_minus_one == nullptr || !BN_sub_word(p_minus_one, 1)) {
    BN_free(p_minus_one);
    return true;
  }
  // For p = 23 the bound is 22: g from 2 to 21 passes, 22 and above is refused.
  const bool high = BN_cmp(dh->g, p_minus_one) >= 0;
  BN_free(p_minus_one);
  return high;
}

// The DER form of a DSA signature given as r || s (20 bytes each), in a buffer the caller
// frees; its length, or 0.
int dsa_signature_to_der(const unsigned char* bare, unsigned char** der) {
  DSA_SIG* sig = DSA_SIG_new();
  if (sig == nullptr) return 0;
  // What DSA_SIG_new may have put in r and s is released before the fields are overwritten;
  // DSA_SIG_free later releases the new numbers.
  BN_free(sig->r);
  BN_free(sig->s);
  sig->r = BN_bin2bn(bare, 20, nullptr);
  sig->s = BN_bin2bn(bare + 20, 20, nullptr);
  int length = 0;
  if (sig->r != nullptr && sig->s != nullptr) {
    // The first call only measures; the second writes. Two 20-byte numbers with their top bits
    // clear give 2 + 22 + 22 = 46 bytes, and each top bit set adds a zero byte.
    length = i2d_DSA_SIG(sig, nullptr);
    *der = length > 0 ? static_cast<unsigned char*>(KV_ALLOC(length)) : nullptr;
    // i2d_DSA_SIG moves the pointer it is given, so a copy is passed and *der stays at the start
    // for the caller to free.
    unsigned char* cursor = *der;
    if (*der == nullptr || i2d_DSA_SIG(sig, &cursor) != length) {
      CRYPTO_free(*der);
      *der = nullptr;
      length = 0;
    }
  }
  DSA_SIG_free(sig);
  return length;
}

// Gives check_signature and ssl3_get_key_exchange the same function code in the error queue.
int kx_fail(SSL* s, int reason, int alert) {
  return ssl3_step_fail(s, SSL_F_SSL3_GET_KEY_EXCHANGE, reason, alert);
}

// The signature over client random, server random and the parameters: 1 good, -1 after
// the error and alert.
int check_signature(SSL* s, EVP_PKEY* key, const unsigned char* params, std::size_t params_length,
                    const unsigned char* signature, std::size_t signature_length) {
  SSL3_CONN_STATE* s3 = s->v3_state;
  if (key->type == EVP_PKEY_RSA) {
    // RSA signs the MD5 and the SHA-1 digest side by side, 36 bytes without an algorithm
    // identifier, so the comparison below covers both hashes.
    unsigned char digest[16 + 20];
    EVP_MD_CTX md;
    EVP_MD_CTX_init(&md);
    unsigned int length = 0;
    // One context serves both hashes, as the second EVP_DigestInit_ex starts it afresh. The two
    // randoms tie the parameters to this handshake, so a signature from another connection does
    // not fit.
    const bool made =
        EVP_DigestInit_ex(&md, s->ctx->md5, nullptr) &&
        EVP_DigestUpdate(&md, s3->client_random, sizeof s3->client_random) &&
        EVP_DigestUpdate(&md, s3->server_random, sizeof s3->server_random) &&
        EVP_DigestUpdate(&md, params, params_length) && EVP_DigestFinal_ex(&md, digest, &length) &&
        EVP_DigestInit_ex(&md, s->ctx->sha1, nullptr) &&
        EVP_DigestUpdate(&md, s3->client_random, sizeof s3->client_random) &&
        EVP_DigestUpdate(&md, s3->server_random, sizeof s3->server_random) &&
        EVP_DigestUpdate(&md, params, params_length) && EVP_DigestFinal_ex(&md, digest + 16, &length);
    EVP_MD_CTX_cleanup(&md);
    if (!made) return kx_fail(s, ERR_R_EVP_LIB, SSL_AD_INTERNAL_ERROR);
    // The recovered block is never longer than the modulus, so RSA_size bytes are enough whatever
    // the signature holds.
    const int size = RSA_size(key->pkey.rsa);
    auto* plain = static_cast<unsigned char*>(KV_ALLOC(size));
    if (plain == nullptr) return kx_fail(s, ERR_R_MALLOC_FAILURE, SSL_AD_INTERNAL_ERROR);
    const int got = RSA_public_decrypt(static_cast<int>(signature_length), signature, plain, key->pkey.rsa,
                                       RSA_PKCS1_PADDING);
    // The length is compared first: a shorter block would leave part of plain unset, and a longer
    // one must not pass on its first 36 bytes.
    const bool good =
        got == static_cast<int>(sizeof digest) && std::memcmp(plain, digest, sizeof digest) == 0;
    CRYPTO_free(plain);
    // A negative result means the padding did not parse; it is reported apart from a digest that
    // differs, though the alert is the same.
    if (got < 0) return kx_fail(s, SSL_R_BAD_RSA_DECRYPT, SSL_AD_DECRYPT_ERROR);
    if (!good) return kx_fail(s, SSL_R_BAD_SIGNATURE, SSL_AD_DECRYPT_ERROR);
    // Drops errors queued along the way, so that a later look at the queue does not take them for
    // a failure of this step.
    ERR_clear_queue();
    return 1;
  }
  // Below this point the key is either DSA or EC, which the choice of digest relies on.
  if (key->type != EVP_PKEY_DSA && key->type != EVP_PKEY_EC) {
    return kx_fail(s, ERR_R_INTERNAL_ERROR, SSL_AD_HANDSHAKE_FAILURE);
  }
  // Some SSL 3.0 servers send the DSA signature as the bare r || s of 20 bytes each, not as
  // the DER value TLS names; such a signature is put in DER before it is checked.
  unsigned char* der = nullptr;
  // A DER signature can also be 40 bytes long: 0x30, then a length of 38, makes 2 + 38. That form
  // is left as it is. The length test comes first, so both bytes exist when they are read.
  if (key->type == EVP_PKEY_DSA && s->version == SSL3_VERSION && signature_length == 40 &&
      !(signature[0] == 0x30 && signature[1] == 38)) {
    const int der_length = dsa_signature_to_der(signature, &der);
    if (der_length <= 0) return kx_fail(s, ERR_R_MALLOC_FAILURE, SSL_AD_INTERNAL_ERROR);
    // From here signature points into der, so der must not be freed until the verification is
    // over.
    signature = der;
    signature_length = static_cast<std::size_t>(der_length);
  }
  // DSA and ECDSA sign the SHA-1 of the same bytes.
  EVP_MD_CTX md;
  EVP_MD_CTX_init(&md);
  const bool made = EVP_DigestInit_ex(&md, key->type == EVP_PKEY_DSA ? EVP_dss1() : EVP_ecdsa(), nullptr) &&
                    EVP_DigestUpdate(&md, s3->client_random, sizeof s3->client_random) &&
                    EVP_DigestUpdate(&md, s3->server_random, sizeof s3->server_random) &&
                    EVP_DigestUpdate(&md, params, params_length);
  const int verdict =
      made ? EVP_VerifyFinal(&md, signature, static_cast<unsigned int>(signature_length), key) : -1;
  EVP_MD_CTX_cleanup(&md);
  CRYPTO_free(der);
  // EVP_VerifyFinal gives 1 for a good signature, 0 for a wrong one and -1 for an error. Testing
  // for zero alone would let an error through as success.
  if (verdict <= 0) return kx_fail(s, SSL_R_BAD_SIGNATURE, SSL_AD_DECRYPT_ERROR);
  ERR_clear_queue();
  return 1;
}

}  // namespace

// Parses the list into a chain, has it verified, and only then replaces what the session holds
// about the peer. A failure before that point leaves the session's earlier certificates in place.
int ssl3_get_server_certificate(SSL* s) {
  SSL3_HANDSHAKE_STATE& h = s->v3_state->handshake;
  auto fail = [s](int reason, int alert) {
    return ssl3_step_fail(s, SSL_F_SSL3_GET_SERVER_CERTIFICATE, reason, alert);
  };
  int ok = 0;
  const long n = s->method->get_message(s, SSL3_ST_CR_CERT_A, SSL3_ST_CR_CERT_B, -1, s->max_cert_list, &ok);
  if (ok == 0) return static_cast<int>(n);
  // The server may send no certificate: the key exchange follows at once, or under Kerberos the
  // hello done. The message is kept for the handler it belongs to.
  if (h.message_type == SSL3_MT_SERVER_KEY_EXCHANGE ||
      (h.message_type == SSL3_MT_SERVER_DONE && kerberos(h.new_cipher))) {
    h.reuse_message = 1;
    return 1;
  }
  if (h.message_type != SSL3_MT_CERTIFICATE) return fail(SSL_R_BAD_MESSAGE_TYPE, SSL_AD_UNEXPECTED_MESSAGE);

  kv::ssl::MessageReader r(s->handshake_message, static_cast<std::size_t>(n));
  unsigned int list_length = 0;
  // The list must fill the message: with n = 1003, three bytes hold the length and it has to be
  // 1000.
  if (!r.u24(&list_length) || list_length != r.left())
    return fail(SSL_R_LENGTH_MISMATCH, SSL_AD_DECODE_ERROR);
  Stack<X509>* chain = Stack<X509>::make();
  if (chain == nullptr) return fail(ERR_R_MALLOC_FAILURE, SSL_AD_INTERNAL_ERROR);
  // Frees the chain and everything pushed so far, for failures while this function still owns it.
  auto drop = [chain](int result) {
    Stack<X509>::pop_free(chain, X509_free);
    return result;
  };
  while (r.left() > 0) {
    const unsigned char* der = nullptr;
    std::size_t length = 0;
    if (!r.vector(3, &der, &length)) return drop(fail(SSL_R_CERT_LENGTH_MISMATCH, SSL_AD_DECODE_ERROR));
    // d2i_X509 moves cursor past what it parsed; comparing it with the end of the entry then shows
    // bytes left over behind the certificate.
    const unsigned char* cursor = der;
    X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(length));
    if (certificate == nullptr) return drop(fail(ERR_R_ASN1_LIB, SSL_AD_BAD_CERTIFICATE));
    if (cursor != der + length) {
      X509_free(certificate);
      return drop(fail(SSL_R_CERT_LENGTH_MISMATCH, SSL_AD_DECODE_ERROR));
    }
    if (!chain->push(certificate)) {
      // The chain did not take the certificate, so drop would not free it.
      X509_free(certificate);
      return drop(fail(ERR_R_MALLOC_FAILURE, SSL_AD_INTERNAL_ERROR));
    }
  }

  const int accepted = ssl_verify_cert_chain(s, chain);
  // With SSL_VERIFY_NONE a refused chain does not end the handshake.
  if (s->verify_mode != SSL_VERIFY_NONE && accepted == 0) {
    return drop(fail(SSL_R_CERTIFICATE_VERIFY_FAILED, verify_alert(s->verify_result)));
  }
  // Without peer verification the result stays for SSL_get_verify_result alone.
  ERR_clear_queue();

  SSL_SESS_CERT* sc = ssl_sess_cert_new();
  if (sc == nullptr) return drop(-1);
  // The old certificates go only once the new holder exists, so a failed allocation does not leave
  // the session with a freed pointer.
  ssl_sess_cert_release(s->session->peer_certs);
  s->session->peer_certs = sc;
  // The chain now belongs to sc and through it to the session. Later failures therefore call fail
  // without drop, which would free the chain a second time.
  sc->chain = chain;
  if (kerberos(h.new_cipher)) return 1;

  // The first certificate is the server's own. An empty list gives a null key and ends in the
  // error below.
  X509* server = chain->count() > 0 ? chain->value(0) : nullptr;
  EVP_PKEY* key = server != nullptr ? X509_get_pubkey(server) : nullptr;
  if (key == nullptr || EVP_PKEY_missing_parameters(key)) {
    EVP_PKEY_free(key);
    return fail(SSL_R_UNABLE_TO_FIND_PUBLIC_KEY_PARAMETERS, -1);
  }
  const int slot = ssl_cert_type(server, key);
  EVP_PKEY_free(key);
  if (slot < 0) return fail(SSL_R_UNKNOWN_CERTIFICATE_TYPE, -1);
  sc->peer_slot_index = slot;
  // Points into sc itself, so it is valid only as long as sc is.
  sc->peer_slot = &sc->peer_slots[slot];
  // The chain, the slot and the session's peer each free their own reference, so two more are
  // taken here.
  X509_up_ref(server);
  sc->peer_slots[slot].x509 = server;
  X509_up_ref(server);
  X509_free(s->session->peer);
  s->session->peer = server;
  // Kept with the session, so the outcome of the check stays with the peer certificate it belongs
  // to.
  s->session->verify_result = s->verify_result;
  return 1;
}

// Reads the temporary key that the suite calls for, then verifies the signature over exactly the
// bytes read. A new key is attached to sc as soon as it is made, so the error returns need not
// free it.
int ssl3_get_key_exchange(SSL* s) {
  SSL3_HANDSHAKE_STATE& h = s->v3_state->handshake;
  int ok = 0;
  const long n =
      s->method->get_message(s, SSL3_ST_CR_KEY_EXCH_A, SSL3_ST_CR_KEY_EXCH_B, -1, s->max_cert_list, &ok);
  if (ok == 0) return static_cast<int>(n);
  // The message may be absent. ssl3_check_cert_and_algorithm later finds out whether the suite
  // needed a temporary key.
  if (h.message_type != SSL3_MT_SERVER_KEY_EXCHANGE) {
    h.reuse_message = 1;
    return 1;
  }
  SSL_SESSION* session = s->session;
  SSL_SESS_CERT* sc = session->peer_certs;
  if (sc != nullptr) {
    // Keys from an earlier exchange are dropped and their pointers cleared, so that they cannot
    // stand in for one missing from this message.
    RSA_free(sc->peer_tmp_rsa);
    sc->peer_tmp_rsa = nullptr;
    DH_free(sc->peer_tmp_dh);
    sc->peer_tmp_dh = nullptr;
    EC_KEY_free(sc->peer_tmp_ec);
    sc->peer_tmp_ec = nullptr;
  } else {
    // No certificate message came before, as with an anonymous suite. The slots start without a
    // certificate, so slot_key returns null.
    sc = ssl_sess_cert_new();
    if (sc == nullptr) return -1;
    session->peer_certs = sc;
  }

  const std::uint32_t algorithms = h.new_cipher->algorithms;
  kv::ssl::MessageReader r(s->handshake_message, static_cast<std::size_t>(n));
  EVP_PKEY* key = nullptr;

  if ((algorithms & SSL_KX_RSA) != 0) {
    const unsigned char* modulus = nullptr;
    const unsigned char* exponent = nullptr;
    std::size_t modulus_length = 0;
    std::size_t exponent_length = 0;
    if (!r.vector(2, &modulus, &modulus_length))
      return kx_fail(s, SSL_R_BAD_RSA_MODULUS_LENGTH, SSL_AD_DECODE_ERROR);
    if (!r.vector(2, &exponent, &exponent_length))
      return kx_fail(s, SSL_R_BAD_RSA_E_LENGTH, SSL_AD_DECODE_ERROR);
    // The temporary key is checked with the RSA certificate key, so the suite must also
    // authenticate with RSA.
    if ((algorithms & SSL_AUTH_RSA) == 0) return kx_fail(s, ERR_R_INTERNAL_ERROR, SSL_AD_HANDSHAKE_FAILURE);
    key = slot_key(sc, SSL_PKEY_RSA_ENC);
    // A temporary RSA key is what an export suite uses when the certificate's key is
    // above the export limit; taking one anywhere else would let an attacker in the
    // middle swap the key exchange for a 512-bit one.
    const bool wanted = ssl_suite_is_export(*h.new_cipher) && key != nullptr && key->type == EVP_PKEY_RSA &&
                        EVP_PKEY_bits(key) > kSslExportKeyBits;
    if (!wanted) {
      EVP_PKEY_free(key);
      return kx_fail(s, SSL_R_UNEXPECTED_MESSAGE, SSL_AD_UNEXPECTED_MESSAGE);
    }
    RSA* rsa = RSA_new();
    if (rsa == nullptr) {
      EVP_PKEY_free(key);
      return kx_fail(s, ERR_R_MALLOC_FAILURE, SSL_AD_INTERNAL_ERROR);
    }
    // Its size is compared with the export limit later, in ssl3_check_cert_and_algorithm.
    sc->peer_tmp_rsa = rsa;
    if ((rsa->n = read_number(modulus, modulus_length)) == nullptr ||
        (rsa->e = read_number(exponent, exponent_length)) == nullptr) {
      EVP_PKEY_free(key);
      // read_number has already queued the error, so only the alert is added.
      ssl3_queue_alert(s, SSL3_AL_FATAL, SSL_AD_INTERNAL_ERROR);
      return -1;
    }
  } else if ((algorithms & SSL_KX_EDH) != 0) {
    const unsigned char* p = nullptr;
    const unsigned char* g = nullptr;
    const unsigned char* y = nullptr;
    std::size_t p_length = 0;
    std::size_t g_length = 0;
    std::size_t y_length = 0;
    // p, g and y point into the handshake message and stay valid only while it does; read_number
    // makes the lasting copies.
    if (!r.vector(2, &p, &p_length)) return kx_fail(s, SSL_R_BAD_DH_P_LENGTH, SSL_AD_DECODE_ERROR);
    if (!r.vector(2, &g, &g_length)) return kx_fail(s, SSL_R_BAD_DH_G_LENGTH, SSL_AD_DECODE_ERROR);
    if (!r.vector(2, &y, &y_length)) return kx_fail(s, SSL_R_BAD_DH_PUB_KEY_LENGTH, SSL_AD_DECODE_ERROR);
    DH* dh = DH_new();
    if (dh == nullptr) return kx_fail(s, ERR_R_DH_LIB, SSL_AD_INTERNAL_ERROR);
    sc->peer_tmp_dh = dh;
    if ((dh->p = read_number(p, p_length)) == nullptr || (dh->g = read_number(g, g_length)) == nullptr ||
        (dh->pub_key = read_number(y, y_length)) == nullptr) {
      ssl3_queue_alert(s, SSL3_AL_FATAL, SSL_AD_INTERNAL_ERROR);
      return -1;
    }
    // A small group, or a generator that pins the secret, is refused outright.
    if (BN_num_bits(dh->p) < kMinDhPrimeBits)
      return kx_fail(s, SSL_R_DH_KEY_TOO_SMALL, SSL_AD_HANDSHAKE_FAILURE);
    if (weak_generator(dh)) return kx_fail(s, SSL_R_BAD_DH_G_VALUE, SSL_AD_HANDSHAKE_FAILURE);
    // An anonymous suite matches neither branch, and key stays null.
    if ((algorithms & SSL_AUTH_RSA) != 0) {
      key = slot_key(sc, SSL_PKEY_RSA_ENC);
    } else if ((algorithms & SSL_AUTH_DSS) != 0) {
      key = slot_key(sc, SSL_PKEY_DSA_SIGN);
    }
  } else if ((algorithms & (SSL_KX_DH_RSA | SSL_KX_DH_DSS)) != 0) {
    return kx_fail(s, SSL_R_TRIED_TO_USE_UNSUPPORTED_CIPHER, SSL_AD_ILLEGAL_PARAMETER);
  } else if ((algorithms & SSL_KX_ECDHE) != 0) {
    // It reads through the same reader, whose position afterwards marks the end of the signed
    // parameters.
    if (ssl3_get_ecdh_params(s, &r, sc) < 0) return -1;
    if ((algorithms & SSL_AUTH_RSA) != 0) {
      key = slot_key(sc, SSL_PKEY_RSA_ENC);
    } else if ((algorithms & SSL_AUTH_ECDSA) != 0) {
      key = slot_key(sc, SSL_PKEY_ECC);
    }
  } else if ((algorithms & SSL_KX_ECDH) != 0) {
    // Fixed ECDH uses the key in the certificate, so a key exchange message has no place here.
    return kx_fail(s, SSL_R_UNEXPECTED_MESSAGE, SSL_AD_UNEXPECTED_MESSAGE);
  } else if ((algorithms & SSL_AUTH_FORTEZZA) != 0) {
    return kx_fail(s, SSL_R_TRIED_TO_USE_UNSUPPORTED_CIPHER, SSL_AD_HANDSHAKE_FAILURE);
  } else {
    return kx_fail(s, SSL_R_UNEXPECTED_MESSAGE, SSL_AD_UNEXPECTED_MESSAGE);
  }

  const unsigned char* params = s->handshake_message;
  // This must be taken before the signature is read, which moves the reader on. With a 256-byte p,
  // a 1-byte g and a 256-byte y it is 258 + 3 + 258 = 519.
  const auto params_length = static_cast<std::size_t>(r.at() - params);
  if (key != nullptr) {
    const unsigned char* signature = nullptr;
    std::size_t signature_length = 0;
    // The signature must end the message, and it cannot be longer than the key can produce.
    if (!r.vector(2, &signature, &signature_length) || r.left() != 0 || signature_length == 0 ||
        signature_length > static_cast<std::size_t>(EVP_PKEY_size(key))) {
      EVP_PKEY_free(key);
      return kx_fail(s, SSL_R_WRONG_SIGNATURE_LENGTH, SSL_AD_DECODE_ERROR);
    }
    const int verdict = check_signature(s, key, params, params_length, signature, signature_length);
    EVP_PKEY_free(key);
    return verdict;
  }
  // Parameters without a signature are accepted only from an anonymous suite. Otherwise a missing
  // certificate key would let them through unchecked.
  if ((algorithms & SSL_AUTH_NULL) == 0) return kx_fail(s, ERR_R_INTERNAL_ERROR, SSL_AD_HANDSHAKE_FAILURE);
  if (r.left() != 0) return kx_fail(s, SSL_R_EXTRA_DATA_IN_MESSAGE, SSL_AD_DECODE_ERROR);
  return 1;
}

// Returns 1 when the certificate and the temporary keys together meet the suite's needs, and 0
// after an error. Unlike the message handlers it reads nothing from the peer.
int ssl3_check_cert_and_algorithm(SSL* s) {
  const SSL_CIPHER* suite = s->v3_state->handshake.new_cipher;
  const std::uint32_t algorithms = suite->algorithms;
  auto fail = [s](int reason) {
    ssl3_step_fail(s, SSL_F_SSL3_CHECK_CERT_AND_ALGORITHM, reason, SSL_AD_HANDSHAKE_FAILURE);
    return 0;
  };
  // These suites are not authenticated by a signing certificate, so peer_certs may be missing and
  // is not looked at.
  if ((algorithms & (SSL_AUTH_DH | SSL_AUTH_NULL | SSL_AUTH_KRB5)) != 0) return 1;
  SSL_SESS_CERT* sc = s->session->peer_certs;
  if (sc == nullptr) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL3_CHECK_CERT_AND_ALGORITHM, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  X509* server = sc->peer_slot->x509;
  EVP_PKEY* key = server != nullptr ? X509_get_pubkey(server) : nullptr;
  if (key != nullptr && key->type == EVP_PKEY_EC) {
    // EC certificates are judged there in full; the bit tests below do not apply to them.
    const bool fit = ssl3_check_ec_cert(server, key, suite);
    EVP_PKEY_free(key);
    return fit ? 1 : fail(SSL_R_BAD_ECC_CERT);
  }
  // Without a certificate every requirement below fails.
  const int bits = key != nullptr ? certificate_type(server, key) : 0;
  EVP_PKEY_free(key);
  // All the wanted bits must be set: 0x131 has 0x11, RSA and signing, while a DSA key's 0x12 has
  // only the 0x10.
  auto has = [bits](int wanted) { return (bits & wanted) == wanted; };
  const int limit = ssl3_export_key_limit(*suite);

  if ((algorithms & SSL_AUTH_RSA) != 0 && !has(kCertRsa | kCertSign))
    return fail(SSL_R_MISSING_RSA_SIGNING_CERT);
  if ((algorithms & SSL_AUTH_DSS) != 0 && !has(kCertDsa | kCertSign))
    return fail(SSL_R_MISSING_DSA_SIGNING_CERT);
  // Either source will do: a certificate key that can encrypt, or the temporary key from the key
  // exchange message.
  if ((algorithms & SSL_KX_RSA) != 0 && !has(kCertRsa | kCertEncrypt) && sc->peer_tmp_rsa == nullptr) {
    return fail(SSL_R_MISSING_RSA_ENCRYPTING_CERT);
  }
  if ((algorithms & SSL_KX_EDH) != 0 && !has(kCertDh | kCertExchange) && sc->peer_tmp_dh == nullptr) {
    return fail(SSL_R_MISSING_DH_KEY);
  }
  if ((algorithms & SSL_KX_DH_RSA) != 0 && !has(kCertDh | kCertSignedRsa))
    return fail(SSL_R_MISSING_DH_RSA_CERT);
  if ((algorithms & SSL_KX_DH_DSS) != 0 && !has(kCertDh | kCertSignedDsa))
    return fail(SSL_R_MISSING_DH_DSA_CERT);

  // A certificate key within the export size is enough by itself. Above it, the temporary key must
  // exist and fit the suite's limit: with a limit of 512, a 512-bit modulus passes and a 1024-bit
  // one fails.
  if (ssl_suite_is_export(*suite) && !has(kCertExport)) {
    if ((algorithms & SSL_KX_RSA) != 0) {
      if (sc->peer_tmp_rsa == nullptr || BN_num_bits(sc->peer_tmp_rsa->n) > limit) {
        return fail(SSL_R_MISSING_EXPORT_TMP_RSA_KEY);
      }
    } else if ((algorithms & (SSL_KX_EDH | SSL_KX_DH_RSA | SSL_KX_DH_DSS)) != 0) {
      if (sc->peer_tmp_dh == nullptr || BN_num_bits(sc->peer_tmp_dh->p) > limit) {
        return fail(SSL_R_MISSING_EXPORT_TMP_DH_KEY);
      }
    } else {
      return fail(SSL_R_UNKNOWN_KEY_EXCHANGE_TYPE);
    }
  }
  return 1;
}

// Parses the whole request before storing it, so a malformed one leaves the earlier CA names as
// they were.
int ssl3_get_certificate_request(SSL* s) {
  SSL3_HANDSHAKE_STATE& h = s->v3_state->handshake;
  auto fail = [s](int reason, int alert) {
    return ssl3_step_fail(s, SSL_F_SSL3_GET_CERTIFICATE_REQUEST, reason, alert);
  };
  int ok = 0;
  const long n =
      s->method->get_message(s, SSL3_ST_CR_CERT_REQ_A, SSL3_ST_CR_CERT_REQ_B, -1, s->max_cert_list, &ok);
  if (ok == 0) return static_cast<int>(n);
  // Cleared first, so a request from an earlier handshake does not count for this one.
  h.cert_request = 0;
  if (h.message_type == SSL3_MT_SERVER_DONE) {
    h.reuse_message = 1;
    return 1;
  }
  if (h.message_type != SSL3_MT_CERTIFICATE_REQUEST)
    return fail(SSL_R_WRONG_MESSAGE_TYPE, SSL_AD_UNEXPECTED_MESSAGE);
  // In TLS a server that has not authenticated itself may not ask the client for a certificate.
  if (is_tls(s) && (h.new_cipher->algorithms & SSL_AUTH_NULL) != 0) {
    return fail(SSL_R_TLS_CLIENT_CERT_REQ_WITH_ANON_CIPHER, SSL_AD_UNEXPECTED_MESSAGE);
  }

  kv::ssl::MessageReader r(s->handshake_message, static_cast<std::size_t>(n));
  const unsigned char* types = nullptr;
  std::size_t type_count = 0;
  unsigned int list_length = 0;
  // The types (only the first seven are kept), then the CA names, which fill the rest.
  if (!r.vector(1, &types, &type_count) || !r.u16(&list_length) || list_length != r.left()) {
    return fail(SSL_R_LENGTH_MISMATCH, SSL_AD_DECODE_ERROR);
  }
  Stack<X509_NAME>* names = Stack<X509_NAME>::make();
  if (names == nullptr) return fail(ERR_R_MALLOC_FAILURE, SSL_AD_INTERNAL_ERROR);
  auto drop = [names](int result) {
    Stack<X509_NAME>::pop_free(names, X509_NAME_free);
    return result;
  };
  // With this option a name that cannot be read ends the list without an error, and the names
  // before it are kept.
  const bool tolerant = (s->options & SSL_OP_NETSCAPE_CA_DN_BUG) != 0;
  while (r.left() > 0) {
    const unsigned char* der = nullptr;
    std::size_t length = 0;
    if (!r.vector(2, &der, &length)) {
      if (tolerant) {
        ERR_clear_queue();
        break;
      }
      return drop(fail(SSL_R_CA_DN_TOO_LONG, SSL_AD_DECODE_ERROR));
    }
    const unsigned char* cursor = der;
    X509_NAME* name = d2i_X509_NAME(nullptr, &cursor, static_cast<long>(length));
    if (name == nullptr) {
      if (tolerant) {
        ERR_clear_queue();
        break;
      }
      return drop(fail(ERR_R_ASN1_LIB, SSL_AD_DECODE_ERROR));
    }
    // Bytes left over after a name are refused even with the option set.
    if (cursor != der + length) {
      X509_NAME_free(name);
      return drop(fail(SSL_R_CA_DN_LENGTH_MISMATCH, SSL_AD_DECODE_ERROR));
    }
    if (!names->push(name)) {
      X509_NAME_free(name);
      return drop(fail(ERR_R_MALLOC_FAILURE, SSL_AD_INTERNAL_ERROR));
    }
  }
  h.cert_request = 1;
  // With nine types offered, seven are copied, so the copy stays within cert_types. The copy is
  // needed because types points into the message buffer.
  h.cert_type_count =
      type_count < static_cast<std::size_t>(kMaxCertTypes) ? static_cast<int>(type_count) : kMaxCertTypes;
  std::memcpy(h.cert_types, types, static_cast<std::size_t>(h.cert_type_count));
  Stack<X509_NAME>::pop_free(h.ca_names, X509_NAME_free);
  // The handshake state owns the names from here and frees them when the next request replaces
  // them.
  h.ca_names = names;
  return 1;
}

int ssl3_get_server_done(SSL* s) {
  int ok = 0;
  const long n =
      s->method->get_message(s, SSL3_ST_CR_SRVR_DONE_A, SSL3_ST_CR_SRVR_DONE_B, SSL3_MT_SERVER_DONE, 30, &ok);
  if (ok == 0) return static_cast<int>(n);
  // The hello done has no body, so a single byte in it is already an error.
  if (n > 0) return ssl3_step_fail(s, SSL_F_SSL3_GET_SERVER_DONE, SSL_R_LENGTH_MISMATCH, SSL_AD_DECODE_ERROR);
  return 1;
}
