// The PEM text form (RFC 1421): base64 bodies between BEGIN and END lines that name the
// object, with optional header lines announcing a password-encrypted body. The block
// reader, name matching, the typed and mixed-file readers, the key readers with legacy
// encrypted keys, the password-to-key derivation, the default password routine and the
// base64 codec.
#pragma once

#include <cstdio>

#include "crypto/asn1/item.h"
#include "crypto/bio/bio.h"
#include "crypto/evp/cipher.h"
#include "crypto/evp/digest.h"
#include "crypto/pkey/pkey.h"
#include "crypto/stack/stack.h"
#include "crypto/x509/x509.h"

// The names of the objects that travel in blocks.
inline constexpr const char* PEM_STRING_X509_OLD = "X509 CERTIFICATE";
inline constexpr const char* PEM_STRING_X509 = "CERTIFICATE";
inline constexpr const char* PEM_STRING_X509_PAIR = "CERTIFICATE PAIR";
inline constexpr const char* PEM_STRING_X509_TRUSTED = "TRUSTED CERTIFICATE";
inline constexpr const char* PEM_STRING_X509_REQ_OLD = "NEW CERTIFICATE REQUEST";
inline constexpr const char* PEM_STRING_X509_REQ = "CERTIFICATE REQUEST";
inline constexpr const char* PEM_STRING_X509_CRL = "X509 CRL";
inline constexpr const char* PEM_STRING_EVP_PKEY = "ANY PRIVATE KEY";
inline constexpr const char* PEM_STRING_PUBLIC = "PUBLIC KEY";
inline constexpr const char* PEM_STRING_RSA = "RSA PRIVATE KEY";
inline constexpr const char* PEM_STRING_RSA_PUBLIC = "RSA PUBLIC KEY";
inline constexpr const char* PEM_STRING_DSA = "DSA PRIVATE KEY";
inline constexpr const char* PEM_STRING_DSAPARAMS = "DSA PARAMETERS";
inline constexpr const char* PEM_STRING_PKCS7 = "PKCS7";
inline constexpr const char* PEM_STRING_PKCS8 = "ENCRYPTED PRIVATE KEY";
inline constexpr const char* PEM_STRING_PKCS8INF = "PRIVATE KEY";
inline constexpr const char* PEM_STRING_DHPARAMS = "DH PARAMETERS";
inline constexpr const char* PEM_STRING_ECPARAMETERS = "EC PARAMETERS";
inline constexpr const char* PEM_STRING_ECPRIVATEKEY = "EC PRIVATE KEY";

// The longest password a routine is handed room for, and the kinds of PEM_add_proc_type.
inline constexpr int PEM_BUFSIZE = 1024;
// The longest key EVP_password_to_key derives.
inline constexpr int PEM_MAX_KEY_LENGTH = 64;
inline constexpr int PEM_TYPE_ENCRYPTED = 10;
inline constexpr int PEM_TYPE_MIC_ONLY = 20;
inline constexpr int PEM_TYPE_MIC_CLEAR = 30;
inline constexpr int PEM_TYPE_CLEAR = 40;

// ---------------------------------------------------------------------------------------
// Base64

struct base64_encoder {
  unsigned char pending[48];
  int count;
  int line_size;  // 48: the octets of one 64-character line
};

// Decoding takes whole groups of four characters as they complete. '=' may stand only in
// the last two places of the final group; once that group is complete only blanks, line
// ends and the end marker may follow.
struct base64_decoder {
  unsigned char pending[4];
  int count;        // characters of the current group
  int padding;      // '=' characters in the current group
  int line_length;  // alphabet characters and '=' on the current line
  int finished;     // the padded final group is complete
};

void b64_encode_init(base64_encoder* state);
// Writes 65 characters a full line of 48 octets; out needs room for them.
void b64_encode_update(base64_encoder* state, unsigned char* out, int* out_length, const unsigned char* in,
                       int in_length);
void b64_encode_final(base64_encoder* state, unsigned char* out, int* out_length);
// Groups of 3 octets to 4 characters, the last padded with '=', then a terminating zero
// (not counted in the result).
int b64_encode_block(unsigned char* out, const unsigned char* in, int length);

void b64_decode_init(base64_decoder* state);
// 1: more may follow, 0: end of data (padding or end marker seen), -1: bad input. *out_length
// is the octets written (never negative); out needs room for 3/4 of in_length plus 3.
[[nodiscard]] int b64_decode_update(base64_decoder* state, unsigned char* out, int* out_length,
                                    const unsigned char* in, int in_length);
// 1, or -1 when an incomplete group is pending.
[[nodiscard]] int b64_decode_final(base64_decoder* state, unsigned char* out, int* out_length);
// Octets written (3 a group, padding included), or -1.
[[nodiscard]] int b64_decode_block(unsigned char* out, const unsigned char* in, int length);

// ---------------------------------------------------------------------------------------
// Blocks

// What the block reader found: a block, the end of the input before any BEGIN line, or a
// block that failed (its error is on the queue). Callers decide on this status, never on
// what happens to be on the error queue.
enum class PemReadStatus { kBlock, kEndOfInput, kFailed };

