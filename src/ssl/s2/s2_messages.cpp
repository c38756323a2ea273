// The messages of the SSL 2.0 client handshake: the client hello, the server hello with
// the server certificate and the choice of suite, the client master key, the client
// finished message, the server verify and finished messages, and the answer to a request
// for a client certificate.
#include <cstring>

#include "crypto/buffer/buffer.h"
#include "crypto/ct.h"
#include "crypto/err/err.h"
#include "crypto/evp/cipher.h"
#include "crypto/evp/digest.h"
#include "crypto/pkey/pkey.h"
#include "crypto/rand/rand.h"
#include "crypto/rsa/rsa.h"
#include "crypto/x509/x509.h"
#include "ssl/s2/s2_local.h"

namespace {

// Bits tested in s->options. The first two relax checks on a resumed session, the third changes
// whose order decides the suite, and the last two spoil the client master key message on purpose.
constexpr unsigned long kOpIgnoreSessionIdOnReuse = 0x00000001;
constexpr unsigned long kOpAllowCertTypeOnReuse = 0x00000010;
constexpr unsigned long kOpServerPreference = 0x00400000;
constexpr unsigned long kOpTestEncryptedKeyBlock = 0x08000000;
constexpr unsigned long kOpTestKeyAfterEncryption = 0x10000000;
// Type, reuse flag and certificate type (1 byte each), version (2) and three 2-byte lengths: 3 + 2
// + 6 = 11.
constexpr int kServerHelloFixed = 11;
// Type (1), suite code (3) and three 2-byte lengths: 1 + 3 + 6 = 10.
constexpr int kMasterKeyFixed = 10;

// The handshake buffer must exist: the driver makes it at the start of the handshake and destroys
// it in the done state, so this pointer must not be kept past that.
unsigned char* message(SSL* s) { return reinterpret_cast<unsigned char*>(s->handshake_buffer->data); }

// Big-endian, as SSL 2.0 sends its lengths: 0x0102 becomes 01 02. Bits above the low 16 are
// dropped, so callers keep their values below 65536.
void put16(unsigned char* p, int value) {
  p[0] = static_cast<unsigned char>(value >> 8);
  p[1] = static_cast<unsigned char>(value);
}
int get16(const unsigned char* p) { return (p[0] << 8) | p[1]; }

// Reads the rest of the handshake message, `need` bytes in all: 1 when they are there;
// else the result to return: negative (retry or failure) as the reader gave it, or 0 when
// fewer bytes came (the call is repeated; an error message among them is reported under
// `function`).
int read_message(SSL* s, int need, int function) {
  // handshake_length counts the bytes held since the start of the message, across calls, so need
  // is a total and not an increment. With 11 bytes held and a need of 60, 49 are asked for.
  if (s->handshake_length >= need) return 1;
  const int want = need - s->handshake_length;
  const int got = ssl2_read(s, message(s) + s->handshake_length, want);
  // ssl2_part_read adds a short count to handshake_length, so the repeated call asks just for what
  // is still absent: after 20 of those 49 bytes, 31 are held and 29 are wanted.
  if (got != want) return ssl2_part_read(s, function, got);
  s->handshake_length = need;
  return 1;
}

// The server certificate: decoded, checked as a chain of one against the store, and put
// into a new record of what the server sent, in its RSA slot. 1, or 0 with the error.
int set_certificate(SSL* s, const unsigned char* data, int length) {
  const unsigned char* cursor = data;
  X509* certificate = d2i_X509(nullptr, &cursor, length);
  if (certificate == nullptr) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL2_SET_CERTIFICATE, ERR_R_X509_LIB);
    return 0;
  }
  Stack<X509>* chain = Stack<X509>::make();
  // Until the push succeeds the chain does not own the certificate, so this path frees the two
  // separately; later paths release both with pop_free.
  if (chain == nullptr || !chain->push(certificate)) {
    X509_free(certificate);
    Stack<X509>::free(chain);
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL2_SET_CERTIFICATE, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  const int verified = ssl_verify_cert_chain(s, chain);
  // A failed check ends the handshake only when verify_mode is set. Otherwise the handshake goes
  // on and the outcome stays readable in verify_result.
  if (s->verify_mode != 0 && verified <= 0) {
    Stack<X509>::pop_free(chain, X509_free);
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL2_SET_CERTIFICATE, SSL_R_CERTIFICATE_VERIFY_FAILED);
    return 0;
  }
  // With verify_mode zero a failed check may have left errors queued; they are dropped so that
  // they are not taken for the cause of a later failure.
  ERR_clear_queue();
  s->session->verify_result = s->verify_result;
  SSL_SESS_CERT* record = ssl_sess_cert_new();
  if (record == nullptr) {
    Stack<X509>::pop_free(chain, X509_free);
    return 0;
  }
  ssl_sess_cert_release(s->session->peer_certs);
  // From here the session owns the record and, through it, the chain, which is why the failure
  // returns below free neither.
  s->session->peer_certs = record;
  record->chain = chain;
  SSL_CERT_SLOT* slot = &record->peer_slots[SSL_PKEY_RSA_ENC];
  // The chain holds one reference and the slot needs its own, since each is released separately.
  X509_up_ref(certificate);
  slot->x509 = certificate;
  record->peer_slot = slot;
  record->peer_slot_index = SSL2_CT_X509_CERTIFICATE;
  EVP_PKEY* key = X509_get_pubkey(certificate);
  if (key == nullptr) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL2_SET_CERTIFICATE, SSL_R_UNABLE_TO_EXTRACT_PUBLIC_KEY);
    return 0;
  }
  // X509_get_pubkey hands out a reference that has to be given back, so the type is noted before
  // the key is freed.
  const bool rsa = key->type == EVP_PKEY_RSA;
  EVP_PKEY_free(key);
  if (!rsa) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL2_SET_CERTIFICATE, SSL_R_PUBLIC_KEY_NOT_RSA);
    return 0;
  }
  return 1;
}

