// The cipher layer: one constant descriptor per cipher and mode, and a working context
// that owns the key schedule, the chaining value and a partial-block buffer. Every
// symmetric encryption of the library goes through it: the protocol engine calls the raw
// EVP_Cipher and pads records itself; the PEM reader uses the buffered update and final
// calls with PKCS padding.
#pragma once

#include <cstddef>

struct EVP_CIPHER_CTX;
// Hardware engines are never configured; the type exists only for the null handle.
struct ENGINE;
// A value of any ASN.1 type; the codec layer above this one defines it.
struct ASN1_TYPE;

constexpr int EVP_MAX_IV_LENGTH = 16;
constexpr int EVP_MAX_BLOCK_LENGTH = 32;

// Descriptor flags: the mode in the low three bits (5 to 7 are invalid), then behaviour.
constexpr unsigned long EVP_CIPH_STREAM = 0;
constexpr unsigned long EVP_CIPH_ECB = 1;
constexpr unsigned long EVP_CIPH_CBC = 2;
constexpr unsigned long EVP_CIPH_CFB = 3;
constexpr unsigned long EVP_CIPH_OFB = 4;
constexpr unsigned long EVP_CIPH_MODE = 0x7;
constexpr unsigned long EVP_CIPH_VARIABLE_LENGTH = 0x8;     // the key length may be changed
constexpr unsigned long EVP_CIPH_CUSTOM_IV = 0x10;          // the cipher handles the IV itself
constexpr unsigned long EVP_CIPH_ALWAYS_CALL_INIT = 0x20;   // init runs also without a key
constexpr unsigned long EVP_CIPH_CTRL_INIT = 0x40;          // control 0 at initialisation
constexpr unsigned long EVP_CIPH_CUSTOM_KEY_LENGTH = 0x80;  // key-length changes go to control 1
constexpr unsigned long EVP_CIPH_RAND_KEY = 0x200;          // random keys come from control 6
// Context flag.
constexpr unsigned long EVP_CIPH_NO_PADDING = 0x100;

// Control types. A control routine answers -1 for a type it does not know.
constexpr int EVP_CTRL_INIT = 0;
constexpr int EVP_CTRL_SET_KEY_LENGTH = 1;
constexpr int EVP_CTRL_GET_RC2_KEY_BITS = 2;
constexpr int EVP_CTRL_SET_RC2_KEY_BITS = 3;
constexpr int EVP_CTRL_RAND_KEY = 6;

using EVP_CIPHER_INIT_FN = int (*)(EVP_CIPHER_CTX* context, const unsigned char* key, const unsigned char* iv,
                                   int encrypt);
// Processes length bytes; the layer passes only lengths that suit the mode.
using EVP_CIPHER_DO_FN = int (*)(EVP_CIPHER_CTX* context, unsigned char* out, const unsigned char* in,
                                 std::size_t length);
using EVP_CIPHER_CLEANUP_FN = int (*)(EVP_CIPHER_CTX* context);
using EVP_CIPHER_ASN1_FN = int (*)(EVP_CIPHER_CTX* context, ASN1_TYPE* parameter);
using EVP_CIPHER_CTRL_FN = int (*)(EVP_CIPHER_CTX* context, int type, int argument, void* pointer);

struct EVP_CIPHER {
  int nid;
  int block_size;  // 1 for stream-like modes, 8 or 16 for block modes
  int key_length;  // default key length in bytes
  int iv_length;
  unsigned long flags;
  EVP_CIPHER_INIT_FN init;
  EVP_CIPHER_DO_FN do_cipher;
  EVP_CIPHER_CLEANUP_FN cleanup;  // null for every cipher here
  int state_size;                 // bytes of key schedule the context allocates
  EVP_CIPHER_ASN1_FN set_asn1_params;
  EVP_CIPHER_ASN1_FN get_asn1_params;
  EVP_CIPHER_CTRL_FN ctrl;
  void* app_data;  // not read by the library
};

struct EVP_CIPHER_CTX {
  const EVP_CIPHER* cipher;
  ENGINE* engine;  // always null
  int encrypt;     // 1 encrypt, 0 decrypt
  int buf_len;     // bytes waiting in buf
  unsigned char orig_iv[EVP_MAX_IV_LENGTH];
  unsigned char iv[EVP_MAX_IV_LENGTH];  // the working IV (chaining value)
  unsigned char buf[EVP_MAX_BLOCK_LENGTH];
  int num;  // position inside the feedback block for CFB and OFB
  void* app_data;
  int key_len;
  unsigned long flags;  // EVP_CIPH_NO_PADDING
  void* state;          // the key schedule, state_size bytes
  int final_used;       // final holds a decrypted block not yet returned
  int block_mask;       // block_size - 1
  unsigned char final[EVP_MAX_BLOCK_LENGTH];
};