// The next block of any name. The three outputs are allocated for the caller (CRYPTO_free);
// header is the text of the header lines, each with its newline ("" when there are none).
// At the end of input nothing is pushed on the queue.
[[nodiscard]] PemReadStatus pem_read_block(BIO* channel, char** name, char** header, unsigned char** data,
                                           long* length);

// 1/0; at the end of input "no start line".
[[nodiscard]] int PEM_read_bio(BIO* channel, char** name, char** header, unsigned char** data, long* length);
[[nodiscard]] int PEM_read(std::FILE* file, char** name, char** header, unsigned char** data, long* length);

// Whether a block named found serves a reader that wants the name wanted.
[[nodiscard]] bool PEM_name_matches(const char* found, const char* wanted);

// The password routine: the password's length in buffer (no terminator), or <= 0.
using pem_password_cb = int (*)(char* buffer, int size, int writing, void* user_data);

struct EVP_CIPHER_INFO {
  const EVP_CIPHER* cipher;
  unsigned char iv[EVP_MAX_IV_LENGTH];
};

// The header's cipher and IV (cipher none for a clear body); 1/0.
[[nodiscard]] int PEM_get_EVP_CIPHER_INFO(const char* header, EVP_CIPHER_INFO* info);
// Decrypts data in place when info names a cipher; *length becomes the clear length. 1/0.
[[nodiscard]] int PEM_do_header(const EVP_CIPHER_INFO* info, unsigned char* data, long* length,
                                pem_password_cb callback, void* user_data);

// The next block matching wanted, decrypted; *name (when asked for) is its name. At the
// end of the input kEndOfInput with nothing queued: a loader that reads a file to its end
// decides on this status.
[[nodiscard]] PemReadStatus pem_bytes_read(unsigned char** data, long* length, char** name,
                                           const char* wanted, BIO* channel, pem_password_cb callback,
                                           void* user_data);
// The next value of the wanted name, decoded with decode into *result (into *value when
// given); the status as pem_bytes_read's.
[[nodiscard]] PemReadStatus pem_read_value(ASN1_D2I_FN decode, const char* name, BIO* channel, void** value,
                                           pem_password_cb callback, void* user_data, void** result);

// As pem_bytes_read, 1/0; at the end of input "no start line" with "Expecting: " wanted.
[[nodiscard]] int PEM_bytes_read(unsigned char** data, long* length, char** name, const char* wanted,
                                 BIO* channel, pem_password_cb callback, void* user_data);
// The next block matching name, decoded with decode; the value or null.
[[nodiscard]] void* PEM_ASN1_read_bio(ASN1_D2I_FN decode, const char* name, BIO* channel, void** value,
                                      pem_password_cb callback, void* user_data);
[[nodiscard]] void* PEM_ASN1_read(ASN1_D2I_FN decode, const char* name, std::FILE* file, void** value,
                                  pem_password_cb callback, void* user_data);

[[nodiscard]] X509* PEM_read_bio_X509(BIO* channel, X509** certificate, pem_password_cb callback,
                                      void* user_data);
[[nodiscard]] X509* PEM_read_X509(std::FILE* file, X509** certificate, pem_password_cb callback,
                                  void* user_data);
// A "TRUSTED CERTIFICATE", or a plain one.
[[nodiscard]] X509* PEM_read_bio_X509_AUX(BIO* channel, X509** certificate, pem_password_cb callback,
                                          void* user_data);
[[nodiscard]] X509* PEM_read_X509_AUX(std::FILE* file, X509** certificate, pem_password_cb callback,
                                      void* user_data);
[[nodiscard]] RSA* PEM_read_bio_RSAPrivateKey(BIO* channel, RSA** key, pem_password_cb callback,
                                              void* user_data);
[[nodiscard]] RSA* PEM_read_bio_RSAPublicKey(BIO* channel, RSA** key, pem_password_cb callback,
                                             void* user_data);
[[nodiscard]] DSA* PEM_read_bio_DSAPrivateKey(BIO* channel, DSA** key, pem_password_cb callback,
                                              void* user_data);
[[nodiscard]] DSA* PEM_read_bio_DSAparams(BIO* channel, DSA** key, pem_password_cb callback, void* user_data);
[[nodiscard]] DH* PEM_read_bio_DHparams(BIO* channel, DH** key, pem_password_cb callback, void* user_data);
[[nodiscard]] X509_PUBKEY* PEM_read_bio_X509_PUBKEY(BIO* channel, X509_PUBKEY** key, pem_password_cb callback,
                                                    void* user_data);

// ---------------------------------------------------------------------------------------
// Private keys

// A key of the given family from its own DER form (RSAPrivateKey, DSAPrivateKey), into
// *key when given; null on failure.
[[nodiscard]] EVP_PKEY* d2i_PrivateKey(int type, EVP_PKEY** key, const unsigned char** cursor, long length);

// The next private key of any supported form, decrypted.
[[nodiscard]] EVP_PKEY* PEM_read_bio_PrivateKey(BIO* channel, EVP_PKEY** key, pem_password_cb callback,
                                                void* user_data);
