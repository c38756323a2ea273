// PEM files for the store: the certificates (with any trust settings) or revocation lists
// of a file one block after another, the mixed reader's objects for the file lookup, and
// the first object of a file for the naming tool. The end of a file is told from a block
// that fails by the block reader's status, never by what is on the error queue.
#include "crypto/bio/bio.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/pem/pem.h"
#include "crypto/stack/stack.h"
#include "crypto/x509/rehash_pem.h"
#include "crypto/x509/store_internal.h"

namespace {

struct Block {
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  ~Block() {
    CRYPTO_free(name);
    CRYPTO_free(header);
    CRYPTO_free(data);
  }
};

// The next block holding the kind, decoded (certificates with their trust settings when
// they carry them); blocks of other names are passed over.
PemReadStatus next_object(BIO* channel, int kind, void** object) {
  *object = nullptr;
  for (;;) {
    Block block;
    const PemReadStatus status =
        pem_read_block(channel, &block.name, &block.header, &block.data, &block.length);
    if (status != PemReadStatus::kBlock) return status;
    const bool wanted = kind == LU_CERT ? PEM_name_matches(block.name, PEM_STRING_X509_TRUSTED)
                                        : PEM_name_matches(block.name, PEM_STRING_X509_CRL);
    if (!wanted) continue;
    EVP_CIPHER_INFO cipher;
    if (PEM_get_EVP_CIPHER_INFO(block.header, &cipher) == 0 ||
        PEM_do_header(&cipher, block.data, &block.length, nullptr, nullptr) == 0) {
      return PemReadStatus::kFailed;
    }
    const unsigned char* cursor = block.data;
    *object = kind == LU_CERT ? static_cast<void*>(d2i_X509_AUX(nullptr, &cursor, block.length))
                              : static_cast<void*>(d2i_X509_CRL(nullptr, &cursor, block.length));
    return *object != nullptr ? PemReadStatus::kBlock : PemReadStatus::kFailed;
  }
}

void release(int kind, void* object) {
  if (kind == LU_CERT) {
    X509_free(static_cast<X509*>(object));
  } else {
    X509_CRL_free(static_cast<X509_CRL*>(object));
  }
}

struct ChannelCloser {
  BIO* channel;
  ~ChannelCloser() { BIO_free(channel); }
};

}  // namespace

int store_load_pem(X509_STORE_LOOKUP* lookup, BIO* channel, int kind, bool held, int function,
                   int add_function) {
  int count = 0;
  for (;;) {
    void* object = nullptr;
    const PemReadStatus status = next_object(channel, kind, &object);
    if (status == PemReadStatus::kEndOfInput && count > 0) return count;
    if (status != PemReadStatus::kBlock) {
      KV_ERR(ERR_LIB_X509, function, ERR_R_PEM_LIB);
      return 0;
    }
    const int added = store_add_object(lookup->store, kind, object, held, add_function);
    release(kind, object);
    if (added == 0) return 0;
    ++count;
  }
}

int X509_load_cert_crl_file(X509_STORE_LOOKUP* lookup, const char* file, int type) {
  if (type != FILETYPE_PEM) return X509_load_cert_file(lookup, file, type);
  ChannelCloser in{BIO_new_file(file, "r")};
  if (in.channel == nullptr) {
    KV_ERR(ERR_LIB_X509, X509_F_X509_LOAD_CERT_CRL_FILE, ERR_R_SYS_LIB);
    return 0;
  }
  PTR_STACK* infos = PEM_X509_INFO_read_bio(in.channel, nullptr, nullptr, nullptr);
  if (infos == nullptr) {
    KV_ERR(ERR_LIB_X509, X509_F_X509_LOAD_CERT_CRL_FILE, ERR_R_PEM_LIB);
    return 0;
  }
  // Every object is handed to the store and counted, also one the store already holds.
  int count = 0;
  for (int i = 0; i < PTR_STACK_count(infos); ++i) {
    auto* info = static_cast<X509_INFO*>(PTR_STACK_value(infos, i));
    if (info->certificate != nullptr) {
      (void)X509_STORE_add_cert(lookup->store, info->certificate);
      ++count;
    }
    if (info->crl != nullptr) {
      (void)X509_STORE_add_crl(lookup->store, info->crl);
      ++count;
    }
  }
  for (int i = 0; i < PTR_STACK_count(infos); ++i)
    X509_INFO_free(static_cast<X509_INFO*>(PTR_STACK_value(infos, i)));
  PTR_STACK_free(infos);
  return count;
}

bool rehash_read_pem(const char* path, X509** x, X509_CRL** crl) {
  *x = nullptr;
  *crl = nullptr;
  ChannelCloser in{BIO_new_file(path, "r")};
  if (in.channel == nullptr) return false;
  for (;;) {
    Block block;
    if (pem_read_block(in.channel, &block.name, &block.header, &block.data, &block.length) !=
        PemReadStatus::kBlock)
      return false;
    const unsigned char* cursor = block.data;
    if (PEM_name_matches(block.name, PEM_STRING_X509_TRUSTED)) {
      *x = d2i_X509_AUX(nullptr, &cursor, block.length);
      return *x != nullptr;
    }
    if (PEM_name_matches(block.name, PEM_STRING_X509_CRL)) {
      *crl = d2i_X509_CRL(nullptr, &cursor, block.length);
      return *crl != nullptr;
    }
  }
}