// Encrypts length bytes with the server certificate's RSA key into out, which has room
// for `room` bytes. The encrypted length, or -1 with the error.
int rsa_public_encrypt(SSL* s, int length, const unsigned char* from, unsigned char* out, int room,
                       int padding) {
  const SSL_SESS_CERT* record = s->session->peer_certs;
  // A session without a record, without a peer slot or without a certificate in it yields a null
  // key, and the one check below covers all of these.
  X509* certificate = record != nullptr && record->peer_slot != nullptr ? record->peer_slot->x509 : nullptr;
  EVP_PKEY* key = certificate != nullptr ? X509_get_pubkey(certificate) : nullptr;
  if (key == nullptr) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_RSA_PUBLIC_ENCRYPT, SSL_R_NO_PUBLICKEY);
    return -1;
  }
  if (key->type != EVP_PKEY_RSA) {
    EVP_PKEY_free(key);
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_RSA_PUBLIC_ENCRYPT, SSL_R_PUBLIC_KEY_IS_NOT_RSA);
    return -1;
  }
  // Starting at -1 lets a key that is too long share the error path of a failed encryption. RSA
  // output is as long as the modulus, so a 2048-bit key needs a room of at least 256.
  int n = -1;
  // A key longer than the message buffer could hold is refused before anything is written.
  if (RSA_size(key->pkey.rsa) <= room) n = RSA_public_encrypt(length, from, out, key->pkey.rsa, padding);
  EVP_PKEY_free(key);
  if (n < 0) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_RSA_PUBLIC_ENCRYPT, ERR_R_RSA_LIB);
    return -1;
  }
  return n;
}

