// The digest layer: one constant descriptor per algorithm and a working context that owns
// the algorithm's private state. Every hash computation of the library goes through it.
#pragma once

#include <kestrav/evp.h>

#include <cstddef>

struct EVP_MD_CTX;
// Hardware engines are never configured; the type exists only for the null handle.
struct ENGINE;

constexpr int EVP_MAX_MD_SIZE = 64;

// Context flags.
constexpr unsigned long MD_CTX_ONE_SHOT = 1;            // set by EVP_Digest; informational
constexpr unsigned long MD_CTX_CLEANED = 2;             // the descriptor's cleanup already ran
constexpr unsigned long MD_CTX_KEEP_STATE = 4;          // cleanup leaves the state block alone
constexpr unsigned long MD_CTX_ALLOW_NON_APPROVED = 8;  // set by the protocol engine; not read here

using EVP_MD_INIT_FN = int (*)(EVP_MD_CTX* context);
using EVP_MD_UPDATE_FN = int (*)(EVP_MD_CTX* context, const void* data, std::size_t length);
using EVP_MD_FINAL_FN = int (*)(EVP_MD_CTX* context, unsigned char* output);
using EVP_MD_COPY_FN = int (*)(EVP_MD_CTX* destination, const EVP_MD_CTX* source);
using EVP_MD_CLEANUP_FN = int (*)(EVP_MD_CTX* context);
using EVP_MD_SIGN_FN = int (*)(int type, const unsigned char* digest, unsigned int length,
                               unsigned char* signature, unsigned int* signature_length, void* key);
using EVP_MD_VERIFY_FN = int (*)(int type, const unsigned char* digest, unsigned int length,
                                 const unsigned char* signature, unsigned int signature_length, void* key);

struct EVP_MD {
  int nid;          // object number of the digest
  int sig_nid;      // object number of the signature algorithm pairing it with its key type
  int digest_size;  // output bytes
  unsigned long flags;
  EVP_MD_INIT_FN init;
  EVP_MD_UPDATE_FN update;
  EVP_MD_FINAL_FN final;
  EVP_MD_COPY_FN copy;        // extra copying after the byte copy of the state, or null
  EVP_MD_CLEANUP_FN cleanup;  // release of extra resources of the state, or null
  // The public-key routines live in a higher layer; the key container picks them by
  // key_types, so these stay null here.
  EVP_MD_SIGN_FN sign;
  EVP_MD_VERIFY_FN verify;
  int key_types[5];  // object numbers of the accepted key types, 0-terminated
  int block_size;    // input block bytes (HMAC pads to it)
  int state_size;    // bytes of private state the context allocates
};

struct EVP_MD_CTX {
  const EVP_MD* digest;  // null until initialised
  ENGINE* engine;        // always null
  unsigned long flags;
  void* state;  // state_size bytes; a flat record without pointers
};

// The descriptors; each is a constant that lives for the whole process.
const EVP_MD* EVP_md2();
const EVP_MD* EVP_md5();
// EVP_sha1 is exported and declared in <kestrav/evp.h>.
const EVP_MD* EVP_dss1();
const EVP_MD* EVP_ecdsa();
const EVP_MD* EVP_sha224();
const EVP_MD* EVP_sha256();
const EVP_MD* EVP_sha384();
const EVP_MD* EVP_sha512();

// All four fields to zero.
void EVP_MD_CTX_init(EVP_MD_CTX* context);
// A zeroed context on the heap; null on failure.
[[nodiscard]] EVP_MD_CTX* EVP_MD_CTX_create();
// Starts a computation. A null descriptor restarts the context's own (after a final it
// is still in place); with none there it fails with "no digest set". No engine is ever
// configured, so a non-null engine fails with "initialization error".
[[nodiscard]] int EVP_DigestInit_ex(EVP_MD_CTX* context, const EVP_MD* type, ENGINE* engine);
// EVP_MD_CTX_init, then EVP_DigestInit_ex without an engine.
[[nodiscard]] int EVP_DigestInit(EVP_MD_CTX* context, const EVP_MD* type);
[[nodiscard]] int EVP_DigestUpdate(EVP_MD_CTX* context, const void* data, std::size_t length);
// Writes digest_size bytes (and the size, when length is not null). The context keeps its
// descriptor and state block, zeroed, for a later EVP_DigestInit_ex(context, null, null).
[[nodiscard]] int EVP_DigestFinal_ex(EVP_MD_CTX* context, unsigned char* output, unsigned int* length);
// EVP_DigestFinal_ex, then EVP_MD_CTX_cleanup.
[[nodiscard]] int EVP_DigestFinal(EVP_MD_CTX* context, unsigned char* output, unsigned int* length);
// A destination that already uses the same descriptor keeps its state block.
[[nodiscard]] int EVP_MD_CTX_copy_ex(EVP_MD_CTX* destination, const EVP_MD_CTX* source);
// EVP_MD_CTX_init(destination), then EVP_MD_CTX_copy_ex.
[[nodiscard]] int EVP_MD_CTX_copy(EVP_MD_CTX* destination, const EVP_MD_CTX* source);
// Wipes and frees the state block and zeroes the fields; returns 1. Null is accepted.
int EVP_MD_CTX_cleanup(EVP_MD_CTX* context);
// Cleanup, then frees the context. Null is accepted.
void EVP_MD_CTX_destroy(EVP_MD_CTX* context);
// One-shot on a context of its own; 1 on success.
[[nodiscard]] int EVP_Digest(const void* data, std::size_t count, unsigned char* output, unsigned int* length,
                             const EVP_MD* type, ENGINE* engine);

// Runs the compression function count times on a scratch state of type (on the stack,
// wiped after): the work of count blocks with no result, for a caller whose real hashing
// covers a secret number of blocks and who must do the same work whatever that number is.
// No allocation; 1, or the result of the descriptor's failing call.
[[nodiscard]] int EVP_MD_scratch_blocks(const EVP_MD* type, std::size_t count);

int EVP_MD_block_size(const EVP_MD* type);
void EVP_MD_CTX_set_flags(EVP_MD_CTX* context, unsigned long flags);
void EVP_MD_CTX_clear_flags(EVP_MD_CTX* context, unsigned long flags);
unsigned long EVP_MD_CTX_test_flags(const EVP_MD_CTX* context, unsigned long flags);

// Registers the short and long name of nid, and those of sig_nid as aliases of the short
// name. 0 when a registration fails.
[[nodiscard]] int EVP_register_digest(const EVP_MD* type);
const EVP_MD* EVP_digest_by_name(const char* name);
// Registers every digest that signs certificates under its own names and those of its
// signature algorithms (RSA-SHA1, RSA-SHA256, DSA-SHA1 and the rest), as the library's
// initialisation does. 1, or 0 when the registry is out of memory.
[[nodiscard]] int EVP_add_signature_digests();
