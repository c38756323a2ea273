// The record-protection methods of SSL 3.0 and TLS 1.0: key block, change of cipher state,
// record cipher and MAC, master secret, finished values and certificate-verify digests.
#include <cstring>

#include "crypto/err/err.h"
#include "crypto/evp/cipher.h"
#include "ssl/keys.h"
#include "ssl/s3_record.h"

namespace {

// Derives and applies a connection's secrets for two protocol versions with one body of code. The
// shared functions take a VersionCodes or a tls flag, and thin wrappers bind them to SSL 3.0 or
// TLS 1.0 for the two method tables, which the handshake reaches through s->method->enc_method.
// Order matters: the session needs its master secret before setup_key_block fills h.key_block, and
// change_cipher_state then takes one direction's keys from it. That sets the cipher context, MAC
// state and sequence number which encrypt_record and record_mac use; until then a direction's
// records pass through unencrypted.
constexpr unsigned long kOpTlsBlockPaddingBug = 0x00000200;
constexpr unsigned long kOpNoEmptyFragments = 0x00000800;
constexpr unsigned long kOpBigBuffer = 0x00000020;

// What differs between the versions in the shared functions: the derivation to use and the
// function codes under which errors are recorded.
struct VersionCodes {
  bool tls;
  int setup_function;
  int change_function;
  int enc_function;
};
constexpr VersionCodes kSsl3Codes = {false, SSL_F_SSL3_SETUP_KEY_BLOCK, SSL_F_SSL3_CHANGE_CIPHER_STATE,
                                     SSL_F_SSL3_ENC};
constexpr VersionCodes kTls1Codes = {true, SSL_F_TLS1_SETUP_KEY_BLOCK, SSL_F_TLS1_CHANGE_CIPHER_STATE,
                                     SSL_F_TLS1_ENC};

kv::ssl::Bytes randoms_client(const SSL* s) { return {s->v3_state->client_random, kv::ssl::kRandomLength}; }
kv::ssl::Bytes randoms_server(const SSL* s) { return {s->v3_state->server_random, kv::ssl::kRandomLength}; }
// Needs a session, which callers test for first. A negative length would turn into a huge size in
// the cast, so setup_key_block refuses lengths of zero or less before it comes here.
kv::ssl::Bytes master_of(const SSL* s) {
  return {s->session->master_key, static_cast<std::size_t>(s->session->master_key_length)};
}

[[nodiscard]] int setup_key_block(SSL* s, const VersionCodes& codes) {
  SSL3_HANDSHAKE_STATE& h = s->v3_state->handshake;
  // One block serves both directions, so whichever direction changes second finds it made and
  // keeps it. Deriving again needs ssl3_cleanup_key_block first.
  if (h.key_block_length != 0) return 1;
  // Keys come only from a master secret the handshake has made: never from an empty one,
  // which anyone can compute.
  if (s->session == nullptr || s->session->master_key_length <= 0) {
    KV_ERR(ERR_LIB_SSL, codes.setup_function, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  const EVP_CIPHER* cipher = nullptr;
  const EVP_MD* digest = nullptr;
  const SSL_COMP* compression = nullptr;
  // The lookup goes by the session's cipher, not h.new_cipher, so the handshake must have copied
  // its choice into the session before this call.
  if (!ssl_cipher_get_algorithms(s->session->cipher, s->session->compression_id, &cipher, &digest,
                                 &compression)) {
    KV_ERR(ERR_LIB_SSL, codes.setup_function, SSL_R_CIPHER_OR_HASH_UNAVAILABLE);
    return 0;
  }
  h.new_sym_enc = cipher;
  h.new_hash = digest;
  h.new_compression = compression;
  // Each side gets a MAC secret, a key and an IV, hence the factor 2. With AES-128 in CBC mode and
  // SHA-1 this is 2 * (16 + 20 + 16) = 104 bytes; with 128-bit RC4 and MD5, which has no IV, 2 *
  // (16 + 16 + 0) = 64.
  const int length = 2 * (EVP_CIPHER_key_length(cipher) + digest->digest_size + EVP_CIPHER_iv_length(cipher));
  ssl3_cleanup_key_block(s);
  auto* block = static_cast<unsigned char*>(KV_ALLOC(length));
  if (block == nullptr) {
    KV_ERR(ERR_LIB_SSL, codes.setup_function, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  const std::span<unsigned char> out(block, static_cast<std::size_t>(length));
  const int made = codes.tls
                       ? kv::ssl::tls1_key_block(s->ctx->md5, s->ctx->sha1, master_of(s), randoms_client(s),
                                                 randoms_server(s), out)
                       : kv::ssl::ssl3_key_block(master_of(s), randoms_client(s), randoms_server(s), out);
  // The block is not yet in h, so a failed derivation leaves no partial keys there. It is wiped
  // before it is freed because some key bytes may already have been written.
  if (!made) {
    CRYPTO_wipe(block, static_cast<std::size_t>(length));
    CRYPTO_free(block);
    return 0;
  }
  // From here h owns the block, and the nonzero length is what makes later calls return early.
  h.key_block = block;
  h.key_block_length = length;
  // An empty record before each application write keeps CBC's next IV out of the
  // attacker's hands; stream and null ciphers need none.
  s->v3_state->need_empty_fragments = 0;
  // The option switches the empty records off for every suite. Without it a triple DES suite gives
  // 1 and an RC4 suite gives 0.
  if ((s->options & kOpNoEmptyFragments) == 0 && s->session->cipher != nullptr) {
    const std::uint32_t enc = s->session->cipher->algorithms & SSL_ENC_MASK;
    s->v3_state->need_empty_fragments = enc != SSL_ENC_NULL && enc != SSL_ENC_RC4 ? 1 : 0;
  }
  return 1;
}

[[nodiscard]] int change_cipher_state(SSL* s, int which, const VersionCodes& codes) {
  SSL3_CONN_STATE* s3 = s->v3_state;
  const SSL3_HANDSHAKE_STATE& h = s3->handshake;
  const SSL_CIPHER* suite = h.new_cipher;
  // Fails unless setup_key_block has run and the handshake has chosen a suite.
  if (suite == nullptr || h.new_sym_enc == nullptr || h.new_hash == nullptr || h.key_block == nullptr) {
    KV_ERR(ERR_LIB_SSL, codes.change_function, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  const bool read = (which & SSL3_CC_READ) != 0;
  // The two directions change at different moments of the handshake, so only the one named by
  // which is touched; the other goes on under its present keys.
  EVP_CIPHER_CTX** slot = read ? &s->read_cipher_ctx : &s->write_cipher_ctx;
  if (*slot == nullptr) {
    *slot = EVP_CIPHER_CTX_new();
    if (*slot == nullptr) {
      KV_ERR(ERR_LIB_SSL, codes.change_function, ERR_R_MALLOC_FAILURE);
      return 0;
    }
  } else {
    // On a renegotiation the context still holds the old cipher and key, which are cleared before
    // the object is used again.
    EVP_CIPHER_CTX_cleanup(*slot);
  }
  // secret_key_length is how much of the key comes from secret bytes. For export suites it is
  // shorter than key_length: 40-bit export RC4 takes 5 secret bytes and expands them to a 16-byte
  // key, with the randoms as further input.
  const kv::ssl::KeyShape shape = {
      .mac_size = static_cast<std::size_t>(h.new_hash->digest_size),
      .key_length = static_cast<std::size_t>(EVP_CIPHER_key_length(h.new_sym_enc)),
      .iv_length = static_cast<std::size_t>(EVP_CIPHER_iv_length(h.new_sym_enc)),
      .secret_key_length = static_cast<std::size_t>(ssl3_suite_secret_key_length(*suite)),
      .exported = ssl_suite_is_export(*suite),
  };
  // The client's write keys are the server's read keys, so both of these cases take the client's
  // share of the block. The other two values take the server's share.
  const bool client_side =
      which == SSL3_CHANGE_CIPHER_CLIENT_WRITE || which == SSL3_CHANGE_CIPHER_SERVER_READ;
  kv::ssl::DirectionKeys keys;
  if (!kv::ssl::split_key_block(codes.tls, s->ctx->md5, s->ctx->sha1, shape,
                                {h.key_block, static_cast<std::size_t>(h.key_block_length)},
                                randoms_client(s), randoms_server(s), client_side, codes.change_function,
                                &keys)) {
    return 0;
  }
  unsigned char* sequence = read ? s3->read_sequence : s3->write_sequence;
  unsigned char* secret = read ? s3->read_mac_secret : s3->write_mac_secret;
  kv::ssl::RecordMac* mac = read ? &s3->read_mac : &s3->write_mac;
  // Both peers count records from zero under new keys. A count carried over would make the first
  // MAC after the change fail.
  std::memset(sequence, 0, kv::ssl::kSequenceLength);
  // Copied into the connection because keys is local to this call, while the MAC secret is needed
  // for as long as the direction uses these keys. record_mac_setup is given the stored copy for
  // that reason.
  std::memcpy(secret, keys.mac, shape.mac_size);
  if (read) {
    s->read_digest = h.new_hash;
  } else {
    s->write_digest = h.new_hash;
  }
  if (s->session != nullptr) s->session->key_arg_length = 0;
  // A cipher without an IV is given a null pointer rather than an empty array. The last argument
  // of the cipher setup is 0 to decrypt and 1 to encrypt.
  if (!kv::ssl::record_mac_setup(mac, codes.tls, h.new_hash, secret) ||
      !EVP_CipherInit_ex(*slot, h.new_sym_enc, nullptr, keys.key, shape.iv_length != 0 ? keys.iv : nullptr,
                         read ? 0 : 1)) {
    return 0;
  }
  return 1;
}

// Gathers one direction's state for a single record. The padding quirk needs three things at once:
// TLS, the option, and the flag that encrypt_record sets when it has seen a peer pad that way.
kv::ssl::RecordProtection protection(SSL* s, bool read, bool tls) {
  SSL3_CONN_STATE* s3 = s->v3_state;
  return {.cipher = read ? s->read_cipher_ctx : s->write_cipher_ctx,
          .mac = read ? &s3->read_mac : &s3->write_mac,
          .sequence = read ? s3->read_sequence : s3->write_sequence,
          .tls = tls,
          .version = s->version,
          .padding_quirk = tls && (s->options & kOpTlsBlockPaddingBug) != 0 &&
                           (s3->flags & TLS1_FLAGS_TLS_PADDING_BUG) != 0};
}

// Write: pads and encrypts the record, whose MAC is already appended. Read: decrypts and
// checks padding and MAC together; -1 for either fault.
int encrypt_record(SSL* s, int direction, const VersionCodes& codes) {
  SSL3_CONN_STATE* s3 = s->v3_state;
  if (direction != 0) {
    SSL3_WRITE_RECORD& wr = s3->write_record;
    // No keys yet, as in the first handshake before the change cipher spec: the record is only
    // moved into place. memmove allows input and data to overlap.
    if (s->session == nullptr || s->write_cipher_ctx == nullptr || s->write_cipher_ctx->cipher == nullptr) {
      std::memmove(wr.data, wr.input, wr.length);
      return 1;
    }
    kv::ssl::RecordProtection p = protection(s, false, codes.tls);
    // Without this, seal_record would be handed a MAC state for a record that already carries its
    // MAC.
    p.mac = nullptr;
    std::size_t sealed = 0;
    if (!kv::ssl::seal_record(p, wr.type, wr.data, wr.length, &sealed)) return 0;
    // The length grows here by whatever sealing added, such as block padding, so the caller must
    // build the record header from the new value.
    wr.length = static_cast<unsigned int>(sealed);
    return 1;
  }
  SSL3_READ_RECORD& rr = s3->read_record;
  if (s->session == nullptr || s->read_cipher_ctx == nullptr || s->read_cipher_ctx->cipher == nullptr ||
      s->read_digest == nullptr) {
    // No read keys yet: the received bytes are already the plain record, so data just points at
    // them.
    rr.data = rr.input;
    return 1;
  }
  const unsigned int extra = (s->options & kOpBigBuffer) != 0 ? SSL3_RT_MAX_EXTRA : 0;
  // Over-long records are turned away before any decryption. With a SHA-1 digest the limit is the
  // maximum compressed length plus 20, and SSL_OP-style option bit kOpBigBuffer raises it by
  // SSL3_RT_MAX_EXTRA.
  if (rr.length >
      SSL3_RT_MAX_COMPRESSED_LENGTH + extra + static_cast<unsigned int>(s->read_digest->digest_size)) {
    return -1;
  }
  std::size_t plain = 0;
  bool quirk_seen = false;
  const bool quirk_allowed = codes.tls && (s->options & kOpTlsBlockPaddingBug) != 0;
  const auto result = kv::ssl::open_record(protection(s, true, codes.tls), rr.type, rr.input, rr.length,
                                           &plain, quirk_allowed, &quirk_seen);
  // Remembered on the connection, so protection() passes the quirk on for later records.
  if (quirk_seen) s3->flags |= TLS1_FLAGS_TLS_PADDING_BUG;
  // The failures differ for the caller: 0 means that the error and a fatal alert are already
  // queued here, while -1 means that neither is.
  switch (result) {
    case kv::ssl::OpenResult::ok:
      // Decryption worked in place, so data points at the input buffer, and length shrinks to the
      // plaintext alone.
      rr.data = rr.input;
      rr.length = static_cast<unsigned int>(plain);
      return 1;
    case kv::ssl::OpenResult::bad_length:
      KV_ERR(ERR_LIB_SSL, codes.enc_function, SSL_R_BLOCK_CIPHER_PAD_IS_WRONG);
      ssl3_queue_alert(s, SSL3_AL_FATAL, SSL_AD_DECRYPTION_FAILED);
      return 0;
    case kv::ssl::OpenResult::bad_record:
      break;
  }
  return -1;
}

// Computes the MAC of the current record in the given direction and returns its size, or -1 when
// no digest is set up for that direction.
int record_mac(SSL* s, unsigned char* output, int direction, bool tls) {
  SSL3_CONN_STATE* s3 = s->v3_state;
  kv::ssl::RecordMac* mac = direction != 0 ? &s3->write_mac : &s3->read_mac;
  unsigned char* sequence = direction != 0 ? s3->write_sequence : s3->read_sequence;
  const int type = direction != 0 ? s3->write_record.type : s3->read_record.type;
  const unsigned char* data = direction != 0 ? s3->write_record.data : s3->read_record.data;
  const unsigned int length = direction != 0 ? s3->write_record.length : s3->read_record.length;
  // The TLS MAC covers the protocol version and the SSL 3.0 MAC does not, so -1 is passed in place
  // of a version for SSL 3.0.
  if (mac->digest == nullptr ||
      !kv::ssl::record_mac_compute(mac, sequence, type, tls ? s->version : -1, data, length, output)) {
    return -1;
  }
  return mac->size;
}

// Finished values mix the running handshake hashes with the label and the master secret, which is
// why a session is required. The result is the number of bytes written, 36 for SSL 3.0 (MD5 and
// SHA-1 side by side) or 12 for TLS 1.0, and 0 on failure.
int finish_mac(SSL* s, EVP_MD_CTX* md5, EVP_MD_CTX* sha1, const char* label, int label_length,
               unsigned char* output, bool tls) {
  if (s->session == nullptr) return 0;
  const kv::ssl::Bytes l(reinterpret_cast<const unsigned char*>(label),
                         static_cast<std::size_t>(label_length));
  if (tls) {
    return kv::ssl::tls1_finished(s->ctx->md5, s->ctx->sha1, md5, sha1, l, master_of(s), output)
               ? static_cast<int>(kv::ssl::kTls1FinishedLength)
               : 0;
  }
  return kv::ssl::ssl3_finished(md5, sha1, l, master_of(s), output)
             ? static_cast<int>(kv::ssl::kSsl3FinishedLength)
             : 0;
}

int ssl3_setup_key_block(SSL* s) { return setup_key_block(s, kSsl3Codes); }
int tls1_setup_key_block(SSL* s) { return setup_key_block(s, kTls1Codes); }
int ssl3_change_cipher_state(SSL* s, int which) { return change_cipher_state(s, which, kSsl3Codes); }
int tls1_change_cipher_state(SSL* s, int which) { return change_cipher_state(s, which, kTls1Codes); }
int ssl3_enc(SSL* s, int direction) { return encrypt_record(s, direction, kSsl3Codes); }
int tls1_enc(SSL* s, int direction) { return encrypt_record(s, direction, kTls1Codes); }
int ssl3_mac(SSL* s, unsigned char* output, int direction) { return record_mac(s, output, direction, false); }
int tls1_mac(SSL* s, unsigned char* output, int direction) { return record_mac(s, output, direction, true); }

// Returns the length of the master secret, which ssl3_ecdh_exchange stores as master_key_length,
// or 0 on failure. That caller passes the session's own master_key as output, so the buffer must
// hold kMasterSecretLength bytes.
int ssl3_generate_master_secret(SSL* s, unsigned char* output, const unsigned char* pre_master, int length) {
  return kv::ssl::ssl3_master_secret(s->ctx->md5, s->ctx->sha1,
                                     {pre_master, static_cast<std::size_t>(length)}, randoms_client(s),
                                     randoms_server(s), output)
             ? static_cast<int>(kv::ssl::kMasterSecretLength)
             : 0;
}
int tls1_generate_master_secret(SSL* s, unsigned char* output, const unsigned char* pre_master, int length) {
  return kv::ssl::tls1_master_secret(s->ctx->md5, s->ctx->sha1,
                                     {pre_master, static_cast<std::size_t>(length)}, randoms_client(s),
                                     randoms_server(s), output)
             ? static_cast<int>(kv::ssl::kMasterSecretLength)
             : 0;
}
int ssl3_final_finish_mac(SSL* s, EVP_MD_CTX* md5, EVP_MD_CTX* sha1, const char* label, int label_length,
                          unsigned char* output) {
  return finish_mac(s, md5, sha1, label, label_length, output, false);
}
int tls1_final_finish_mac(SSL* s, EVP_MD_CTX* md5, EVP_MD_CTX* sha1, const char* label, int label_length,
                          unsigned char* output) {
  return finish_mac(s, md5, sha1, label, label_length, output, true);
}
// SSL 3.0 mixes the master secret into this digest, so it needs a session and gives 0 without one.
int ssl3_cert_verify_mac(SSL* s, EVP_MD_CTX* running, unsigned char* output) {
  return s->session == nullptr ? 0 : kv::ssl::ssl3_cert_verify(running, master_of(s), output);
}
// TLS 1.0 signs the plain handshake digest, so the connection is not used; the parameter is there
// to fit the method table.
int tls1_cert_verify_mac(SSL*, EVP_MD_CTX* running, unsigned char* output) {
  return kv::ssl::tls1_cert_verify(running, output);
}

// The description each version sends for the engine's alerts; -1: not sent. SSL 3.0 has
// fewer alerts and sends the nearest it has.
struct AlertMapping {
  // The engine's own code, which map_alert searches for; the other two fields are what goes on the
  // wire for it.
  int description;
  int ssl3;
  int tls1;
};
// For example, an unknown CA goes out as a bad certificate under SSL 3.0 but unchanged under TLS
// 1.0. Two rows exist in one version only: no certificate in SSL 3.0 and no renegotiation in TLS
// 1.0.
constexpr AlertMapping kAlertMap[] = {
    {SSL_AD_CLOSE_NOTIFY, SSL_AD_CLOSE_NOTIFY, SSL_AD_CLOSE_NOTIFY},
    {SSL_AD_UNEXPECTED_MESSAGE, SSL_AD_UNEXPECTED_MESSAGE, SSL_AD_UNEXPECTED_MESSAGE},
    {SSL_AD_BAD_RECORD_MAC, SSL_AD_BAD_RECORD_MAC, SSL_AD_BAD_RECORD_MAC},
    {SSL_AD_DECRYPTION_FAILED, SSL_AD_BAD_RECORD_MAC, SSL_AD_DECRYPTION_FAILED},
    {SSL_AD_RECORD_OVERFLOW, SSL_AD_BAD_RECORD_MAC, SSL_AD_RECORD_OVERFLOW},
    {SSL_AD_DECOMPRESSION_FAILURE, SSL_AD_DECOMPRESSION_FAILURE, SSL_AD_DECOMPRESSION_FAILURE},
    {SSL_AD_HANDSHAKE_FAILURE, SSL_AD_HANDSHAKE_FAILURE, SSL_AD_HANDSHAKE_FAILURE},
    {SSL_AD_NO_CERTIFICATE, SSL_AD_NO_CERTIFICATE, -1},
    {SSL_AD_BAD_CERTIFICATE, SSL_AD_BAD_CERTIFICATE, SSL_AD_BAD_CERTIFICATE},
    {SSL_AD_UNSUPPORTED_CERTIFICATE, SSL_AD_UNSUPPORTED_CERTIFICATE, SSL_AD_UNSUPPORTED_CERTIFICATE},
    {SSL_AD_CERTIFICATE_REVOKED, SSL_AD_CERTIFICATE_REVOKED, SSL_AD_CERTIFICATE_REVOKED},
    {SSL_AD_CERTIFICATE_EXPIRED, SSL_AD_CERTIFICATE_EXPIRED, SSL_AD_CERTIFICATE_EXPIRED},
    {SSL_AD_CERTIFICATE_UNKNOWN, SSL_AD_CERTIFICATE_UNKNOWN, SSL_AD_CERTIFICATE_UNKNOWN},
    {SSL_AD_ILLEGAL_PARAMETER, SSL_AD_ILLEGAL_PARAMETER, SSL_AD_ILLEGAL_PARAMETER},
    {SSL_AD_UNKNOWN_CA, SSL_AD_BAD_CERTIFICATE, SSL_AD_UNKNOWN_CA},
    {SSL_AD_ACCESS_DENIED, SSL_AD_HANDSHAKE_FAILURE, SSL_AD_ACCESS_DENIED},
    {SSL_AD_DECODE_ERROR, SSL_AD_HANDSHAKE_FAILURE, SSL_AD_DECODE_ERROR},
    {SSL_AD_DECRYPT_ERROR, SSL_AD_HANDSHAKE_FAILURE, SSL_AD_DECRYPT_ERROR},
    {SSL_AD_EXPORT_RESTRICTION, SSL_AD_HANDSHAKE_FAILURE, SSL_AD_EXPORT_RESTRICTION},
    {SSL_AD_PROTOCOL_VERSION, SSL_AD_HANDSHAKE_FAILURE, SSL_AD_PROTOCOL_VERSION},
    {SSL_AD_INSUFFICIENT_SECURITY, SSL_AD_HANDSHAKE_FAILURE, SSL_AD_INSUFFICIENT_SECURITY},
    {SSL_AD_INTERNAL_ERROR, SSL_AD_HANDSHAKE_FAILURE, SSL_AD_INTERNAL_ERROR},
    {SSL_AD_USER_CANCELLED, SSL_AD_HANDSHAKE_FAILURE, SSL_AD_USER_CANCELLED},
    {SSL_AD_NO_RENEGOTIATION, -1, SSL_AD_NO_RENEGOTIATION},
};

// A description missing from the table gives -1, the same as one the version does not send, so a
// new alert needs a row here before it can go out.
int map_alert(int description, bool tls) {
  for (const AlertMapping& m : kAlertMap) {
    if (m.description == description) return tls ? m.tls1 : m.ssl3;
  }
  return -1;
}
int ssl3_alert_map(int description) { return map_alert(description, false); }
int tls1_alert_map(int description) { return map_alert(description, true); }

}  // namespace

// The label lengths leave out the terminating zero, which must not enter the finished hash: "CLNT"
// counts 4. The client label goes into the client's finished value and the server label into the
// server's, so the two differ even under the same secret.
const SSL_CRYPTO_METHOD kSsl3CryptoMethod = {
    .encrypt_record = ssl3_enc,
    .record_mac = ssl3_mac,
    .setup_key_block = ssl3_setup_key_block,
    .generate_master_secret = ssl3_generate_master_secret,
    .change_cipher_state = ssl3_change_cipher_state,
    .final_finish_mac = ssl3_final_finish_mac,
    .finish_mac_length = static_cast<int>(kv::ssl::kSsl3FinishedLength),
    .cert_verify_mac = ssl3_cert_verify_mac,
    .client_label = "CLNT",
    .client_label_length = 4,
    .server_label = "SRVR",
    .server_label_length = 4,
    .alert_map = ssl3_alert_map,
};

// Must keep the same roles as the table above, since callers go through the method pointer without
// asking for the version. The labels count 15 characters, the space included.
const SSL_CRYPTO_METHOD kTls1CryptoMethod = {
    .encrypt_record = tls1_enc,
    .record_mac = tls1_mac,
    .setup_key_block = tls1_setup_key_block,
    .generate_master_secret = tls1_generate_master_secret,
    .change_cipher_state = tls1_change_cipher_state,
    .final_finish_mac = tls1_final_finish_mac,
    .finish_mac_length = static_cast<int>(kv::ssl::kTls1FinishedLength),
    .cert_verify_mac = tls1_cert_verify_mac,
    .client_label = "client finished",
    .client_label_length = 15,
    .server_label = "server finished",
    .server_label_length = 15,
    .alert_map = tls1_alert_map,
};
