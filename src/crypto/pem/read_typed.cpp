// Reading the block of a wanted name, decrypted, and decoding it with an item.
#include "crypto/dh/dh.h"
#include "crypto/dsa/dsa.h"
#include "crypto/err/err.h"
#include "crypto/pem/internal.h"
#include "crypto/rsa/rsa.h"

// Finds the next block of a wanted name, decrypts it and decodes its DER into a typed value.
// Control runs from the typed readers through read_typed, PEM_ASN1_read_bio and pem_read_value
// down to pem_bytes_read, which skips blocks of other names. The lower-case functions return a
// status and queue nothing at the end of the input, so a loop over a file can stop there quietly.
// Their PEM_ counterparts turn that same end into a "no start line" error. The std::FILE forms run
// the channel forms through pem_on_file.
PemReadStatus pem_bytes_read(unsigned char** data_out, long* length_out, char** name_out, const char* wanted,
                             BIO* channel, pem_password_cb callback, void* user_data) {
  if (data_out == nullptr || length_out == nullptr || wanted == nullptr || channel == nullptr) {
    KV_ERR(ERR_LIB_PEM, PEM_F_PEM_READ_BIO, ERR_R_PASSED_NULL_PARAMETER);
    return PemReadStatus::kFailed;
  }
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  for (;;) {
    PemReadStatus status = pem_read_block(channel, &name, &header, &data, &length);
    // The outputs are set only for a block, so there is nothing to free here. A damaged block ends
    // the search even when its name is not the wanted one, because it is parsed before the names
    // are compared.
    if (status != PemReadStatus::kBlock) return status;
    if (PEM_name_matches(name, wanted)) break;
    CRYPTO_free(name);
    CRYPTO_free(header);
    pem_free_data(data, length);
  }
  EVP_CIPHER_INFO info;
  // Decryption is tried only when the header parses, so a bad header never leads to a password
  // request. It works in place and sets length to the clear length.
  bool clear = PEM_get_EVP_CIPHER_INFO(header, &info) != 0 &&
               PEM_do_header(&info, data, &length, callback, user_data) != 0;
  CRYPTO_free(header);
  if (!clear) {
    CRYPTO_free(name);
    pem_free_data(data, length);
    return PemReadStatus::kFailed;
  }
  // The caller's variables are written only from here on, so a failed call leaves them as they
  // were. The caller now owns data, and the name too if it asked for it.
  if (name_out != nullptr) {
    *name_out = name;
  } else {
    CRYPTO_free(name);
  }
  *data_out = data;
  *length_out = length;
  return PemReadStatus::kBlock;
}

int PEM_bytes_read(unsigned char** data, long* length, char** name, const char* wanted, BIO* channel,
                   pem_password_cb callback, void* user_data) {
  PemReadStatus status = pem_bytes_read(data, length, name, wanted, channel, callback, user_data);
  // Other failures have queued their own errors. wanted cannot be null here, since a null one is
  // reported as kFailed.
  if (status == PemReadStatus::kEndOfInput) {
    KV_ERR(ERR_LIB_PEM, PEM_F_PEM_READ_BIO, PEM_R_NO_START_LINE);
    ERR_attach_strings(2, "Expecting: ", wanted);
  }
  return status == PemReadStatus::kBlock ? 1 : 0;
}

PemReadStatus pem_read_value(ASN1_D2I_FN decode, const char* name, BIO* channel, void** value,
                             pem_password_cb callback, void* user_data, void** result) {
  *result = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  PemReadStatus status = pem_bytes_read(&data, &length, nullptr, name, channel, callback, user_data);
  if (status != PemReadStatus::kBlock) return status;
  // The decoder advances this copy, so data still points at the start of the block when it is
  // freed.
  const unsigned char* cursor = data;
  *result = decode(value, &cursor, length);
  pem_free_data(data, length);
  // A block that was read but does not decode is kFailed, not the end of the input, so a loop over
  // a file cannot mistake it for a normal finish.
  if (*result == nullptr) {
    KV_ERR(ERR_LIB_PEM, PEM_F_PEM_ASN1_READ_BIO, ERR_R_ASN1_LIB);
    return PemReadStatus::kFailed;
  }
  return PemReadStatus::kBlock;
}

void* PEM_ASN1_read_bio(ASN1_D2I_FN decode, const char* name, BIO* channel, void** value,
                        pem_password_cb callback, void* user_data) {
  void* result = nullptr;
  // For kFailed the errors are already queued and result is still null, so only the end of the
  // input needs handling.
  if (pem_read_value(decode, name, channel, value, callback, user_data, &result) ==
      PemReadStatus::kEndOfInput) {
    KV_ERR(ERR_LIB_PEM, PEM_F_PEM_READ_BIO, PEM_R_NO_START_LINE);
    ERR_attach_strings(2, "Expecting: ", name);
  }
  return result;
}

