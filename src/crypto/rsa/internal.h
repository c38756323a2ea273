// The pieces the RSA files share: the error macro, the public-key limits, the output
// conversion, the cached Montgomery contexts, the blinding of private operations and the
// constant-time unpadding helpers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/crypto.h"
#include "crypto/ct.h"
#include "crypto/err/err.h"
#include "crypto/rsa/rsa.h"

#define KV_RSA_ERR(function, reason) KV_ERR(ERR_LIB_RSA, (function), (reason))

namespace kv::rsa {

// The checks every public operation makes before it touches an untrusted key: both
// numbers present, the modulus at most RSA_MAX_MODULUS_BITS, e below n, and e at most
// RSA_MAX_PUBEXP_BITS for a modulus above RSA_SMALL_MODULUS_BITS. 1, or 0 with the reason
// pushed under `function`.
[[nodiscard]] int check_public_key(const RSA* rsa, int function);

// A num-byte work buffer, wiped and freed on every way out.
class WorkBuffer {
 public:
  explicit WorkBuffer(int num) : num_(num), bytes_(static_cast<unsigned char*>(KV_ALLOC(num))) {}
  ~WorkBuffer() {
    if (bytes_ == nullptr) return;
    CRYPTO_wipe(bytes_, static_cast<std::size_t>(num_));
    CRYPTO_free(bytes_);
  }
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;
  unsigned char* get() const { return bytes_; }

 private:
  int num_;
  unsigned char* bytes_;
};

// The scratch pool of one operation, freed on every way out.
struct Pool {
  BN_CTX* ctx = BN_CTX_new();
  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() { BN_CTX_free(ctx); }
};

// What each of the four operations starts with: a pool, a work buffer of the modulus
// length and two numbers from the pool, all wiped or freed when the call ends (they hold
// padded blocks and, for the private operations, the private result).
class OperationCall {
 public:
  explicit OperationCall(const RSA* rsa) : num(RSA_size(rsa)), buffer(num) {}
  OperationCall(const OperationCall&) = delete;
  OperationCall& operator=(const OperationCall&) = delete;
  ~OperationCall();
  // 1, or 0 with "malloc failure" pushed under function.
  [[nodiscard]] int ready(int function);

  Pool pool;
  int num;
  WorkBuffer buffer;
  BIGNUM* f = nullptr;
  BIGNUM* r = nullptr;

 private:
  bool framed_ = false;
};

// Ends a decryption: the padding check's result, with "padding check failed" added under
// function when it failed.
int after_check(int result, int function);

// Writes r big-endian into exactly num bytes at `to`, zero-filling the leading bytes; r
// must be below 2^(8 num).
// Side channels: every byte is produced the same way whatever the value, so a private
// result is not revealed by its count of leading zeros; leaks num and r's word count.
void write_fixed(const BIGNUM* r, unsigned char* to, int num);

// The Montgomery context of n, p or q: the cached one when the key's flags ask for the
// cache (made under lock 9 on first use), else null, meaning the exponentiation makes a
// temporary one. 1, or 0 with "BN lib" pushed under function when the cache could not
// be filled.
[[nodiscard]] int mont_for(BN_MONT_CONTEXT** out, BN_MONT_CONTEXT** slot, int cache_flag, const RSA* rsa,
                           const BIGNUM* modulus, BN_CTX* ctx, int function);

// The blinding of one private operation: picks the thread's own record or the shared one
// and brackets the exponentiation with blind and unblind.
// Side channels: nothing about f; which record is used depends only on the calling thread.
class Blinding {
 public:
  Blinding(RSA* rsa, BN_CTX* ctx) : rsa_(rsa), ctx_(ctx) {}
  Blinding(const Blinding&) = delete;
  Blinding& operator=(const Blinding&) = delete;
  // Obtains a record and blinds f in place; 0 when no record can be had or blinding
  // fails.
  [[nodiscard]] int blind(BIGNUM* f);
  // Unblinds r in place with the factor of this use.
  [[nodiscard]] int unblind(BIGNUM* r);
  // False when blind failed for want of a record.
  bool has_record() const { return record_ != nullptr; }

