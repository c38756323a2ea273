// Reading a file of mixed objects into info records: a record collects a certificate and
// the revocation list and key that follow it, and a second object of a kind already held
// starts the next record.
#include <cstring>

#include "crypto/err/err.h"
#include "crypto/pem/internal.h"

namespace {

// Reads blocks one after another and gathers them into X509_INFO records on a stack. For each
// block, choose maps the name to a kind, filled tells whether the current record already has that
// kind, and place decrypts and decodes the block into the record. A certificate, a key and a
// second certificate thus give two records. Blocks with other names are skipped, and after a
// failure the records added by this call are taken off the stack again.
enum class Kind { kNone, kCertificate, kTrustedCertificate, kCrl, kKey };

// key_type has a meaning only for kKey; the other kinds carry 0.
struct Chosen {
  Kind kind;
  int key_type;
};

Chosen choose(const char* name) {
  auto is = [name](const char* other) { return std::strcmp(name, other) == 0; };
  if (is(PEM_STRING_X509) || is(PEM_STRING_X509_OLD)) return {Kind::kCertificate, 0};
  if (is(PEM_STRING_X509_TRUSTED)) return {Kind::kTrustedCertificate, 0};
  if (is(PEM_STRING_X509_CRL)) return {Kind::kCrl, 0};
  if (is(PEM_STRING_RSA)) return {Kind::kKey, EVP_PKEY_RSA};
  if (is(PEM_STRING_DSA)) return {Kind::kKey, EVP_PKEY_DSA};
  if (is(PEM_STRING_ECPRIVATEKEY)) return {Kind::kKey, EVP_PKEY_EC};
  return {Kind::kNone, 0};
}

// Both certificate kinds share one field, so a trusted certificate after a plain one starts a new
// record.
bool filled(const X509_INFO* info, Kind kind) {
  switch (kind) {
    case Kind::kCertificate:
    case Kind::kTrustedCertificate:
      return info->certificate != nullptr;
    case Kind::kCrl:
      return info->crl != nullptr || info->crl_data != nullptr;
    case Kind::kKey:
      return info->key != nullptr;
    case Kind::kNone:
      break;
  }
  return false;
}

// Keeps the last record off the stack when no block went into it, as with input that has no usable
// block.
bool holds_anything(const X509_INFO* info) {
  return info->certificate != nullptr || info->crl != nullptr || info->crl_data != nullptr ||
         info->key != nullptr;
}

// One block, its octets owned by the block until a record takes them.
struct Block {
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  // Runs after each block and again in the destructor, so it nulls what it frees. A record takes
  // over the octets by nulling data, which leaves nothing to wipe here.
  void release() {
    CRYPTO_free(name);
    CRYPTO_free(header);
    pem_free_data(data, length);
    name = nullptr;
    header = nullptr;
    data = nullptr;
    length = 0;
  }
  ~Block() { release(); }
  Block() = default;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
};

// Puts a block into its place in info; false (with the error on the queue) on failure.
[[nodiscard]] bool place(X509_INFO* info, Chosen chosen, Block* block, pem_password_cb callback,
                         void* user_data) {
  // A key with a longer header takes the encrypted path: the key record gets its type but a null
  // dec_pkey, and enc_data holds the octets still encrypted.
  if (chosen.kind == Kind::kKey && std::strlen(block->header) > 10) {
    // An encrypted key stays encrypted until someone asks for it with its password.
    info->key = X509_PKEY_new();
    // A key record attached before a failure stays in info and is freed with it by the reader.
    if (info->key == nullptr || PEM_get_EVP_CIPHER_INFO(block->header, &info->enc_cipher) == 0) return false;
    info->key->type = chosen.key_type;
    info->enc_data = block->data;
    info->enc_length = block->length;
    block->data = nullptr;
    block->length = 0;
    return true;
  }
  EVP_CIPHER_INFO cipher;
  // For a plain body both calls succeed without touching the data; for an encrypted one
  // block->length becomes the decrypted length.
  if (PEM_get_EVP_CIPHER_INFO(block->header, &cipher) == 0 ||
      PEM_do_header(&cipher, block->data, &block->length, callback, user_data) == 0) {
    return false;
  }
  // The decoders advance this copy, while block->data keeps the start of the buffer that release
  // has to free.
  const unsigned char* cursor = block->data;
  bool decoded = false;
  switch (chosen.kind) {
    case Kind::kCertificate:
      info->certificate = d2i_X509(nullptr, &cursor, block->length);
      decoded = info->certificate != nullptr;
      break;
    case Kind::kTrustedCertificate:
      info->certificate = d2i_X509_AUX(nullptr, &cursor, block->length);
      decoded = info->certificate != nullptr;
      break;
    case Kind::kCrl:
      // pem_crl_take frees the octets only when it succeeds. After a failure the block still owns
      // them, so its pointer is nulled only past this check.
      if (pem_crl_take(info, block->data, block->length) == 0) break;
      block->data = nullptr;
      block->length = 0;
      decoded = true;
      break;
    case Kind::kKey:
      info->key = X509_PKEY_new();
      if (info->key == nullptr) return false;
      info->key->type = chosen.key_type;
      info->key->dec_pkey = d2i_PrivateKey(chosen.key_type, nullptr, &cursor, block->length);
      decoded = info->key->dec_pkey != nullptr;
      break;
    case Kind::kNone:
      break;
  }
  if (!decoded) KV_ERR(ERR_LIB_PEM, PEM_F_PEM_X509_INFO_READ_BIO, ERR_R_ASN1_LIB);
  return decoded;
}

}  // namespace