void* PEM_ASN1_read(ASN1_D2I_FN decode, const char* name, std::FILE* file, void** value,
                    pem_password_cb callback, void* user_data) {
  return pem_on_file(file, PEM_F_PEM_ASN1_READ, [&](BIO* channel) {
    return PEM_ASN1_read_bio(decode, name, channel, value, callback, user_data);
  });
}

namespace {

// One typed reader: the item's decoder over PEM_ASN1_read_bio.
template <typename T, T* (*Decode)(T**, const unsigned char**, long)>
T* read_typed(const char* name, BIO* channel, T** value, pem_password_cb callback, void* user_data) {
  // Decode is a template argument, so the lambda captures nothing and can become a plain function
  // pointer. It restores the slot's real type before the call.
  auto decode = [](void** slot, const unsigned char** cursor, long length) -> void* {
    return Decode(reinterpret_cast<T**>(slot), cursor, length);
  };
  // The void** made here is only passed along until the lambda casts it back to T**, so Decode and
  // the result cast must agree on T.
  return static_cast<T*>(
      PEM_ASN1_read_bio(decode, name, channel, reinterpret_cast<void**>(value), callback, user_data));
}

}  // namespace

X509* PEM_read_bio_X509(BIO* channel, X509** certificate, pem_password_cb callback, void* user_data) {
  return read_typed<X509, d2i_X509>(PEM_STRING_X509, channel, certificate, callback, user_data);
}

X509* PEM_read_X509(std::FILE* file, X509** certificate, pem_password_cb callback, void* user_data) {
  return pem_on_file(file, PEM_F_PEM_ASN1_READ, [&](BIO* channel) {
    return PEM_read_bio_X509(channel, certificate, callback, user_data);
  });
}

// Differs from PEM_read_bio_X509 in both the wanted name and the decoder; the two have to change
// together, since d2i_X509_AUX also reads the trust data that may follow the certificate.
X509* PEM_read_bio_X509_AUX(BIO* channel, X509** certificate, pem_password_cb callback, void* user_data) {
  return read_typed<X509, d2i_X509_AUX>(PEM_STRING_X509_TRUSTED, channel, certificate, callback, user_data);
}

X509* PEM_read_X509_AUX(std::FILE* file, X509** certificate, pem_password_cb callback, void* user_data) {
  return pem_on_file(file, PEM_F_PEM_ASN1_READ, [&](BIO* channel) {
    return PEM_read_bio_X509_AUX(channel, certificate, callback, user_data);
  });
}

// Gives the bare RSA record, whereas PEM_read_bio_PrivateKey wraps it in an EVP_PKEY and also
// takes other families.
RSA* PEM_read_bio_RSAPrivateKey(BIO* channel, RSA** key, pem_password_cb callback, void* user_data) {
  return read_typed<RSA, d2i_RSAPrivateKey>(PEM_STRING_RSA, channel, key, callback, user_data);
}

RSA* PEM_read_bio_RSAPublicKey(BIO* channel, RSA** key, pem_password_cb callback, void* user_data) {
  return read_typed<RSA, d2i_RSAPublicKey>(PEM_STRING_RSA_PUBLIC, channel, key, callback, user_data);
}

DSA* PEM_read_bio_DSAPrivateKey(BIO* channel, DSA** key, pem_password_cb callback, void* user_data) {
  return read_typed<DSA, d2i_DSAPrivateKey>(PEM_STRING_DSA, channel, key, callback, user_data);
}

// The DSA returned holds only the domain parameters p, q and g, with no key pair.
DSA* PEM_read_bio_DSAparams(BIO* channel, DSA** key, pem_password_cb callback, void* user_data) {
  return read_typed<DSA, d2i_DSAparams>(PEM_STRING_DSAPARAMS, channel, key, callback, user_data);
}

DH* PEM_read_bio_DHparams(BIO* channel, DH** key, pem_password_cb callback, void* user_data) {
  return read_typed<DH, d2i_DHparams>(PEM_STRING_DHPARAMS, channel, key, callback, user_data);
}

// "PUBLIC KEY" carries an algorithm identifier beside the key, so it serves any family, unlike the
// bare RSA form behind "RSA PUBLIC KEY".
X509_PUBKEY* PEM_read_bio_X509_PUBKEY(BIO* channel, X509_PUBKEY** key, pem_password_cb callback,
                                      void* user_data) {
  return read_typed<X509_PUBKEY, d2i_X509_PUBKEY>(PEM_STRING_PUBLIC, channel, key, callback, user_data);
}
