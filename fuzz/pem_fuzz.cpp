// Reads arbitrary text as PEM: every block in turn, the mixed-file reader, the key reader
// with a password for legacy encrypted keys, the header parser on each block's header and
// the base64 decoder on the raw input. Whatever a reader gives back must be released
// cleanly, and a block's octets can never exceed the text they came from. Each block read
// is written out again and must read back as the same name and octets. Inputs beyond the
// size cap are skipped.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/evp/cipher.h"
#include "crypto/pem/pem.h"
#include "crypto/stack/stack.h"

namespace {

constexpr std::size_t kMaxInput = 16384;
char kPassword[] = "kestrav pass";

[[noreturn]] void finding(const char* what) {
  CRYPTO_show_fatal("pem_fuzz: %s", what);
  std::abort();
}

// A channel over the input, through a file of the C runtime.
BIO* channel_over(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) finding("no scratch file");
  if (size > 0 && std::fwrite(data, 1, size, file) != size) finding("short scratch write");
  std::rewind(file);
  BIO* channel = BIO_file_from_stream(file, BIO_CLOSE);
  if (channel == nullptr) finding("no channel");
  return channel;
}

// A block written with PEM_write_bio reads back as itself.
void write_and_read_back(const char* name, const unsigned char* octets, long length) {
  // A name with a line end or trailing blanks cannot stand in a BEGIN line.
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '\n' || *p == '\r') return;
  }
  std::size_t name_length = std::strlen(name);
  if (name_length > 0 && static_cast<unsigned char>(name[name_length - 1]) <= 0x20) return;
  if (name_length > 200) return;
  std::FILE* file = std::tmpfile();
  if (file == nullptr) finding("no scratch file");
  BIO* channel = BIO_file_from_stream(file, BIO_CLOSE);
  if (channel == nullptr) finding("no channel");
  if (PEM_write_bio(channel, name, "", octets, length) <= 0) finding("a block could not be written");
  std::rewind(file);
  char* again_name = nullptr;
  char* again_header = nullptr;
  unsigned char* again = nullptr;
  long again_length = 0;
  if (pem_read_block(channel, &again_name, &again_header, &again, &again_length) != PemReadStatus::kBlock) {
    finding("a written block did not read back");
  }
  if (std::strcmp(again_name, name) != 0 || again_length != length ||
      std::memcmp(again, octets, static_cast<std::size_t>(length)) != 0) {
    finding("a written block read back different");
  }
  CRYPTO_free(again_name);
  CRYPTO_free(again_header);
  CRYPTO_free(again);
  BIO_free(channel);
}

void every_block(const std::uint8_t* data, std::size_t size) {
  BIO* channel = channel_over(data, size);
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* octets = nullptr;
    long length = 0;
    PemReadStatus status = pem_read_block(channel, &name, &header, &octets, &length);
    if (status != PemReadStatus::kBlock) {
      if (status == PemReadStatus::kFailed && ERR_peek_newest_error() == 0)
        finding("a failure without an error");
      break;
    }
    if (length <= 0 || static_cast<std::size_t>(length) > size) finding("a block longer than its text");
    write_and_read_back(name, octets, length);
    EVP_CIPHER_INFO info;
    if (PEM_get_EVP_CIPHER_INFO(header, &info) == 1 && info.cipher != nullptr) {
      if (PEM_do_header(&info, octets, &length, nullptr, kPassword) == 1 && length < 0)
        finding("negative length");
    }
    CRYPTO_free(name);
    CRYPTO_free(header);
    CRYPTO_free(octets);
  }
  BIO_free(channel);
  ERR_clear_queue();
}

void mixed(const std::uint8_t* data, std::size_t size) {
  BIO* channel = channel_over(data, size);
  PTR_STACK* stack = PEM_X509_INFO_read_bio(channel, nullptr, nullptr, kPassword);
  PTR_STACK_pop_free(stack, [](void* info) { X509_INFO_free(static_cast<X509_INFO*>(info)); });
  BIO_free(channel);
  ERR_clear_queue();
}

void key(const std::uint8_t* data, std::size_t size) {
  BIO* channel = channel_over(data, size);
  EVP_PKEY_free(PEM_read_bio_PrivateKey(channel, nullptr, nullptr, kPassword));
  BIO_free(channel);
  ERR_clear_queue();
}

void base64(const std::uint8_t* data, std::size_t size) {
  auto* out = static_cast<unsigned char*>(std::malloc(size / 4 * 3 + 4));
  base64_decoder state;
  b64_decode_init(&state);
  int written = -1;
  int result = b64_decode_update(&state, out, &written, data, static_cast<int>(size));
  if (written < 0 || static_cast<std::size_t>(written) > size / 4 * 3)
    finding("decoder output out of bounds");
  if (result >= 0) {
    int tail = -1;
    (void)b64_decode_final(&state, out + written, &tail);
    if (tail != 0) finding("final wrote octets");
  }
  int n = b64_decode_block(out, data, static_cast<int>(size));
  if (n > static_cast<int>(size / 4 * 3)) finding("block output out of bounds");
  std::free(out);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (const EVP_CIPHER* cipher : {EVP_des_cbc(), EVP_des_ede3_cbc(), EVP_aes_128_cbc(), EVP_aes_256_cbc()}) {
    if (EVP_register_cipher(cipher) == 0) finding("cipher registration");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  every_block(data, size);
  mixed(data, size);
  key(data, size);
  base64(data, size);
  return 0;
}