// ---------------------------------------------------------------------------------------
// Descriptors; each is a constant that lives for the whole process.

const EVP_CIPHER* EVP_aes_128_ecb();
const EVP_CIPHER* EVP_aes_128_cbc();
const EVP_CIPHER* EVP_aes_128_ofb();
const EVP_CIPHER* EVP_aes_128_cfb128();
const EVP_CIPHER* EVP_aes_128_cfb1();
const EVP_CIPHER* EVP_aes_128_cfb8();
const EVP_CIPHER* EVP_aes_192_ecb();
const EVP_CIPHER* EVP_aes_192_cbc();
const EVP_CIPHER* EVP_aes_192_ofb();
const EVP_CIPHER* EVP_aes_192_cfb128();
const EVP_CIPHER* EVP_aes_192_cfb1();
const EVP_CIPHER* EVP_aes_192_cfb8();
const EVP_CIPHER* EVP_aes_256_ecb();
const EVP_CIPHER* EVP_aes_256_cbc();
const EVP_CIPHER* EVP_aes_256_ofb();
const EVP_CIPHER* EVP_aes_256_cfb128();
const EVP_CIPHER* EVP_aes_256_cfb1();
const EVP_CIPHER* EVP_aes_256_cfb8();

const EVP_CIPHER* EVP_rc2_cbc();
const EVP_CIPHER* EVP_rc2_ecb();
const EVP_CIPHER* EVP_rc2_cfb64();
const EVP_CIPHER* EVP_rc2_ofb();
const EVP_CIPHER* EVP_rc2_64_cbc();
const EVP_CIPHER* EVP_rc2_40_cbc();

const EVP_CIPHER* EVP_rc4();
const EVP_CIPHER* EVP_rc4_40();

const EVP_CIPHER* EVP_des_ecb();
const EVP_CIPHER* EVP_des_cbc();
const EVP_CIPHER* EVP_des_cfb64();
const EVP_CIPHER* EVP_des_ofb();
const EVP_CIPHER* EVP_des_cfb1();
const EVP_CIPHER* EVP_des_cfb8();

// Two-key triple DES (the third key is the first); EVP_des_ede is its ECB descriptor.
const EVP_CIPHER* EVP_des_ede();
const EVP_CIPHER* EVP_des_ede_ecb();
const EVP_CIPHER* EVP_des_ede_cbc();
const EVP_CIPHER* EVP_des_ede_cfb64();
const EVP_CIPHER* EVP_des_ede_ofb();
// Three-key triple DES; EVP_des_ede3 is its ECB descriptor.
const EVP_CIPHER* EVP_des_ede3();
const EVP_CIPHER* EVP_des_ede3_ecb();
const EVP_CIPHER* EVP_des_ede3_cbc();
const EVP_CIPHER* EVP_des_ede3_cfb64();
const EVP_CIPHER* EVP_des_ede3_ofb();
const EVP_CIPHER* EVP_des_ede3_cfb1();
const EVP_CIPHER* EVP_des_ede3_cfb8();

// ---------------------------------------------------------------------------------------
// Contexts

// All bytes to zero.
void EVP_CIPHER_CTX_init(EVP_CIPHER_CTX* context);
// A zeroed context on the heap; null on failure.
[[nodiscard]] EVP_CIPHER_CTX* EVP_CIPHER_CTX_new();
// Runs the descriptor's cleanup, wipes and frees the key schedule and zeroes the context;
// 1 (0 when the descriptor's cleanup fails). Null is accepted.
int EVP_CIPHER_CTX_cleanup(EVP_CIPHER_CTX* context);
// Cleanup, then frees the context. Null is accepted.
void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* context);

// Starts a message. A descriptor replaces the context's cipher (and its key schedule); a
// null one keeps it, so a new message needs only a new IV; a null IV restarts from the
// previous initialisation's IV; a key sets up the key schedule. encrypt -1 keeps the
// direction. engine must be null.
[[nodiscard]] int EVP_CipherInit_ex(EVP_CIPHER_CTX* context, const EVP_CIPHER* cipher, ENGINE* engine,
                                    const unsigned char* key, const unsigned char* iv, int encrypt);
