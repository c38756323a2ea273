// The encryption header of a block (RFC 1421: "Proc-Type: 4,ENCRYPTED" and
// "DEK-Info: cipher,IV") and decrypting the body with a key derived from a password.
#include <cstring>

#include "crypto/err/err.h"
#include "crypto/pem/internal.h"

namespace {

// Reads the encryption header of a block and decrypts the block's body in place.
// PEM_get_EVP_CIPHER_INFO runs first and fills a record with the cipher and IV; PEM_do_header
// takes that record, asks for a password, derives the key and decrypts. A null cipher in the
// record says that the body is plain, and PEM_do_header then leaves it alone. Failures put a
// reason on the error queue and return 0.
constexpr char kProcType[] = "Proc-Type: ";
constexpr char kDekInfo[] = "DEK-Info: ";

bool starts_with(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool is_name_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// 2 * n hexadecimal digits, high half first.
[[nodiscard]] bool load_iv(const char* text, unsigned char* iv, int n) {
  std::memset(iv, 0, static_cast<std::size_t>(n));
  for (int i = 0; i < 2 * n; ++i) {
    int v = hex_value(text[i]);
    // The terminator is no digit either, so a text that is too short stops here before anything
    // past its end is read.
    if (v < 0) {
      KV_ERR(ERR_LIB_PEM, PEM_F_LOAD_IV, PEM_R_BAD_IV_CHARS);
      return false;
    }
    // Even positions fill the high half and odd ones the low half: "A3" gives 0xA0, then 0xA0 |
    // 0x03 = 0xA3. The OR relies on the octets having been zeroed.
    iv[i / 2] = static_cast<unsigned char>(iv[i / 2] | (v << ((i % 2 == 0) ? 4 : 0)));
  }
  return true;
}

}  // namespace

int PEM_get_EVP_CIPHER_INFO(const char* header, EVP_CIPHER_INFO* info) {
  // The cipher is set only as the last step, so it is null after a failure as well as for a plain
  // body; the return value tells the two apart.
  info->cipher = nullptr;
  std::memset(info->iv, 0, sizeof info->iv);
  if (header == nullptr || header[0] == '\0' || header[0] == '\n') return 1;
  if (!starts_with(header, kProcType)) {
    KV_ERR(ERR_LIB_PEM, PEM_F_PEM_GET_EVP_CIPHER_INFO, PEM_R_NOT_PROC_TYPE);
    return 0;
  }
  header += sizeof kProcType - 1;
  // Only version 4 exists; any other is refused with a reason, like any header it cannot use.
  if (header[0] != '4' || header[1] != ',') {
    KV_ERR(ERR_LIB_PEM, PEM_F_PEM_GET_EVP_CIPHER_INFO, PEM_R_NOT_PROC_TYPE);
    return 0;
  }
  header += 2;
  if (!starts_with(header, "ENCRYPTED")) {
    KV_ERR(ERR_LIB_PEM, PEM_F_PEM_GET_EVP_CIPHER_INFO, PEM_R_NOT_ENCRYPTED);
    return 0;
  }
  while (*header != '\n' && *header != '\0') ++header;
  if (*header == '\0') {
    KV_ERR(ERR_LIB_PEM, PEM_F_PEM_GET_EVP_CIPHER_INFO, PEM_R_SHORT_HEADER);
    return 0;
  }
  ++header;
  if (!starts_with(header, kDekInfo)) {
    KV_ERR(ERR_LIB_PEM, PEM_F_PEM_GET_EVP_CIPHER_INFO, PEM_R_NOT_DEK_INFO);
    return 0;
  }
  header += sizeof kDekInfo - 1;
  char name[80];
  std::size_t n = 0;
  while (is_name_char(header[n]) && n < sizeof name - 1) {
    name[n] = header[n];
    ++n;
  }
  name[n] = '\0';
  // A name that fills the buffer with name characters still to come counts as unknown instead of
  // being looked up cut short.
  const EVP_CIPHER* cipher = is_name_char(header[n]) ? nullptr : EVP_cipher_by_name(name);
  if (cipher == nullptr) {
    KV_ERR(ERR_LIB_PEM, PEM_F_PEM_GET_EVP_CIPHER_INFO, PEM_R_UNSUPPORTED_ENCRYPTION);
    return 0;
  }
  header += n;
  // The separator after the name; the IV follows it.
  if (*header != '\0') ++header;
  // The IV goes into the fixed array of the record and the key into the one in PEM_do_header, so
  // the sizes are checked before load_iv writes.
  if (cipher->iv_length > EVP_MAX_IV_LENGTH || cipher->key_length > PEM_MAX_KEY_LENGTH) {
    KV_ERR(ERR_LIB_PEM, PEM_F_PEM_GET_EVP_CIPHER_INFO, PEM_R_UNSUPPORTED_ENCRYPTION);
    return 0;
  }
  if (!load_iv(header, info->iv, cipher->iv_length)) return 0;
  info->cipher = cipher;
  return 1;
}

int PEM_do_header(const EVP_CIPHER_INFO* info, unsigned char* data, long* length, pem_password_cb callback,
                  void* user_data) {
  if (info->cipher == nullptr) return 1;
  char password[PEM_BUFSIZE];
  WipeOnExit wipe_password(password, sizeof password);
  unsigned char key[PEM_MAX_KEY_LENGTH];
  WipeOnExit wipe_key(key, sizeof key);
  if (callback == nullptr) callback = PEM_def_callback;
  int password_length = callback(password, PEM_BUFSIZE, 0, user_data);
  // The password counts by its length and needs no terminator; PEM_def_callback may fill the whole
  // buffer.
  if (password_length <= 0 || password_length > PEM_BUFSIZE) {
    KV_ERR(ERR_LIB_PEM, PEM_F_PEM_DO_HEADER, PEM_R_BAD_PASSWORD_READ);
    return 0;
  }
  // The length is narrowed to int below, and the margin leaves room for one more block in that
  // range.
  if (*length < 0 || *length > 0x7FFFFFFF - EVP_MAX_BLOCK_LENGTH) {
    KV_ERR(ERR_LIB_PEM, PEM_F_PEM_DO_HEADER, PEM_R_BAD_DECRYPT);
    return 0;
  }
  // The IV is passed as the salt too, and the derived length has to be exactly the cipher's key
  // length.
  if (EVP_password_to_key(info->cipher, EVP_md5(), info->iv, reinterpret_cast<unsigned char*>(password),
                          password_length, 1, key, nullptr) != info->cipher->key_length) {
    KV_ERR(ERR_LIB_PEM, PEM_F_PEM_DO_HEADER, PEM_R_BAD_DECRYPT);
    return 0;
  }
  EVP_CIPHER_CTX context;
  EVP_CIPHER_CTX_init(&context);
  int in_length = static_cast<int>(*length);
  int out = 0;
  int tail = 0;
  // Decrypting in place: the layer holds back the last block for the padding check and
  // writes no further than it has read.
  bool good = EVP_DecryptInit_ex(&context, info->cipher, nullptr, key, info->iv) != 0 &&
              EVP_DecryptUpdate(&context, data, &out, data, in_length) != 0;
  // With a padded block cipher, a wrong password usually shows up here as bad padding. The octets
  // in data have been overwritten by then.
  good = good && EVP_DecryptFinal_ex(&context, data + out, &tail) != 0;
  // The cleanup comes before the check so that a failed decryption drops its key schedule as well.
  EVP_CIPHER_CTX_cleanup(&context);
  if (!good) {
    KV_ERR(ERR_LIB_PEM, PEM_F_PEM_DO_HEADER, PEM_R_BAD_DECRYPT);
    return 0;
  }
  *length = out + tail;
  return 1;
}