 private:
  RSA* rsa_;
  BN_CTX* ctx_;
  BN_BLINDING* record_ = nullptr;
  bool shared_ = false;
  BIGNUM* factor_ = nullptr;  // this use's unblinding factor, for the shared record
};

// The private exponentiation of a blinded f into r: the method's CRT routine when the key
// asks for it or has every CRT part, else f^d mod n with d constant-time. 1 or 0.
[[nodiscard]] int private_exponent(BIGNUM* r, const BIGNUM* f, RSA* rsa, BN_CTX* ctx, int function);

// True when the key has the parts a private operation needs (n and d, or n and every CRT
// part); the operation otherwise fails with "passed a null parameter".
bool has_private_parts(const RSA* rsa);

// The DER DigestInfo of a digest named by type (a NID), in a new buffer at *out (freed
// with CRYPTO_free): its length, or -1 with the reason pushed under function.
[[nodiscard]] int encode_digest_info(unsigned char** out, int type, const unsigned char* m,
                                     unsigned int m_len, int function);

// Fills length bytes with random non-zero bytes from the pool; 1, or 0 when the pool
// fails.
[[nodiscard]] int random_nonzero(unsigned char* out, int length);

// ---------------------------------------------------------------------------------------
// Constant-time unpadding. A byte mask is 0xFF or 0x00, a word mask all-ones or zero.

using Mask = std::uint32_t;

inline Mask byte_eq(unsigned char a, unsigned char b) { return ct::eq<Mask>(a, b); }

// Moves the bytes of the num-byte block em that start at the secret offset `start`
// (0 <= start < num) to the front of em, touching every byte of em the same way whatever
// start is: log2(num) passes of a conditional shift.
// Side channels: leaks num only.
void move_to_front(unsigned char* em, int num, int start);

// The value given to a check, left-padded with zeros to num bytes in a work buffer of
// its own (wiped when it goes). A value longer than num marks the input bad; the buffer
// then holds its last num bytes.
// Side channels: leaks flen and num only.
class PaddedInput {
 public:
  PaddedInput() = default;
  PaddedInput(const PaddedInput&) = delete;
  PaddedInput& operator=(const PaddedInput&) = delete;
  ~PaddedInput();
  // 1, or 0 when the buffer cannot be had.
  [[nodiscard]] int set(const unsigned char* from, int flen, int num);
  unsigned char* em() const { return em_; }
  Mask too_long() const { return too_long_; }

 private:
  unsigned char* em_ = nullptr;
  int num_ = 0;
  Mask too_long_ = 0;
};

// What a scan of a PKCS #1 v1.5 block (00 BT PS 00 M) finds in its bytes from index 2 on,
// computed without a branch or an index that depends on them.
struct Pkcs1Scan {
  Mask found_zero;      // some byte after the block type is 00
  unsigned zero_index;  // the first such byte (num when there is none)
  Mask non_ff;          // a byte other than FF and 00 comes before it
  unsigned run_of_03;   // how many 03 bytes end just before it
};
Pkcs1Scan scan_pkcs1(const unsigned char* em, int num);

// The reason of the first case whose mask is set, else 0; evaluated without branches on
// the masks, so that working out the reason says nothing the result does not.
struct ReasonCase {
  Mask when;
  int reason;
};
template <std::size_t N>
int first_reason(const ReasonCase (&cases)[N]) {
  Mask taken = 0;
  Mask result = 0;
  for (const ReasonCase& c : cases) {
    result = ct::select<Mask>(c.when & ~taken, static_cast<Mask>(c.reason), result);
    taken |= c.when;
  }
  return static_cast<int>(result);
}

// The three PKCS #1 v1.5 blocks: type 1, type 2, and type 2 with the SSL 2.0 marker.
enum class Pkcs1Kind { kSignature, kEncryption, kSslv23 };
// The add and check of each kind; they report under `function`.
[[nodiscard]] int add_pkcs1_block(unsigned char* to, int tlen, const unsigned char* from, int flen,
                                  Pkcs1Kind kind, int function);
int check_pkcs1_block(unsigned char* to, int tlen, const unsigned char* from, int flen, int num,
                      Pkcs1Kind kind, int function);

// Ends a check whose reason (0 for none) is now public: pushes it under `function` and
// returns -1, or copies the `length` data bytes that start at `start` in em to `to` and
// returns length.
int finish_check(int function, int reason, unsigned char* to, unsigned char* em, int num, int start,
                 int length);

}  // namespace kv::rsa