[[nodiscard]] int EVP_EncryptInit_ex(EVP_CIPHER_CTX* context, const EVP_CIPHER* cipher, ENGINE* engine,
                                     const unsigned char* key, const unsigned char* iv);
[[nodiscard]] int EVP_DecryptInit_ex(EVP_CIPHER_CTX* context, const EVP_CIPHER* cipher, ENGINE* engine,
                                     const unsigned char* key, const unsigned char* iv);
// With a descriptor these first zero the context (EVP_CIPHER_CTX_init), so the context must
// not hold a key schedule then: it would be lost without a wipe.
[[nodiscard]] int EVP_CipherInit(EVP_CIPHER_CTX* context, const EVP_CIPHER* cipher, const unsigned char* key,
                                 const unsigned char* iv, int encrypt);
[[nodiscard]] int EVP_EncryptInit(EVP_CIPHER_CTX* context, const EVP_CIPHER* cipher, const unsigned char* key,
                                  const unsigned char* iv);
[[nodiscard]] int EVP_DecryptInit(EVP_CIPHER_CTX* context, const EVP_CIPHER* cipher, const unsigned char* key,
                                  const unsigned char* iv);

// Buffered processing. Encryption writes at most length + block size - 1 bytes; decryption
// with padding holds the last whole block back for the final call and writes no more than
// it reports, so in total never more than the input's length. *out_length is the count
// written; 0 for a negative length (and 1 for length 0).
[[nodiscard]] int EVP_EncryptUpdate(EVP_CIPHER_CTX* context, unsigned char* out, int* out_length,
                                    const unsigned char* in, int length);
[[nodiscard]] int EVP_DecryptUpdate(EVP_CIPHER_CTX* context, unsigned char* out, int* out_length,
                                    const unsigned char* in, int length);
[[nodiscard]] int EVP_CipherUpdate(EVP_CIPHER_CTX* context, unsigned char* out, int* out_length,
                                   const unsigned char* in, int length);
// Writes the padded last block (at most one block).
[[nodiscard]] int EVP_EncryptFinal_ex(EVP_CIPHER_CTX* context, unsigned char* out, int* out_length);
// Checks and strips the padding of the held-back block and writes the rest (at most one
// block less one byte); "bad decrypt" for any padding fault, "wrong final block length"
// when the input was not a whole number of blocks.
[[nodiscard]] int EVP_DecryptFinal_ex(EVP_CIPHER_CTX* context, unsigned char* out, int* out_length);
[[nodiscard]] int EVP_CipherFinal_ex(EVP_CIPHER_CTX* context, unsigned char* out, int* out_length);
[[nodiscard]] int EVP_EncryptFinal(EVP_CIPHER_CTX* context, unsigned char* out, int* out_length);
[[nodiscard]] int EVP_DecryptFinal(EVP_CIPHER_CTX* context, unsigned char* out, int* out_length);
[[nodiscard]] int EVP_CipherFinal(EVP_CIPHER_CTX* context, unsigned char* out, int* out_length);

// The descriptor's do_cipher directly: no buffering, no padding. In the block modes the
// length must be a whole number of blocks: any other length (or a negative one, or a
// context without cipher) gives 0 and nothing is written.
[[nodiscard]] int EVP_Cipher(EVP_CIPHER_CTX* context, unsigned char* out, const unsigned char* in,
                             int length);

// Between an initialisation without key and one with key: a cipher of variable key length
// takes any length > 0; the default length is always accepted; else "invalid key length".
[[nodiscard]] int EVP_CIPHER_CTX_set_key_length(EVP_CIPHER_CTX* context, int length);
// pad != 0 turns PKCS padding on (the default), 0 off. 1.
int EVP_CIPHER_CTX_set_padding(EVP_CIPHER_CTX* context, int pad);
// The descriptor's control: "no cipher set", "ctrl not implemented" or "ctrl operation not
// implemented" (when it answers -1) give 0; else its result.
[[nodiscard]] int EVP_CIPHER_CTX_ctrl(EVP_CIPHER_CTX* context, int type, int argument, void* pointer);
// A random key of the context's key length (with odd parity for DES); 1 on success.
[[nodiscard]] int EVP_CIPHER_CTX_rand_key(EVP_CIPHER_CTX* context, unsigned char* key);

