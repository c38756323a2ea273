// Writing blocks: the BEGIN line, the header, the body in base64 lines of 64 characters and
// the END line; and writing a value, encrypted under a password when a cipher is given.
#include <cstring>

#include "crypto/err/err.h"
#include "crypto/objects/objects.h"
#include "crypto/pem/internal.h"
#include "crypto/rand/rand.h"

namespace {

// Turns octets into a PEM block on a BIO. The value writer runs its encoder twice, once for the
// length and once for the octets, encrypts the result in place when a cipher is given, and hands
// it to the block writer, which sends it in base64 chunk by chunk. The header helpers append to a
// PEM_BUFSIZE array that must hold a terminated string before the first call. The FILE variants
// reach the same code through pem_on_file.
constexpr int kChunk = 5120;
// The longest body: its base64 count still fits the int the result is.
constexpr long kMaxBody = 0x3FFFFFFF;
constexpr int kWorkRoom = 8192;
// A line carries 48 octets as 64 characters and a newline. Up to 47 octets may wait from the chunk
// before, so one chunk completes at most (47 + 5120) / 48 = 107 lines, which is 6955 characters,
// and 6956 with a terminator.
static_assert((kChunk / 48 + 1) * 65 + 1 <= kWorkRoom, "a chunk's lines fit in the work buffer");

[[nodiscard]] bool put(BIO* channel, const char* text, int n) {
  // Zero characters succeed without touching the channel, as when a short chunk completes no
  // base64 line; a partial write counts as failure.
  return n == 0 || BIO_write(channel, text, n) == n;
}

[[nodiscard]] bool put(BIO* channel, const char* text) {
  return put(channel, text, static_cast<int>(std::strlen(text)));
}

// Appends text to a header of at most PEM_BUFSIZE characters, cut to fit.
void append_bounded(char* header, const char* text) {
  std::size_t used = std::strlen(header);
  std::size_t n = std::strlen(text);
  // Needs used to be at most PEM_BUFSIZE - 1, or the unsigned subtraction wraps. A cut text leaves
  // the last place for the terminator.
  if (used + n > PEM_BUFSIZE - 1) n = PEM_BUFSIZE - 1 - used;
  std::memcpy(header + used, text, n);
  header[used + n] = '\0';
}

}  // namespace

void PEM_add_proc_type(char* header, int kind) {
  // Stays in place for a kind that matches none of the three below, so the header line is still
  // complete.
  const char* text = "BAD-TYPE";
  if (kind == PEM_TYPE_ENCRYPTED) text = "ENCRYPTED";
  if (kind == PEM_TYPE_MIC_ONLY) text = "MIC-ONLY";
  if (kind == PEM_TYPE_MIC_CLEAR) text = "MIC-CLEAR";
  append_bounded(header, "Proc-Type: 4,");
  append_bounded(header, text);
  append_bounded(header, "\n");
}

void PEM_add_dek_info(char* header, const char* cipher_name, int iv_length, const unsigned char* iv) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t used = std::strlen(header);
  std::size_t name_length = std::strlen(cipher_name);
  // All or nothing: a line that does not fit leaves the header as it was. The sum counts the
  // label, name, comma, two digits an octet and the newline; a 12-letter name with an 8-octet IV
  // takes 10 + 12 + 1 + 16 + 1 = 40. The negative length is refused first, before the cast could
  // make it huge.
  if (iv_length < 0 ||
      used + 10 + name_length + 1 + 2 * static_cast<std::size_t>(iv_length) + 1 > PEM_BUFSIZE - 1) {
    return;
  }
  char* p = header + used;
  std::memcpy(p, "DEK-Info: ", 10);
  p += 10;
  std::memcpy(p, cipher_name, name_length);
  p += name_length;
  *p++ = ',';
  // High half first: the octet 0xA7 becomes the digits A7.
  for (int i = 0; i < iv_length; ++i) {
    *p++ = kHex[iv[i] >> 4];
    *p++ = kHex[iv[i] & 0xF];
  }
  *p++ = '\n';
  *p = '\0';
}