// The suites the server listed, looked up by their 3-byte codes (unknown ones left out).
// 1, or 0 with the error.
int read_server_suites(SSL* s, const unsigned char* p, int length, SSL_CIPHER_STACK** out) {
  // Each code takes 3 bytes, so 6 bytes are two suites and 7 are refused. The check also keeps the
  // last lookup below within the list.
  if (length % 3 != 0) {
    KV_ERR(ERR_LIB_SSL, SSL_F_GET_SERVER_HELLO, SSL_R_ERROR_IN_RECEIVED_CIPHER_LIST);
    return 0;
  }
  SSL_CIPHER_STACK* list = SSL_CIPHER_STACK::make();
  if (list == nullptr) {
    ssl2_send_error(s, SSL2_PE_UNDEFINED_ERROR);
    KV_ERR(ERR_LIB_SSL, SSL_F_GET_SERVER_HELLO, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  for (int i = 0; i < length; i += 3) {
    // A list of unknown codes alone gives an empty stack and still succeeds here; take_new_session
    // then finds no common suite and reports that.
    const SSL_CIPHER* suite = s->method->get_cipher_by_code(p + i);
    // The stack holds untyped pointers; the suites stay constant.
    if (suite != nullptr && PTR_STACK_push(list->raw(), const_cast<SSL_CIPHER*>(suite)) == 0) {
      ssl_cipher_list_free(list);
      ssl2_send_error(s, SSL2_PE_UNDEFINED_ERROR);
      KV_ERR(ERR_LIB_SSL, SSL_F_GET_SERVER_HELLO, ERR_R_MALLOC_FAILURE);
      return 0;
    }
  }
  *out = list;
  // The caller owns the list from now on. On the failure paths out is left untouched.
  return 1;
}

// Suites are compared by address, so both lists must point at the same suite objects; equal ids in
// separate copies would not match.
bool listed(const SSL_CIPHER_STACK* list, const SSL_CIPHER* suite) {
  for (int i = 0; i < list->count(); ++i) {
    if (list->value(i) == suite) return true;
  }
  return false;
}

// The suite both sides have: the first of the client's preference list that the server
// listed, or with the server-preference option the first of the server's list that the
// client offers. Null when there is none.
const SSL_CIPHER* choose_suite(SSL* s, const SSL_CIPHER_STACK* server) {
  // For a client list A, B, C and a server list C, B the result is B in the client's order and C
  // in the server's.
  const SSL_CIPHER_STACK* client = ssl_get_ciphers(s);
  if (client == nullptr) return nullptr;
  const bool server_first = (s->options & kOpServerPreference) != 0;
  const SSL_CIPHER_STACK* order = server_first ? server : client;
  const SSL_CIPHER_STACK* other = server_first ? client : server;
  for (int i = 0; i < order->count(); ++i) {
    if (listed(other, order->value(i))) return order->value(i);
  }
  return nullptr;
}

// A new session after a server hello (its certificate, its suites, the choice). 1 or -1.
int take_new_session(SSL* s, const unsigned char* p) {
  SSL2_CONN_STATE* s2 = s->v2_state;
  // A session that already has an id was offered for resumption and the server declined it, so a
  // fresh one takes its place; one without an id is filled in as it is. ssl2_send_error returns
  // -1, so its result can be returned directly.
  if (s->session->session_id_length > 0 && !ssl_new_client_session(s))
    return ssl2_send_error(s, SSL2_PE_UNDEFINED_ERROR);
  if (!set_certificate(s, p, s2->hello.cert_length)) return ssl2_send_error(s, SSL2_PE_BAD_CERTIFICATE);
  // The suite list follows the certificate in the message.
  p += s2->hello.cert_length;
  if (s2->hello.cipher_spec_length == 0) {
    ssl2_send_error(s, SSL2_PE_NO_CIPHER);
    KV_ERR(ERR_LIB_SSL, SSL_F_GET_SERVER_HELLO, SSL_R_NO_CIPHER_LIST);
    return -1;
  }
  SSL_CIPHER_STACK* server = nullptr;
  if (!read_server_suites(s, p, s2->hello.cipher_spec_length, &server)) return -1;
  ssl_cipher_list_free(s->session->peer_ciphers);
  // The session owns the list from here, so the failures below do not free it.
  s->session->peer_ciphers = server;
  const SSL_CIPHER* chosen = choose_suite(s, server);
  if (chosen == nullptr) {
    ssl2_send_error(s, SSL2_PE_NO_CIPHER);
    KV_ERR(ERR_LIB_SSL, SSL_F_GET_SERVER_HELLO, SSL_R_NO_CIPHER_MATCH);
    return -1;
  }
  s->session->cipher = chosen;
  s->session->cipher_id = chosen->id;
  // The session must not have a peer yet: assigning over one would lose its reference.
  if (s->session->peer != nullptr) {
    ssl2_send_error(s, SSL2_PE_UNDEFINED_ERROR);
    KV_ERR(ERR_LIB_SSL, SSL_F_GET_SERVER_HELLO, ERR_R_INTERNAL_ERROR);
    return -1;
  }
  X509* certificate = s->session->peer_certs->peer_slot->x509;
  // The peer is the same object as the slot's certificate, with a reference of its own.
  // ssl2_get_server_hello compares the two pointers afterwards, so a copy would fail there.
  X509_up_ref(certificate);
  s->session->peer = certificate;
  return 1;
}

// The request's signature: MD5 with RSA over the key material, the request's challenge and
// the server certificate, with the own key. Its length (0 when signing failed).
unsigned int sign_request(SSL* s, const unsigned char* challenge, int challenge_length, unsigned char* out) {
  SSL2_CONN_STATE* s2 = s->v2_state;
  EVP_PKEY* key = s->cert->current_slot->privatekey;
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509 allocates the encoding itself, and it is freed below whether or
  // not signing works.
  const int der_length = i2d_X509(s->session->peer, &der);
  EVP_MD_CTX context;
  EVP_MD_CTX_init(&context);
  unsigned int length = 0;
  // The first failing call skips the rest, so nothing is signed over incomplete data. The key
  // material covers both directions' keys, so ssl2_enc_init must have run; out needs room for
  // EVP_PKEY_size(key) bytes, which the caller checks.
  const int ok =
      der_length > 0 && EVP_DigestInit_ex(&context, s->ctx->md5_v2, nullptr) &&
      EVP_DigestUpdate(&context, s2->key_material, static_cast<std::size_t>(s2->key_material_length)) &&
      EVP_DigestUpdate(&context, challenge, static_cast<std::size_t>(challenge_length)) &&
      EVP_DigestUpdate(&context, der, static_cast<std::size_t>(der_length)) &&
      EVP_SignFinal(&context, out, &length, key);
  EVP_MD_CTX_cleanup(&context);
  CRYPTO_free(der);
  return ok ? length : 0;
}

}  // namespace

// State A builds the message and state B just sends it, so a repeated call after a partial write
// sends the same bytes with the same challenge. The other sending functions follow this pattern.
int ssl2_client_hello(SSL* s) {
  SSL2_CONN_STATE* s2 = s->v2_state;
  if (s->state == SSL2_ST_SEND_CLIENT_HELLO_A) {
    SSL_SESSION* session = s->session;
    // Only a resumable SSL 2.0 session is offered again. The local pointer is reloaded because
    // ssl_new_client_session replaces s->session.
    if (session == nullptr || session->ssl_version != SSL2_VERSION || session->not_resumable != 0) {
      if (!ssl_new_client_session(s)) return ssl2_send_error(s, SSL2_PE_UNDEFINED_ERROR);
      session = s->session;
    }
    unsigned char* p = message(s);
    p[0] = SSL2_MT_CLIENT_HELLO;
    put16(p + 1, SSL2_VERSION);
    // Bytes 0 to 8 are the type, the version and three lengths. The variable part starts at 9 and
    // is written before the lengths are known.
    unsigned char* d = p + 9;
    int specs = 0;
    if (SSL_CIPHER_STACK* suites = ssl_get_ciphers(s); suites != nullptr) {
      // specs is both the length of the list so far and the offset of the next code.
      for (int i = 0; i < suites->count(); ++i)
        specs += s->method->put_cipher_code(suites->value(i), d + specs);
    }
    if (specs == 0) {
      KV_ERR(ERR_LIB_SSL, SSL_F_CLIENT_HELLO, SSL_R_NO_CIPHERS_AVAILABLE);
      return -1;
    }
    put16(p + 3, specs);
    d += specs;
    int id_length = session->session_id_length;
    // An id length out of range becomes zero: nothing is copied, and the hello asks for no
    // resumption.
    if (id_length < 1 || id_length > SSL_MAX_SSL_SESSION_ID_LENGTH) id_length = 0;
    put16(p + 5, id_length);
    std::memcpy(d, session->session_id, static_cast<std::size_t>(id_length));
    d += id_length;
    // The challenge stays in the connection state because the key material is derived from it and
    // the server verify message is compared with it.
    s2->challenge_length = SSL2_CHALLENGE_LENGTH;
    put16(p + 7, SSL2_CHALLENGE_LENGTH);
    if (RAND_pseudo_bytes(s2->challenge, SSL2_CHALLENGE_LENGTH) < 0) return -1;
    std::memcpy(d, s2->challenge, SSL2_CHALLENGE_LENGTH);
    d += SSL2_CHALLENGE_LENGTH;
    // Two suites of 3 bytes and no session id make 9 + 6 + 0 + 16 = 31 bytes.
    s->handshake_length = static_cast<int>(d - p);
    s->handshake_offset = 0;
    s->state = SSL2_ST_SEND_CLIENT_HELLO_B;
  }
  return ssl2_do_write(s);
}

// The message is read in two parts, since the fixed part says how long the rest is. The lengths
// are kept in s2->hello because the call may return between the reads and resume in state B.
int ssl2_get_server_hello(SSL* s) {
  SSL2_CONN_STATE* s2 = s->v2_state;
  unsigned char* p = message(s);
  if (s->state == SSL2_ST_GET_SERVER_HELLO_A) {
    if (const int got = read_message(s, kServerHelloFixed, SSL_F_GET_SERVER_HELLO); got <= 0) return got;
    // An error message from the server is reported but not answered; any other wrong type is
    // answered with an error message.
    if (p[0] != SSL2_MT_SERVER_HELLO) {
      if (p[0] == SSL2_MT_ERROR) {
        KV_ERR(ERR_LIB_SSL, SSL_F_GET_SERVER_HELLO, SSL_R_PEER_ERROR);
      } else {
        ssl2_send_error(s, SSL2_PE_UNDEFINED_ERROR);
        KV_ERR(ERR_LIB_SSL, SSL_F_GET_SERVER_HELLO, SSL_R_READ_WRONG_PACKET_TYPE);
      }
      return -1;
    }
    s->session_reused = p[1] != 0 ? 1 : 0;
    s2->hello.cert_type = p[2];
    // The version can only go down: a server that names a higher one leaves it unchanged.
    if (const int version = get16(p + 3); version < s->version) s->version = version;
    s2->hello.cert_length = get16(p + 5);
    s2->hello.cipher_spec_length = get16(p + 7);
    s2->hello.conn_id_length = get16(p + 9);
    s->state = SSL2_ST_GET_SERVER_HELLO_B;
  }
  // The three lengths come from the peer and can add up to 196605, so the total is checked before
  // the read: the handshake buffer is sized for 16383 bytes. A certificate of 600, two suites and
  // an id of 16 give 11 + 600 + 6 + 16 = 633.
  const long total = kServerHelloFixed + static_cast<long>(s2->hello.cert_length) +
                     s2->hello.cipher_spec_length + s2->hello.conn_id_length;
  if (total > SSL2_MAX_RECORD_LENGTH_3_BYTE_HEADER) {
    KV_ERR(ERR_LIB_SSL, SSL_F_GET_SERVER_HELLO, SSL_R_MESSAGE_TOO_LONG);
    return -1;
  }
  if (const int got = read_message(s, static_cast<int>(total), SSL_F_GET_SERVER_HELLO); got <= 0) return got;
  p += kServerHelloFixed;
  // A resumed session brings its own certificate and suite, so the message must have neither. With
  // both lengths zero the connection id directly follows the fixed part, and p already points at
  // it.
  if (s->session_reused != 0) {
    int reason = 0;
    if (s2->hello.cert_length != 0) {
      reason = SSL_R_REUSE_CERT_LENGTH_NOT_ZERO;
    } else if (s2->hello.cert_type != 0 && (s->options & kOpAllowCertTypeOnReuse) == 0) {
      reason = SSL_R_REUSE_CERT_TYPE_NOT_ZERO;
    } else if (s2->hello.cipher_spec_length != 0) {
      reason = SSL_R_REUSE_CIPHER_LIST_NOT_ZERO;
    }
    if (reason != 0) {
      KV_ERR(ERR_LIB_SSL, SSL_F_GET_SERVER_HELLO, reason);
      return -1;
    }
    // A resumed session reports the chain check its certificate had.
    s->verify_result = s->session->verify_result;
  } else {
    if (take_new_session(s, p) <= 0) return -1;
    // Skips the certificate and the suite list, to reach the connection id.
    p += s2->hello.cert_length + s2->hello.cipher_spec_length;
  }
  // Whether new or resumed, the session must hold the server certificate and its key: a
  // server that claims to resume a session the client never completed gets no further.
  const SSL_SESSION* session = s->session;
  if (session->peer_certs == nullptr || session->peer == nullptr ||
      session->peer_certs->peer_slot == nullptr || session->peer_certs->peer_slot->x509 != session->peer ||
      session->cipher == nullptr) {
    ssl2_send_error(s, SSL2_PE_UNDEFINED_ERROR);
    KV_ERR(ERR_LIB_SSL, SSL_F_GET_SERVER_HELLO, ERR_R_INTERNAL_ERROR);
    return -1;
  }
  // The length is the peer's and conn_id holds 16 bytes, so the check must come before the copy:
  // 16 passes, 17 is refused, and 0 copies nothing.
  if (s2->hello.conn_id_length > SSL2_MAX_CONNECTION_ID_LENGTH) {
    ssl2_send_error(s, SSL2_PE_UNDEFINED_ERROR);
    KV_ERR(ERR_LIB_SSL, SSL_F_GET_SERVER_HELLO, SSL_R_SSL2_CONNECTION_ID_TOO_LONG);
    return -1;
  }
  s2->conn_id_length = s2->hello.conn_id_length;
  std::memcpy(s2->conn_id, p, static_cast<std::size_t>(s2->conn_id_length));
  return 1;
}

int ssl2_client_master_key(SSL* s) {
  SSL2_CONN_STATE* s2 = s->v2_state;
  if (s->state == SSL2_ST_SEND_CLIENT_MASTER_KEY_A) {
    SSL_SESSION* session = s->session;
    const EVP_CIPHER* cipher = nullptr;
    const EVP_MD* digest = nullptr;
    if (!ssl_cipher_get_algorithms(session->cipher, 0, &cipher, &digest, nullptr)) {
      ssl2_send_error(s, SSL2_PE_NO_CIPHER);
      KV_ERR(ERR_LIB_SSL, SSL_F_CLIENT_MASTER_KEY, SSL_R_PROBLEMS_MAPPING_CIPHER_FUNCTIONS);
      return -1;
    }
    unsigned char* p = message(s);
    p[0] = SSL2_MT_CLIENT_MASTER_KEY;
    s->method->put_cipher_code(session->cipher, p + 1);
    const int key_arg_length = EVP_CIPHER_iv_length(cipher);
    const int key_length = EVP_CIPHER_key_length(cipher);
    // Both lengths are checked before random bytes are written into the session's fixed arrays.
    if (key_arg_length > SSL_MAX_KEY_ARG_LENGTH || key_length > SSL_MAX_MASTER_KEY_LENGTH) {
      ssl2_send_error(s, SSL2_PE_UNDEFINED_ERROR);
      KV_ERR(ERR_LIB_SSL, SSL_F_CLIENT_MASTER_KEY, ERR_R_INTERNAL_ERROR);
      return -1;
    }
    session->key_arg_length = key_arg_length;
    // The key argument travels unencrypted and later serves as the starting IV of both directions.
    // A 0 from RAND_pseudo_bytes is accepted for it, while the master key below requires success
    // from RAND_bytes.
    if (key_arg_length > 0 && RAND_pseudo_bytes(session->key_arg, key_arg_length) < 0) {
      return ssl2_send_error(s, SSL2_PE_UNDEFINED_ERROR);
    }
    session->master_key_length = key_length;
    if (RAND_bytes(session->master_key, key_length) <= 0) return ssl2_send_error(s, SSL2_PE_UNDEFINED_ERROR);
    const int secret = ssl2_suite_secret_key_length(*session->cipher, key_length);
    if (key_length < secret) {
      ssl2_send_error(s, SSL2_PE_UNDEFINED_ERROR);
      KV_ERR(ERR_LIB_SSL, SSL_F_CLIENT_MASTER_KEY, SSL_R_CIPHER_TABLE_SRC_ERROR);
      return -1;
    }
    // The first clear bytes of the master key go out as they are and just the last secret bytes
    // are encrypted. A 16-byte key with 5 secret bytes sends 11 in the clear; with 16 secret
    // bytes, clear is 0.
    const int clear = key_length - secret;
    unsigned char* d = p + kMasterKeyFixed;
    std::memcpy(d, session->master_key, static_cast<std::size_t>(clear));
    d += clear;
    // What the record can still hold once the other parts have their place: with 11 clear bytes
    // and a key argument of 8, 16383 - 10 - 11 - 8 = 16354.
    const int room = SSL2_MAX_RECORD_LENGTH_3_BYTE_HEADER - kMasterKeyFixed - clear - key_arg_length;
    // The SSLv23 padding tells a server that knows newer versions that this client does too, so
    // that it can notice a forced fall back to SSL 2.0.
    const int padding = s2->rollback != 0 ? RSA_SSLV23_PADDING : RSA_PKCS1_PADDING;
    const int encrypted = rsa_public_encrypt(s, secret, session->master_key + clear, d, room, padding);
    if (encrypted <= 0) {
      ssl2_send_error(s, SSL2_PE_UNDEFINED_ERROR);
      KV_ERR(ERR_LIB_SSL, SSL_F_CLIENT_MASTER_KEY, SSL_R_PUBLIC_KEY_ENCRYPT_ERROR);
      return -1;
    }
    // Both test options act after the encryption, so the two sides end up with different keys: the
    // first alters the encrypted block, the second the client's own copy of the first secret byte.
    if ((s->options & kOpTestEncryptedKeyBlock) != 0 && encrypted > 1) ++d[1];
    if ((s->options & kOpTestKeyAfterEncryption) != 0 && secret > 0) ++session->master_key[clear];
    // The lengths are filled in last, because the encrypted length is known only after the RSA
    // call.
    put16(p + 4, clear);
    put16(p + 6, encrypted);
    put16(p + 8, key_arg_length);
    d += encrypted;
    std::memcpy(d, session->key_arg, static_cast<std::size_t>(key_arg_length));
    d += key_arg_length;
    s->handshake_length = static_cast<int>(d - p);
    s->handshake_offset = 0;
    // Set before the write: if the message were built again on a retry, a new master key would
    // replace the one already partly sent.
    s->state = SSL2_ST_SEND_CLIENT_MASTER_KEY_B;
  }
  return ssl2_do_write(s);
}

int ssl2_client_finished(SSL* s) {
  SSL2_CONN_STATE* s2 = s->v2_state;
  if (s->state == SSL2_ST_SEND_CLIENT_FINISHED_A) {
    unsigned char* p = message(s);
    if (s2->conn_id_length < 0 || s2->conn_id_length > SSL2_MAX_CONNECTION_ID_LENGTH) {
      KV_ERR(ERR_LIB_SSL, SSL_F_CLIENT_FINISHED, ERR_R_INTERNAL_ERROR);
      return -1;
    }
    // The body is the server's connection id sent back. The driver calls ssl2_enc_init before this
    // step, so this is the first handshake message sent after clear_text is turned off.
    p[0] = SSL2_MT_CLIENT_FINISHED;
    std::memcpy(p + 1, s2->conn_id, static_cast<std::size_t>(s2->conn_id_length));
    s->handshake_length = 1 + s2->conn_id_length;
    s->handshake_offset = 0;
    s->state = SSL2_ST_SEND_CLIENT_FINISHED_B;
  }
  return ssl2_do_write(s);
}

int ssl2_get_server_verify(SSL* s) {
  SSL2_CONN_STATE* s2 = s->v2_state;
  unsigned char* p = message(s);
  if (s->state == SSL2_ST_GET_SERVER_VERIFY_A) {
    // Reads the type alone first: an error message has 3 bytes and the verify message 17, so
    // waiting for 17 could stall on an error.
    if (const int got = read_message(s, 1, SSL_F_GET_SERVER_VERIFY); got <= 0) return got;
    if (p[0] != SSL2_MT_SERVER_VERIFY) {
      if (p[0] != SSL2_MT_ERROR) {
        ssl2_send_error(s, SSL2_PE_UNDEFINED_ERROR);
        KV_ERR(ERR_LIB_SSL, SSL_F_GET_SERVER_VERIFY, SSL_R_READ_WRONG_PACKET_TYPE);
        return -1;
      }
      KV_ERR(ERR_LIB_SSL, SSL_F_GET_SERVER_VERIFY, SSL_R_PEER_ERROR);
      // The error code follows: read it, and report it too.
      const int got = read_message(s, 3, SSL_F_GET_SERVER_VERIFY);
      // All 3 bytes are held by now, so this passes a count of zero just to have the code reported
      // and the message dropped. It returns 0, which ends the driver's loop with that result.
      return got <= 0 ? got : ssl2_part_read(s, SSL_F_GET_SERVER_VERIFY, 0);
    }
    s->state = SSL2_ST_GET_SERVER_VERIFY_B;
  }
  if (const int got = read_message(s, 1 + s2->challenge_length, SSL_F_GET_SERVER_VERIFY); got <= 0)
    return got;
  // The server must return the challenge under the new keys, which shows that it could decrypt the
  // master key. The comparison does not stop at the first differing byte.
  if (kv::ct::bytes_eq(p + 1, s2->challenge, static_cast<std::size_t>(s2->challenge_length)) == 0) {
    ssl2_send_error(s, SSL2_PE_UNDEFINED_ERROR);
    KV_ERR(ERR_LIB_SSL, SSL_F_GET_SERVER_VERIFY, SSL_R_CHALLENGE_IS_DIFFERENT);
    return -1;
  }
  return 1;
}

int ssl2_get_server_finished(SSL* s) {
  unsigned char* p = message(s);
  if (s->state == SSL2_ST_GET_SERVER_FINISHED_A) {
    if (const int got = read_message(s, 1, SSL_F_GET_SERVER_FINISHED); got <= 0) return got;
    if (p[0] == SSL2_MT_REQUEST_CERTIFICATE) {
      // The type byte counts as already read: handshake_length stays 1 for
      // ssl2_client_certificate, which reads on from there.
      s->state = SSL2_ST_SEND_CLIENT_CERTIFICATE_A;
      return 1;
    }
    if (p[0] != SSL2_MT_SERVER_FINISHED) {
      if (p[0] == SSL2_MT_ERROR) {
        KV_ERR(ERR_LIB_SSL, SSL_F_GET_SERVER_FINISHED, SSL_R_PEER_ERROR);
      } else {
        ssl2_send_error(s, SSL2_PE_UNDEFINED_ERROR);
        KV_ERR(ERR_LIB_SSL, SSL_F_GET_SERVER_FINISHED, SSL_R_READ_WRONG_PACKET_TYPE);
      }
      return -1;
    }
    s->state = SSL2_ST_GET_SERVER_FINISHED_B;
  }
  if (const int got = read_message(s, 1 + SSL2_SESSION_ID_LENGTH, SSL_F_GET_SERVER_FINISHED); got <= 0)
    return got;
  SSL_SESSION* session = s->session;
  // A new session takes its id from this message, before the driver's done state puts the session
  // in the cache. A resumed one must get back the id it already has, unless the option turns that
  // check off.
  if (s->session_reused == 0) {
    session->session_id_length = SSL2_SESSION_ID_LENGTH;
    std::memcpy(session->session_id, p + 1, SSL2_SESSION_ID_LENGTH);
  } else if ((s->options & kOpIgnoreSessionIdOnReuse) == 0) {
    if (session->session_id_length != SSL2_SESSION_ID_LENGTH ||
        kv::ct::bytes_eq(p + 1, session->session_id, SSL2_SESSION_ID_LENGTH) == 0) {
      ssl2_send_error(s, SSL2_PE_UNDEFINED_ERROR);
      KV_ERR(ERR_LIB_SSL, SSL_F_GET_SERVER_FINISHED, SSL_R_SSL_SESSION_ID_IS_DIFFERENT);
      return -1;
    }
  }
  // This function sets the done state itself; the driver's next step then frees the buffer and
  // updates the counters.
  s->state = SSL_ST_OK;
  return 1;
}

// The states run on from A to C within one call when nothing has to wait; a repeated call enters
// at the state where the last one stopped.
int ssl2_client_certificate(SSL* s) {
  unsigned char* p = message(s);
  if (s->state == SSL2_ST_SEND_CLIENT_CERTIFICATE_A) {
    // The request: its type (already read), the authentication type and a challenge of 16
    // to 32 bytes, as much as its record holds.
    const int want = 2 + SSL2_MAX_CERT_CHALLENGE_LENGTH - s->handshake_length;
    // With the type byte held, up to 33 more bytes are asked for and at least 17 are needed: the
    // authentication type and a challenge of 16 to 32 bytes. Fewer than 17 go to ssl2_part_read.
    const int got = ssl2_read(s, p + s->handshake_length, want);
    if (got < 2 + SSL2_MIN_CERT_CHALLENGE_LENGTH - s->handshake_length) {
      return ssl2_part_read(s, SSL_F_CLIENT_CERTIFICATE, got);
    }
    s->handshake_length += got;
    if (p[1] != SSL2_AT_MD5_WITH_RSA) {
      ssl2_send_error(s, SSL2_PE_UNSUPPORTED_CERTIFICATE_TYPE);
      KV_ERR(ERR_LIB_SSL, SSL_F_CLIENT_CERTIFICATE, SSL_R_BAD_AUTHENTICATION_TYPE);
      return -1;
    }
    s->state = SSL2_ST_SEND_CLIENT_CERTIFICATE_B;
  }
  // The second state is the return after a callback that had no answer yet. The request is still
  // in the buffer then, because the driver resets handshake_length only after a successful step.
  if (s->state == SSL2_ST_SEND_CLIENT_CERTIFICATE_B || s->state == SSL2_ST_X509_GET_CLIENT_CERTIFICATE) {
    bool have = s->cert != nullptr && s->cert->current_slot->x509 != nullptr &&
                s->cert->current_slot->privatekey != nullptr;
    if (!have && s->ctx->client_cert_cb != nullptr) {
      X509* certificate = nullptr;
      EVP_PKEY* key = nullptr;
      const int answer = s->ctx->client_cert_cb(s, &certificate, &key);
      // A negative answer means ask again later: io_wait tells the application why the call
      // stopped, and the saved state brings the next call back to the callback.
      if (answer < 0) {
        s->state = SSL2_ST_X509_GET_CLIENT_CERTIFICATE;
        s->io_wait = SSL_X509_LOOKUP;
        return -1;
      }
      if (answer == 1) {
        if (certificate == nullptr || key == nullptr || !ssl_use_certificate(s, certificate) ||
            !ssl_use_private_key(s, key)) {
          X509_free(certificate);
          EVP_PKEY_free(key);
          KV_ERR(ERR_LIB_SSL, SSL_F_CLIENT_CERTIFICATE, SSL_R_BAD_DATA_RETURNED_BY_CALLBACK);
          return -1;
        }
        // The callback's references are given up on this path as on the failing one.
        X509_free(certificate);
        EVP_PKEY_free(key);
        have = true;
      }
    }
    if (!have) {
      // No certificate: the answer is the error message "no certificate".
      s->state = SSL2_ST_SEND_CLIENT_CERTIFICATE_D;
      // The -1 this returns is ignored on purpose: having no certificate does not end the
      // handshake on this side, and the server decides whether to go on.
      ssl2_send_error(s, SSL2_PE_NO_CERTIFICATE);
      return 1;
    }
    s->state = SSL2_ST_SEND_CLIENT_CERTIFICATE_C;
  }
  if (s->state == SSL2_ST_SEND_CLIENT_CERTIFICATE_C) {
    // The read in state A guarantees 18 to 34 bytes held, so this is 16 to 32 and fits the array.
    const int challenge_length = s->handshake_length - 2;
    unsigned char challenge[SSL2_MAX_CERT_CHALLENGE_LENGTH];
    // The answer is built in the same buffer from its first byte on, so the challenge is copied
    // out before the request is overwritten.
    std::memcpy(challenge, p + 2, static_cast<std::size_t>(challenge_length));
    X509* own = s->cert->current_slot->x509;
    const int der_length = i2d_X509(own, nullptr);
    EVP_PKEY* key = s->cert->current_slot->privatekey;
    // Called with null, i2d_X509 only measures, so the size is known before anything is written.
    // EVP_PKEY_size is the upper bound for the signature: 6 + 900 + 256 = 1162 bytes would fit.
    if (der_length <= 0 || 6 + der_length + EVP_PKEY_size(key) > SSL2_MAX_RECORD_LENGTH_3_BYTE_HEADER) {
      ssl2_send_error(s, SSL2_PE_UNDEFINED_ERROR);
      KV_ERR(ERR_LIB_SSL, SSL_F_CLIENT_CERTIFICATE, ERR_R_INTERNAL_ERROR);
      return -1;
    }
    p[0] = SSL2_MT_CLIENT_CERTIFICATE;
    p[1] = SSL2_CT_X509_CERTIFICATE;
    unsigned char* d = p + 6;
    // i2d_X509 moves d past the encoding, so the signature lands right behind the certificate.
    i2d_X509(own, &d);
    const unsigned int signature = sign_request(s, challenge, challenge_length, d);
    if (signature == 0) {
      ssl2_send_error(s, SSL2_PE_UNDEFINED_ERROR);
      KV_ERR(ERR_LIB_SSL, SSL_F_CLIENT_CERTIFICATE, ERR_R_EVP_LIB);
      return -1;
    }
    put16(p + 2, der_length);
    put16(p + 4, static_cast<int>(signature));
    s->handshake_length = 6 + der_length + static_cast<int>(signature);
    s->handshake_offset = 0;
    s->state = SSL2_ST_SEND_CLIENT_CERTIFICATE_D;
    return ssl2_do_write(s);
  }
  // State D: the certificate message (or the error message) is on its way.
  if (s->handshake_length > 0 && p[0] == SSL2_MT_CLIENT_CERTIFICATE) return ssl2_do_write(s);
  // Reached when the buffer still holds the request, type 7, and not a certificate message, type
  // 8: the "no certificate" error goes out from its own buffer, so nothing is left to write here.
  return 1;
}