PTR_STACK* PEM_X509_INFO_read_bio(BIO* channel, PTR_STACK* stack, pem_password_cb callback, void* user_data) {
  if (channel == nullptr) {
    KV_ERR(ERR_LIB_PEM, PEM_F_PEM_X509_INFO_READ_BIO, ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  PTR_STACK* result = stack != nullptr ? stack : PTR_STACK_new_null();
  if (result == nullptr) {
    KV_ERR(ERR_LIB_PEM, PEM_F_PEM_X509_INFO_READ_BIO, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  // The caller's records stay as they were whatever happens to this call's.
  const int kept = PTR_STACK_count(result);
  X509_INFO* current = X509_INFO_new();
  bool good = current != nullptr;
  Block block;
  while (good) {
    PemReadStatus status = pem_read_block(channel, &block.name, &block.header, &block.data, &block.length);
    if (status == PemReadStatus::kEndOfInput) break;
    if (status == PemReadStatus::kFailed) {
      good = false;
      break;
    }
    Chosen chosen = choose(block.name);
    if (chosen.kind != Kind::kNone) {
      if (filled(current, chosen.kind)) {
        // The stack owns the full record once the push succeeds. If the push fails, current still
        // owns it and is freed below; if the new record cannot be made, current is null and the
        // pushed one is freed when the stack is unwound.
        if (PTR_STACK_push(result, current) == 0) {
          KV_ERR(ERR_LIB_PEM, PEM_F_PEM_X509_INFO_READ_BIO, ERR_R_MALLOC_FAILURE);
          good = false;
          break;
        }
        current = X509_INFO_new();
        if (current == nullptr) {
          good = false;
          break;
        }
      }
      good = place(current, chosen, &block, callback, user_data);
    }
    block.release();
  }
  if (good && holds_anything(current)) {
    if (PTR_STACK_push(result, current) == 0) {
      KV_ERR(ERR_LIB_PEM, PEM_F_PEM_X509_INFO_READ_BIO, ERR_R_MALLOC_FAILURE);
      good = false;
    } else {
      // The stack holds the reference now; without this the call below would free a record the
      // caller receives.
      current = nullptr;
    }
  }
  // What is left here is null, an empty record, or one that a failure kept off the stack.
  X509_INFO_free(current);
  if (good) return result;
  while (PTR_STACK_count(result) > kept) X509_INFO_free(static_cast<X509_INFO*>(PTR_STACK_pop(result)));
  // A stack passed in by the caller survives a failure; only one made here is freed.
  if (result != stack) PTR_STACK_free(result);
  return nullptr;
}

PTR_STACK* PEM_X509_INFO_read(std::FILE* file, PTR_STACK* stack, pem_password_cb callback, void* user_data) {
  return pem_on_file(file, PEM_F_PEM_X509_INFO_READ, [&](BIO* channel) {
    return PEM_X509_INFO_read_bio(channel, stack, callback, user_data);
  });
}
