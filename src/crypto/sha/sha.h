// SHA-1, SHA-224, SHA-256, SHA-384 and SHA-512 (FIPS 180-2). Each state is a flat
// record, so a context is copied byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int SHA_DIGEST_LENGTH = 20;
constexpr int SHA224_DIGEST_LENGTH = 28;
constexpr int SHA256_DIGEST_LENGTH = 32;
constexpr int SHA384_DIGEST_LENGTH = 48;
constexpr int SHA512_DIGEST_LENGTH = 64;

struct SHA1_STATE {
  std::uint32_t h[5];
  std::uint32_t bits_low;
  std::uint32_t bits_high;
  unsigned char buffer[64];
  std::uint32_t fill;
};
static_assert(sizeof(SHA1_STATE) == 96);

// SHA-224 and SHA-256 differ only in their initial values and output length.
struct SHA256_STATE {
  std::uint32_t h[8];
  std::uint32_t bits_low;
  std::uint32_t bits_high;
  unsigned char buffer[64];
  std::uint32_t fill;
  std::uint32_t output_length;  // 28 or 32
};
static_assert(sizeof(SHA256_STATE) == 112);

// SHA-384 and SHA-512 likewise.
struct SHA512_STATE {
  std::uint64_t h[8];
  std::uint64_t bits_low;
  std::uint64_t bits_high;
  unsigned char buffer[128];
  std::uint32_t fill;
  std::uint32_t output_length;  // 48 or 64
};
static_assert(sizeof(SHA512_STATE) == 216);

int SHA1_Init(SHA1_STATE* state);
int SHA1_Update(SHA1_STATE* state, const void* data, std::size_t length);
int SHA1_Final(unsigned char* output, SHA1_STATE* state);

int SHA224_Init(SHA256_STATE* state);
int SHA256_Init(SHA256_STATE* state);
int SHA256_Update(SHA256_STATE* state, const void* data, std::size_t length);
// Writes output_length / 4 words; 0 when output_length is above 32.
int SHA256_Final(unsigned char* output, SHA256_STATE* state);

int SHA384_Init(SHA512_STATE* state);
int SHA512_Init(SHA512_STATE* state);
int SHA512_Update(SHA512_STATE* state, const void* data, std::size_t length);
// 0 for a null output or an output_length other than 48 and 64.
int SHA512_Final(unsigned char* output, SHA512_STATE* state);

// One-shot forms. A null output selects a process-wide static buffer (shared without a
// lock), which is returned; the local state is wiped before returning.
unsigned char* SHA224(const void* data, std::size_t length, unsigned char* output);
unsigned char* SHA256(const void* data, std::size_t length, unsigned char* output);
unsigned char* SHA384(const void* data, std::size_t length, unsigned char* output);
unsigned char* SHA512(const void* data, std::size_t length, unsigned char* output);
