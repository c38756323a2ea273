// SSL 2.0 key material and record protection: the keys of both directions drawn from the
// master key, the challenge and the connection id; records encrypted in place; the MD5 MAC
// over the direction's key, the record's data and padding and its sequence number.
#include <cstring>

#include "crypto/err/err.h"
#include "crypto/evp/cipher.h"
#include "crypto/evp/digest.h"
#include "crypto/md5/md5.h"
#include "ssl/s2/s2_local.h"

namespace {

// Key material: MD5 (master key, one character '0', '1', ... a block, challenge, connection
// id) until length bytes are covered. 1, or 0 with "internal error".
// Side channels: MD5 runs in constant time; the loop depends on public lengths only.
[[nodiscard]] int generate_key_material(SSL* s, int length) {
  SSL2_CONN_STATE* s2 = s->v2_state;
  const SSL_SESSION* session = s->session;
  if (session->master_key_length < 0 || session->master_key_length > SSL_MAX_MASTER_KEY_LENGTH ||
      length < 0) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL2_GENERATE_KEY_MATERIAL, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  EVP_MD_CTX context;
  EVP_MD_CTX_init(&context);
  int ok = 1;
  int at = 0;
  for (unsigned char c = '0'; ok != 0 && at < length; ++c, at += MD5_DIGEST_LENGTH) {
    if (at + MD5_DIGEST_LENGTH > SSL2_MAX_KEY_MATERIAL_LENGTH) {
      KV_ERR(ERR_LIB_SSL, SSL_F_SSL2_GENERATE_KEY_MATERIAL, ERR_R_INTERNAL_ERROR);
      ok = 0;
      break;
    }
    ok = EVP_DigestInit_ex(&context, EVP_md5(), nullptr) &&
         EVP_DigestUpdate(&context, session->master_key,
                          static_cast<std::size_t>(session->master_key_length)) &&
         EVP_DigestUpdate(&context, &c, 1) &&
         EVP_DigestUpdate(&context, s2->challenge, static_cast<std::size_t>(s2->challenge_length)) &&
         EVP_DigestUpdate(&context, s2->conn_id, static_cast<std::size_t>(s2->conn_id_length)) &&
         EVP_DigestFinal_ex(&context, s2->key_material + at, nullptr);
  }
  EVP_MD_CTX_cleanup(&context);
  if (ok == 0) return 0;
  s2->key_material_length = length;
  return 1;
}

}  // namespace

int ssl2_enc_init(SSL* s) {
  SSL2_CONN_STATE* s2 = s->v2_state;
  const EVP_CIPHER* cipher = nullptr;
  const EVP_MD* digest = nullptr;
  if (s->session == nullptr || s->session->cipher == nullptr ||
      !ssl_cipher_get_algorithms(s->session->cipher, 0, &cipher, &digest, nullptr)) {
    ssl2_send_error(s, SSL2_PE_NO_CIPHER);
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL2_ENC_INIT, SSL_R_PROBLEMS_MAPPING_CIPHER_FUNCTIONS);
    return 0;
  }
  s->read_digest = digest;
  s->write_digest = digest;
  if (s->read_cipher_ctx == nullptr) s->read_cipher_ctx = EVP_CIPHER_CTX_new();
  if (s->write_cipher_ctx == nullptr) s->write_cipher_ctx = EVP_CIPHER_CTX_new();
  if (s->read_cipher_ctx == nullptr || s->write_cipher_ctx == nullptr) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL2_ENC_INIT, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  const int key_length = EVP_CIPHER_key_length(cipher);
  if (!generate_key_material(s, 2 * key_length)) return 0;
  // The client reads with the first key and writes with the second; both directions start
  // from the key argument.
  s2->read_key = s2->key_material;
  s2->write_key = s2->key_material + key_length;
  const unsigned char* iv = s->session->key_arg;
  if (!EVP_CipherInit_ex(s->read_cipher_ctx, cipher, nullptr, s2->read_key, iv, 0) ||
      !EVP_CipherInit_ex(s->write_cipher_ctx, cipher, nullptr, s2->write_key, iv, 1)) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL2_ENC_INIT, ERR_R_EVP_LIB);
    return 0;
  }
  return 1;
}

int ssl2_enc(SSL* s, int direction) {
  SSL2_CONN_STATE* s2 = s->v2_state;
  EVP_CIPHER_CTX* context = direction != 0 ? s->write_cipher_ctx : s->read_cipher_ctx;
  if (context == nullptr) return 1;
  const unsigned int length = direction != 0 ? s2->write_length : s2->read_length;
  // The record starts at its MAC, which is encrypted with the data and padding.
  unsigned char* record = s2->mac_data;
  if (!EVP_Cipher(context, record, record, static_cast<int>(length))) {
    KV_ERR(ERR_LIB_SSL, direction != 0 ? SSL_F_SSL2_WRITE : SSL_F_SSL2_READ_INTERNAL, ERR_R_EVP_LIB);
    return 0;
  }
  return 1;
}

// Side channels: MD5 is constant time and the lengths hashed are public.
int ssl2_mac(SSL* s, unsigned char* output, int direction) {
  SSL2_CONN_STATE* s2 = s->v2_state;
  const bool write = direction != 0;
  const unsigned char* key = write ? s2->write_key : s2->read_key;
  const std::uint32_t sequence = write ? s2->write_sequence : s2->read_sequence;
  const unsigned char* data = write ? s2->write_data : s2->read_data;
  const int data_length = write ? s2->write_data_length : s2->read_data_length;
  const EVP_MD* digest = write ? s->write_digest : s->read_digest;
  const unsigned char count[4] = {
      static_cast<unsigned char>(sequence >> 24), static_cast<unsigned char>(sequence >> 16),
      static_cast<unsigned char>(sequence >> 8), static_cast<unsigned char>(sequence)};
  EVP_MD_CTX context;
  EVP_MD_CTX_init(&context);
  const int ok = EVP_DigestInit_ex(&context, digest, nullptr) &&
                 EVP_DigestUpdate(&context, key, static_cast<std::size_t>(s2->key_material_length / 2)) &&
                 EVP_DigestUpdate(&context, data, static_cast<std::size_t>(data_length)) &&
                 EVP_DigestUpdate(&context, count, sizeof count) &&
                 EVP_DigestFinal_ex(&context, output, nullptr);
  EVP_MD_CTX_cleanup(&context);
  if (!ok) {
    KV_ERR(ERR_LIB_SSL, write ? SSL_F_SSL2_WRITE : SSL_F_SSL2_READ_INTERNAL, ERR_R_EVP_LIB);
    return 0;
  }
  return 1;
}