// Readers of the context's descriptor and state (0 or null for a context without cipher).
const EVP_CIPHER* EVP_CIPHER_CTX_cipher(const EVP_CIPHER_CTX* context);
int EVP_CIPHER_CTX_nid(const EVP_CIPHER_CTX* context);
int EVP_CIPHER_CTX_block_size(const EVP_CIPHER_CTX* context);
int EVP_CIPHER_CTX_key_length(const EVP_CIPHER_CTX* context);
int EVP_CIPHER_CTX_iv_length(const EVP_CIPHER_CTX* context);
unsigned long EVP_CIPHER_CTX_flags(const EVP_CIPHER_CTX* context);
unsigned long EVP_CIPHER_CTX_mode(const EVP_CIPHER_CTX* context);
void* EVP_CIPHER_CTX_get_app_data(const EVP_CIPHER_CTX* context);
void EVP_CIPHER_CTX_set_app_data(EVP_CIPHER_CTX* context, void* data);

// Readers of a descriptor (0 for null).
int EVP_CIPHER_nid(const EVP_CIPHER* cipher);
int EVP_CIPHER_block_size(const EVP_CIPHER* cipher);
int EVP_CIPHER_key_length(const EVP_CIPHER* cipher);
int EVP_CIPHER_iv_length(const EVP_CIPHER* cipher);
unsigned long EVP_CIPHER_flags(const EVP_CIPHER* cipher);
unsigned long EVP_CIPHER_mode(const EVP_CIPHER* cipher);
// The object number to put in an algorithm identifier: the variants without one of their
// own (RC2 with 40 or 64 bits, 40-bit RC4, the 1- and 8-bit CFB modes) give their family's;
// any other number is kept when the object database has an identifier for it, else 0.
int EVP_CIPHER_type(const EVP_CIPHER* cipher);

// ---------------------------------------------------------------------------------------
// Algorithm parameters

// The encoding of parameters belongs to the codec layer, above this one. The codec installs
// these operations when it makes its first ASN1_TYPE, so they are in place before any
// parameter exists; without them the parameter routines fail (0, or -1 when reading).
struct EVP_CIPHER_PARAM_CODEC {
  // Makes the parameter an OCTET STRING of the bytes: 1 on success, 0 on failure.
  int (*set_octet_string)(ASN1_TYPE* parameter, const unsigned char* data, int length);
  // Copies up to max_length bytes of an OCTET STRING parameter; returns the string's whole
  // length, or -1 when the parameter is not one.
  int (*get_octet_string)(ASN1_TYPE* parameter, unsigned char* data, int max_length);
  // The same for SEQUENCE { INTEGER, OCTET STRING } (RC2's parameters, RFC 2268, 6).
  int (*set_int_octet_string)(ASN1_TYPE* parameter, long number, const unsigned char* data, int length);
  int (*get_int_octet_string)(ASN1_TYPE* parameter, long* number, unsigned char* data, int max_length);
};
// Installs the operations (null removes them); safe while other threads read them.
void EVP_CIPHER_set_param_codec(const EVP_CIPHER_PARAM_CODEC* codec);
const EVP_CIPHER_PARAM_CODEC* EVP_CIPHER_get_param_codec();

// The descriptor's set or get routine; -1 when it has none.
int EVP_CIPHER_param_to_asn1(EVP_CIPHER_CTX* context, ASN1_TYPE* parameter);
int EVP_CIPHER_asn1_to_param(EVP_CIPHER_CTX* context, ASN1_TYPE* parameter);
// The IV as an OCTET STRING: null parameter 0; else the codec's result.
int EVP_CIPHER_set_asn1_iv(EVP_CIPHER_CTX* context, ASN1_TYPE* parameter);
// Reads the IV into orig_iv and iv; null parameter 0; a string of another length than the
// IV's gives -1; else the count read.
int EVP_CIPHER_get_asn1_iv(EVP_CIPHER_CTX* context, ASN1_TYPE* parameter);

// ---------------------------------------------------------------------------------------
// The registry by name

// Registers the short and then the long name of the cipher's object number; the result of
// the last registration (0 on failure).
[[nodiscard]] int EVP_register_cipher(const EVP_CIPHER* cipher);
const EVP_CIPHER* EVP_cipher_by_name(const char* name);
// Clears the cipher names, then the digest names, then the whole registry.
void EVP_registry_cleanup();