// Returns the count of base64 characters written, newlines included, or 0 on failure. A failure
// midway leaves what was already sent on the channel.
int PEM_write_bio(BIO* channel, const char* name, const char* header, const unsigned char* data,
                  long length) {
  if (channel == nullptr || name == nullptr || (data == nullptr && length != 0) || length < 0 ||
      length > kMaxBody) {
    KV_ERR(ERR_LIB_PEM, PEM_F_PEM_WRITE_BIO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  auto* work = static_cast<char*>(KV_ALLOC(kWorkRoom));
  if (work == nullptr) {
    KV_ERR(ERR_LIB_PEM, PEM_F_PEM_WRITE_BIO, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  // The body may be a clear key.
  bool good = put(channel, "-----BEGIN ") && put(channel, name) && put(channel, "-----\n");
  // The empty line after the header separates it from the body; without a header neither is
  // written.
  if (good && header != nullptr && header[0] != '\0') good = put(channel, header) && put(channel, "\n");
  base64_encoder encoder;
  b64_encode_init(&encoder);
  long total = 0;
  auto* out = reinterpret_cast<unsigned char*>(work);
  // The encoder keeps an unfinished line between rounds. For 5200 octets the first chunk gives 106
  // lines and leaves 32 octets; the other 80 make that 112, two more lines with 16 octets left for
  // the final call.
  for (long at = 0; good && at < length; at += kChunk) {
    int n = length - at < kChunk ? static_cast<int>(length - at) : kChunk;
    int written = 0;
    b64_encode_update(&encoder, out, &written, data + at, n);
    good = put(channel, work, written);
    total += written;
  }
  if (good) {
    int written = 0;
    b64_encode_final(&encoder, out, &written);
    good = put(channel, work, written);
    total += written;
  }
  good = good && put(channel, "-----END ") && put(channel, name) && put(channel, "-----\n");
  // Reached on success and failure alike, since a failed write only clears good. The encoder is
  // wiped too because it may still hold octets of the body.
  CRYPTO_wipe(work, kWorkRoom);
  CRYPTO_wipe(&encoder, sizeof encoder);
  CRYPTO_free(work);
  if (!good) {
    KV_ERR(ERR_LIB_PEM, PEM_F_PEM_WRITE_BIO, ERR_R_BUF_LIB);
    return 0;
  }
  return static_cast<int>(total);
}

int PEM_write(std::FILE* file, const char* name, const char* header, const unsigned char* data, long length) {
  return pem_on_file(file, PEM_F_PEM_WRITE,
                     [&](BIO* channel) { return PEM_write_bio(channel, name, header, data, length); });
}

int PEM_ASN1_write_bio(ASN1_ENCODE_FN encode, const char* name, BIO* channel, void* value,
                       const EVP_CIPHER* cipher, const unsigned char* password, int password_length,
                       pem_password_cb callback, void* user_data) {
  const char* cipher_name = nullptr;
  if (cipher != nullptr) {
    // Looked up before anything is encoded, because the DEK-Info line must name the cipher for a
    // reader to decrypt the body.
    cipher_name = OBJ_nid2sn(cipher->nid);
    // The IV's first 8 octets are the salt of the key derivation, so a cipher needs 8 of them.
    if (cipher_name == nullptr || cipher->iv_length > EVP_MAX_IV_LENGTH || cipher->iv_length < 8 ||
        cipher->key_length > PEM_MAX_KEY_LENGTH) {
      KV_ERR(ERR_LIB_PEM, PEM_F_PEM_ASN1_WRITE_BIO, PEM_R_UNSUPPORTED_CIPHER);
      return 0;
    }
  }
  // With a null cursor the encoder only reports the length, which sizes the buffer.
  int n = encode != nullptr ? encode(value, nullptr) : -1;
  if (n < 0) {
    KV_ERR(ERR_LIB_PEM, PEM_F_PEM_ASN1_WRITE_BIO, ERR_R_ASN1_LIB);
    return 0;
  }
  const int room = n + 20;
  auto* data = static_cast<unsigned char*>(KV_ALLOC(room));
  if (data == nullptr) {
    KV_ERR(ERR_LIB_PEM, PEM_F_PEM_ASN1_WRITE_BIO, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  // The encoder advances the cursor it is given, so a copy is passed and data keeps pointing at
  // the start.
  unsigned char* cursor = data;
  n = encode(value, &cursor);
  char header[PEM_BUFSIZE];
  header[0] = '\0';
  char asked[PEM_BUFSIZE];
  WipeOnExit wipe_asked(asked, sizeof asked);
  unsigned char key[PEM_MAX_KEY_LENGTH];
  WipeOnExit wipe_key(key, sizeof key);
  // From here a failure clears good instead of returning, so that data is wiped and freed at the
  // end.
  bool good = n >= 0;
  if (!good) KV_ERR(ERR_LIB_PEM, PEM_F_PEM_ASN1_WRITE_BIO, ERR_R_ASN1_LIB);
  if (good && cipher != nullptr) {
    // The callback is asked only when the caller gave no password; its result then replaces
    // password_length, and zero or a negative value is refused below.
    if (password == nullptr) {
      if (callback == nullptr) callback = PEM_def_callback;
      password_length = callback(asked, PEM_BUFSIZE, 1, user_data);
      password = reinterpret_cast<const unsigned char*>(asked);
    }
    if (password_length <= 0 || password_length > PEM_BUFSIZE) {
      KV_ERR(ERR_LIB_PEM, PEM_F_PEM_ASN1_WRITE_BIO, PEM_R_READ_KEY);
      good = false;
    }
    // Zeroed first: the pool mixes in what the buffer held, which must not be stack garbage.
    unsigned char iv[EVP_MAX_IV_LENGTH] = {};
    if (good) {
      // Stirs the encoded value into the pool while crediting it with no entropy. The IV must be
      // filled before the derivation, which uses it as salt; the null last argument keeps the
      // derivation from producing an IV of its own.
      RAND_add(data, n, 0);
      good = RAND_pseudo_bytes(iv, cipher->iv_length) >= 0 &&
             EVP_password_to_key(cipher, EVP_md5(), iv, password, password_length, 1, key, nullptr) ==
                 cipher->key_length;
    }
    if (good) {
      PEM_add_proc_type(header, PEM_TYPE_ENCRYPTED);
      PEM_add_dek_info(header, cipher_name, cipher->iv_length, iv);
      EVP_CIPHER_CTX context;
      EVP_CIPHER_CTX_init(&context);
      int out = 0;
      int tail = 0;
      // Encrypting in place: the padding adds at most one block, within the 20 spare octets.
      good = EVP_EncryptInit_ex(&context, cipher, nullptr, key, iv) != 0 &&
             EVP_EncryptUpdate(&context, data, &out, data, n) != 0 &&
             EVP_EncryptFinal_ex(&context, data + out, &tail) != 0;
      EVP_CIPHER_CTX_cleanup(&context);
      // The padded length replaces the clear one: 100 octets under an 8-octet block cipher give
      // out 96 and tail 8, so 104.
      n = out + tail;
      if (!good) KV_ERR(ERR_LIB_PEM, PEM_F_PEM_ASN1_WRITE_BIO, ERR_R_EVP_LIB);
    }
  }
  if (good) good = PEM_write_bio(channel, name, header, data, n) > 0;
  // Wipes the whole allocation, not just n octets: without a cipher, or after a failed encryption,
  // it still holds the value in the clear.
  CRYPTO_wipe(data, static_cast<std::size_t>(room));
  CRYPTO_free(data);
  return good ? 1 : 0;
}

int PEM_ASN1_write(ASN1_ENCODE_FN encode, const char* name, std::FILE* file, void* value,
                   const EVP_CIPHER* cipher, const unsigned char* password, int password_length,
                   pem_password_cb callback, void* user_data) {
  return pem_on_file(file, PEM_F_PEM_ASN1_WRITE, [&](BIO* channel) {
    return PEM_ASN1_write_bio(encode, name, channel, value, cipher, password, password_length, callback,
                              user_data);
  });
}
