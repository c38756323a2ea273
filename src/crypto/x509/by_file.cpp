// The file lookup: every certificate and revocation list of one file, loaded into the
// store's cache at once; and the loaders the directory lookup shares.
#include "crypto/bio/bio.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/x509/store_internal.h"
#include "platform/platform.h"

namespace {

// Only LOOKUP_FILE_LOAD is handled; any other command returns 0 with no error queued. With
// FILETYPE_DEFAULT the text argument is ignored: the path comes from the environment variable if
// it is set, else from the built-in default, and is read as PEM.
int file_ctrl(X509_STORE_LOOKUP* lookup, int command, const char* text, long number, char**) {
  if (command != LOOKUP_FILE_LOAD) return 0;
  if (number == FILETYPE_DEFAULT) {
    const char* file = platform::environment_variable(X509_get_default_cert_file_env());
    if (file == nullptr) file = X509_get_default_cert_file();
    if (X509_load_cert_crl_file(lookup, file, FILETYPE_PEM) == 0) {
      KV_ERR(ERR_LIB_X509, X509_F_BY_FILE_CTRL, X509_R_LOADING_DEFAULTS);
      return 0;
    }
    return 1;
  }
  // A PEM file may mix certificates and revocation lists, so it goes to the combined loader. Other
  // types go to the certificate loader, where store_load_file rejects everything but DER.
  const int count = number == FILETYPE_PEM ? X509_load_cert_crl_file(lookup, text, FILETYPE_PEM)
                                           : X509_load_cert_file(lookup, text, static_cast<int>(number));
  // The loaders may return a count, and callers of ctrl get a plain flag: 3 loaded objects become
  // 1.
  return count > 0 ? 1 : 0;
}

constexpr X509_STORE_LOOKUP_METHOD kFileMethod = {
    .name = "Load file into cache",
    .new_item = nullptr,
    .free = nullptr,
    .init = nullptr,
    .shutdown = nullptr,
    .ctrl = file_ctrl,
    .get_by_subject = nullptr,  // everything is in the cache once the file is loaded
    .get_by_issuer_serial = nullptr,
    .get_by_fingerprint = nullptr,
    .get_by_alias = nullptr,
};

// Closes the channel on each return path of store_load_file, so an added early return needs no
// cleanup of its own.
struct ChannelCloser {
  BIO* channel;
  ~ChannelCloser() { BIO_free(channel); }
};

// One object of the kind from a DER file, or null (with "ASN1 lib" queued).
void* read_der(BIO* channel, int kind, int function) {
  void* object = kind == LU_CERT ? static_cast<void*>(d2i_X509_bio(channel, nullptr))
                                 : static_cast<void*>(d2i_X509_CRL_bio(channel, nullptr));
  if (object == nullptr) KV_ERR(ERR_LIB_X509, function, ERR_R_ASN1_LIB);
  return object;
}

// The void pointer carries no type, so kind must be the value read_der was given; anything but
// LU_CERT is freed as a revocation list.
void release(int kind, void* object) {
  if (kind == LU_CERT) {
    X509_free(static_cast<X509*>(object));
  } else {
    X509_CRL_free(static_cast<X509_CRL*>(object));
  }
}

}  // namespace

const X509_STORE_LOOKUP_METHOD* X509_STORE_LOOKUP_file() { return &kFileMethod; }

// The held flag tells the adding code whether the caller already has the store lock: the directory
// lookup passes true from inside its write lock, the public loaders below pass false.
int store_load_file(X509_STORE_LOOKUP* lookup, const char* file, int type, int kind, bool held) {
  const int function = kind == LU_CERT ? X509_F_X509_LOAD_CERT_FILE : X509_F_X509_LOAD_CRL_FILE;
  const int add_function = kind == LU_CERT ? X509_F_X509_STORE_ADD_CERT : X509_F_X509_STORE_ADD_CRL;
  // No file name counts as success, and nothing is opened or added.
  if (file == nullptr) return 1;
  if (type != FILETYPE_PEM && type != FILETYPE_ASN1) {
    KV_ERR(ERR_LIB_X509, function, X509_R_BAD_X509_FILETYPE);
    return 0;
  }
  ChannelCloser in{BIO_new_file(file, "r")};
  if (in.channel == nullptr) {
    KV_ERR(ERR_LIB_X509, function, ERR_R_SYS_LIB);
    return 0;
  }
  if (type == FILETYPE_ASN1) {
    void* object = read_der(in.channel, kind, function);
    if (object == nullptr) return 0;
    const int added = store_add_object(lookup->store, kind, object, held, add_function);
    // The local hold on the object ends here whether or not the add worked; a return placed
    // between decoding and this line would leak it.
    release(kind, object);
    return added;
  }
  return store_load_pem(lookup, in.channel, kind, held, function, add_function);
}

int X509_load_cert_file(X509_STORE_LOOKUP* lookup, const char* file, int type) {
  return store_load_file(lookup, file, type, LU_CERT, false);
}

int X509_load_crl_file(X509_STORE_LOOKUP* lookup, const char* file, int type) {
  return store_load_file(lookup, file, type, LU_CRL, false);
}