[[nodiscard]] EVP_PKEY* PEM_read_PrivateKey(std::FILE* file, EVP_PKEY** key, pem_password_cb callback,
                                            void* user_data);

// ---------------------------------------------------------------------------------------
// Mixed files

struct X509_PKEY {
  EVP_PKEY* dec_pkey;  // none while the key is kept encrypted in its info record
  int type;            // the key's family (EVP_PKEY_RSA, ...), known also while encrypted
};

[[nodiscard]] X509_PKEY* X509_PKEY_new();
void X509_PKEY_free(X509_PKEY* key);

struct X509_CRL;

struct X509_INFO {
  X509* certificate;
  X509_CRL* crl;
  // Revocation lists have no decoder yet: their blocks are kept as DER here (see
  // pem_crl_take in info_crl.cpp, the one place to change when they get one).
  unsigned char* crl_data;
  long crl_length;
  X509_PKEY* key;
  EVP_CIPHER_INFO enc_cipher;
  long enc_length;
  unsigned char* enc_data;
  int references;
};

[[nodiscard]] X509_INFO* X509_INFO_new();
void X509_INFO_free(X509_INFO* info);

// Hands a revocation list's block to its info record, which takes over data on success.
[[nodiscard]] int pem_crl_take(X509_INFO* info, unsigned char* data, long length);
// Releases what pem_crl_take put into info.
void pem_crl_release(X509_INFO* info);

// Certificates, revocation lists and keys of a file, appended to stack (made when null);
// null on failure.
[[nodiscard]] PTR_STACK* PEM_X509_INFO_read_bio(BIO* channel, PTR_STACK* stack, pem_password_cb callback,
                                                void* user_data);
[[nodiscard]] PTR_STACK* PEM_X509_INFO_read(std::FILE* file, PTR_STACK* stack, pem_password_cb callback,
                                            void* user_data);

// ---------------------------------------------------------------------------------------
// Writing

// Appends "Proc-Type: 4," and the kind's text and a newline, cut to PEM_BUFSIZE - 1.
void PEM_add_proc_type(char* header, int kind);
// Appends "DEK-Info: ", the name, "," and the IV in upper-case hexadecimal and a newline,
// only when all of it fits in PEM_BUFSIZE - 1 characters.
void PEM_add_dek_info(char* header, const char* cipher_name, int iv_length, const unsigned char* iv);
// The number of base64 characters written, 0 on failure.
[[nodiscard]] int PEM_write_bio(BIO* channel, const char* name, const char* header, const unsigned char* data,
                                long length);
[[nodiscard]] int PEM_write(std::FILE* file, const char* name, const char* header, const unsigned char* data,
                            long length);
// A value's DER as a block, encrypted under the password (given, or from the routine) when a
// cipher is given. 1/0.
[[nodiscard]] int PEM_ASN1_write_bio(ASN1_ENCODE_FN encode, const char* name, BIO* channel, void* value,
                                     const EVP_CIPHER* cipher, const unsigned char* password,
                                     int password_length, pem_password_cb callback, void* user_data);
[[nodiscard]] int PEM_ASN1_write(ASN1_ENCODE_FN encode, const char* name, std::FILE* file, void* value,
                                 const EVP_CIPHER* cipher, const unsigned char* password, int password_length,
                                 pem_password_cb callback, void* user_data);
[[nodiscard]] int PEM_write_bio_X509(BIO* channel, X509* certificate);
[[nodiscard]] int PEM_write_bio_RSAPrivateKey(BIO* channel, RSA* key, const EVP_CIPHER* cipher,
                                              const unsigned char* password, int password_length,
                                              pem_password_cb callback, void* user_data);
[[nodiscard]] int PEM_write_bio_DSAPrivateKey(BIO* channel, DSA* key, const EVP_CIPHER* cipher,
                                              const unsigned char* password, int password_length,
                                              pem_password_cb callback, void* user_data);
// An info record's key (a decoded one encrypted under cipher when given; one kept
// encrypted as it was read), then its certificate. 1/0.
[[nodiscard]] int PEM_X509_INFO_write_bio(BIO* channel, X509_INFO* info, const EVP_CIPHER* cipher,
                                          const unsigned char* password, int password_length,
                                          pem_password_cb callback, void* user_data);

// ---------------------------------------------------------------------------------------
// Passwords

// The key length of cipher; key and IV (either may be null) from password and salt (8
// octets or null), digest applied count times a round.
int EVP_password_to_key(const EVP_CIPHER* cipher, const EVP_MD* digest, const unsigned char* salt,
                        const unsigned char* password, int password_length, int count, unsigned char* key,
                        unsigned char* iv);

// The default password routine: user_data, when given, is the password text.
int PEM_def_callback(char* buffer, int size, int writing, void* user_data);

// The process-wide prompt: the first 79 characters of prompt, or empty for null.
void EVP_set_password_prompt(const char* prompt);
// Null when empty.
const char* EVP_get_password_prompt();
// 0 on success (a terminated password in buffer), -1 error, -2 cancelled.
int EVP_read_password(char* buffer, int size, const char* prompt, int verify);
