// Cipher suites: the constant record of one suite, the SSL 3.0/TLS 1.0 and SSL 2.0 suite
// tables, the per-method suite entries, the rule language that turns a rule string into the
// ordered list a connection offers, and the link from a suite to the cipher and MAC digest
// that protect its records.
#pragma once

#include <cstdint>

#include "crypto/stack/stack.h"

struct EVP_CIPHER;
struct EVP_MD;

// ---------------------------------------------------------------------------------------
// The bits of SSL_CIPHER::algorithms, in five groups.

// Key exchange.
constexpr std::uint32_t SSL_KX_RSA = 0x1;
constexpr std::uint32_t SSL_KX_DH_RSA = 0x2;  // fixed DH, RSA-signed certificate
constexpr std::uint32_t SSL_KX_DH_DSS = 0x4;  // fixed DH, DSS-signed certificate
constexpr std::uint32_t SSL_KX_FORTEZZA = 0x8;
constexpr std::uint32_t SSL_KX_EDH = 0x10;
constexpr std::uint32_t SSL_KX_KRB5 = 0x20;
constexpr std::uint32_t SSL_KX_ECDH = 0x40;   // fixed elliptic-curve keys
constexpr std::uint32_t SSL_KX_ECDHE = 0x80;  // ephemeral elliptic-curve keys
constexpr std::uint32_t SSL_KX_MASK = 0xFF;
// Authentication.
constexpr std::uint32_t SSL_AUTH_RSA = 0x100;
constexpr std::uint32_t SSL_AUTH_DSS = 0x200;
constexpr std::uint32_t SSL_AUTH_FORTEZZA = 0x400;
constexpr std::uint32_t SSL_AUTH_NULL = 0x800;  // anonymous
constexpr std::uint32_t SSL_AUTH_DH = 0x1000;
constexpr std::uint32_t SSL_AUTH_KRB5 = 0x2000;
constexpr std::uint32_t SSL_AUTH_ECDSA = 0x4000;
constexpr std::uint32_t SSL_AUTH_MASK = 0x7F00;
// Bulk cipher.
constexpr std::uint32_t SSL_ENC_DES = 0x8000;
constexpr std::uint32_t SSL_ENC_3DES = 0x10000;
constexpr std::uint32_t SSL_ENC_RC4 = 0x20000;
constexpr std::uint32_t SSL_ENC_RC2 = 0x40000;
constexpr std::uint32_t SSL_ENC_ABSENT = 0x80000;  // a cipher this library never provides
constexpr std::uint32_t SSL_ENC_FORTEZZA = 0x100000;
constexpr std::uint32_t SSL_ENC_NULL = 0x200000;
constexpr std::uint32_t SSL_ENC_AES = 0x4000000;
constexpr std::uint32_t SSL_ENC_CAMELLIA = 0x8000000;
constexpr std::uint32_t SSL_ENC_SEED = 0x10000000;
constexpr std::uint32_t SSL_ENC_MASK = 0x1C3F8000;
// Record MAC.
constexpr std::uint32_t SSL_MAC_MD5 = 0x400000;
constexpr std::uint32_t SSL_MAC_SHA1 = 0x800000;
constexpr std::uint32_t SSL_MAC_MASK = 0xC00000;
// Protocol.
constexpr std::uint32_t SSL_PROTO_SSL2 = 0x1000000;
constexpr std::uint32_t SSL_PROTO_SSL3 = 0x2000000;  // SSL 3.0 and TLS 1.0
constexpr std::uint32_t SSL_PROTO_MASK = 0x3000000;
// The bits that make a suite elliptic-curve: such a suite joins a list only through a rule
// that names an elliptic-curve bit or the suite itself.
constexpr std::uint32_t SSL_ECC_BITS = SSL_KX_ECDH | SSL_KX_ECDHE | SSL_AUTH_ECDSA;

// The bits of SSL_CIPHER::strength_flags: whether the suite is an export one, and its class.
constexpr std::uint32_t SSL_NOT_EXPORT = 0x1;
constexpr std::uint32_t SSL_EXPORT = 0x2;
constexpr std::uint32_t SSL_EXPORT_MASK = 0x3;
constexpr std::uint32_t SSL_CLASS_NONE = 0x4;  // no encryption
constexpr std::uint32_t SSL_CLASS_EXPORT40 = 0x8;
constexpr std::uint32_t SSL_CLASS_EXPORT56 = 0x10;
constexpr std::uint32_t SSL_CLASS_LOW = 0x20;
constexpr std::uint32_t SSL_CLASS_MEDIUM = 0x40;
constexpr std::uint32_t SSL_CLASS_HIGH = 0x80;
constexpr std::uint32_t SSL_CLASS_MASK = 0xFC;
constexpr std::uint32_t SSL_FIPS = 0x100;

// SSL_CIPHER::extra_flags, SSL 2.0 only: how much of the master key goes to the server
// encrypted. An export suite carrying SSL2_EXTRA_SECRET_5 sends 5 secret bytes (a 16-byte
// RC4 or RC2 key goes as 11 clear and 5 secret bytes); SSL2_EXTRA_SECRET_8 would mean 8
// secret bytes (no suite of the table has it); a suite without either sends its whole key
// encrypted.
constexpr std::uint32_t SSL2_EXTRA_SECRET_5 = 0x1;
constexpr std::uint32_t SSL2_EXTRA_SECRET_8 = 0x2;

constexpr std::uint32_t SSL3_SUITE_ID_BASE = 0x03000000;  // + the 2-byte wire code
constexpr std::uint32_t SSL2_SUITE_ID_BASE = 0x02000000;  // + the 3-byte wire code

// One suite, or one keyword of the rule language. Constant: every SSL_CIPHER pointer the
// library hands out points into one of the tables below and lives for the whole process.
struct SSL_CIPHER {
  int valid = 0;  // 0: kept in the table, never collected nor found by code
  const char* name = nullptr;
  std::uint32_t id = 0;
  std::uint32_t algorithms = 0;
  std::uint32_t strength_flags = 0;
  std::uint32_t extra_flags = 0;
  int strength_bits = 0;            // effective secret key bits, the key of "@STRENGTH"
  int alg_bits = 0;                 // the cipher's full key length in bits (export suites too)
  std::uint32_t mask = 0;           // keywords only: the algorithms bits the keyword constrains
  std::uint32_t strength_mask = 0;  // keywords only: the strength_flags bits it constrains
};

// ---------------------------------------------------------------------------------------
// The suite tables, each in ascending id order: lookups by wire code are binary searches.
// A method collects its suites from the end of its table to the start, so among suites of
// equal rank the later table entry (the newer suite) is preferred.

inline constexpr SSL_CIPHER kSsl3Suites[] = {
    {.valid = 1,
     .name = "NULL-MD5",
     .id = 0x03000001,
     .algorithms = SSL_KX_RSA | SSL_AUTH_RSA | SSL_ENC_NULL | SSL_MAC_MD5 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_NONE,
     .strength_bits = 0,
     .alg_bits = 0},
    {.valid = 1,
     .name = "NULL-SHA",
     .id = 0x03000002,
     .algorithms = SSL_KX_RSA | SSL_AUTH_RSA | SSL_ENC_NULL | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_NONE | SSL_FIPS,
     .strength_bits = 0,
     .alg_bits = 0},
    {.valid = 1,
     .name = "EXP-RC4-MD5",
     .id = 0x03000003,
     .algorithms = SSL_KX_RSA | SSL_AUTH_RSA | SSL_ENC_RC4 | SSL_MAC_MD5 | SSL_PROTO_SSL3,
     .strength_flags = SSL_EXPORT | SSL_CLASS_EXPORT40,
     .strength_bits = 40,
     .alg_bits = 128},
    {.valid = 1,
     .name = "RC4-MD5",
     .id = 0x03000004,
     .algorithms = SSL_KX_RSA | SSL_AUTH_RSA | SSL_ENC_RC4 | SSL_MAC_MD5 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_MEDIUM,
     .strength_bits = 128,
     .alg_bits = 128},
    {.valid = 1,
     .name = "RC4-SHA",
     .id = 0x03000005,
     .algorithms = SSL_KX_RSA | SSL_AUTH_RSA | SSL_ENC_RC4 | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_MEDIUM,
     .strength_bits = 128,
     .alg_bits = 128},
    {.valid = 1,
     .name = "EXP-RC2-CBC-MD5",
     .id = 0x03000006,
     .algorithms = SSL_KX_RSA | SSL_AUTH_RSA | SSL_ENC_RC2 | SSL_MAC_MD5 | SSL_PROTO_SSL3,
     .strength_flags = SSL_EXPORT | SSL_CLASS_EXPORT40,
     .strength_bits = 40,
     .alg_bits = 128},
    {.valid = 1,
     .name = "EXP-DES-CBC-SHA",
     .id = 0x03000008,
     .algorithms = SSL_KX_RSA | SSL_AUTH_RSA | SSL_ENC_DES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_EXPORT | SSL_CLASS_EXPORT40,
     .strength_bits = 40,
     .alg_bits = 56},
    {.valid = 1,
     .name = "DES-CBC-SHA",
     .id = 0x03000009,
     .algorithms = SSL_KX_RSA | SSL_AUTH_RSA | SSL_ENC_DES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_LOW,
     .strength_bits = 56,
     .alg_bits = 56},
    {.valid = 1,
     .name = "DES-CBC3-SHA",
     .id = 0x0300000A,
     .algorithms = SSL_KX_RSA | SSL_AUTH_RSA | SSL_ENC_3DES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_HIGH | SSL_FIPS,
     .strength_bits = 168,
     .alg_bits = 168},
    {.valid = 0,
     .name = "EXP-DH-DSS-DES-CBC-SHA",
     .id = 0x0300000B,
     .algorithms = SSL_KX_DH_DSS | SSL_AUTH_DH | SSL_ENC_DES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_EXPORT | SSL_CLASS_EXPORT40,
     .strength_bits = 40,
     .alg_bits = 56},
    {.valid = 0,
     .name = "DH-DSS-DES-CBC-SHA",
     .id = 0x0300000C,
     .algorithms = SSL_KX_DH_DSS | SSL_AUTH_DH | SSL_ENC_DES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_LOW,
     .strength_bits = 56,
     .alg_bits = 56},
    {.valid = 0,
     .name = "DH-DSS-DES-CBC3-SHA",
     .id = 0x0300000D,
     .algorithms = SSL_KX_DH_DSS | SSL_AUTH_DH | SSL_ENC_3DES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_HIGH | SSL_FIPS,
     .strength_bits = 168,
     .alg_bits = 168},
    {.valid = 0,
     .name = "EXP-DH-RSA-DES-CBC-SHA",
     .id = 0x0300000E,
     .algorithms = SSL_KX_DH_RSA | SSL_AUTH_DH | SSL_ENC_DES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_EXPORT | SSL_CLASS_EXPORT40,
     .strength_bits = 40,
     .alg_bits = 56},
    {.valid = 0,
     .name = "DH-RSA-DES-CBC-SHA",
     .id = 0x0300000F,
     .algorithms = SSL_KX_DH_RSA | SSL_AUTH_DH | SSL_ENC_DES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_LOW,
     .strength_bits = 56,
     .alg_bits = 56},
    {.valid = 0,
     .name = "DH-RSA-DES-CBC3-SHA",
     .id = 0x03000010,
     .algorithms = SSL_KX_DH_RSA | SSL_AUTH_DH | SSL_ENC_3DES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_HIGH | SSL_FIPS,
     .strength_bits = 168,
     .alg_bits = 168},
    {.valid = 1,
     .name = "EXP-EDH-DSS-DES-CBC-SHA",
     .id = 0x03000011,
     .algorithms = SSL_KX_EDH | SSL_AUTH_DSS | SSL_ENC_DES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_EXPORT | SSL_CLASS_EXPORT40,
     .strength_bits = 40,
     .alg_bits = 56},
    {.valid = 1,
     .name = "EDH-DSS-DES-CBC-SHA",
     .id = 0x03000012,
     .algorithms = SSL_KX_EDH | SSL_AUTH_DSS | SSL_ENC_DES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_LOW,
     .strength_bits = 56,
     .alg_bits = 56},
    {.valid = 1,
     .name = "EDH-DSS-DES-CBC3-SHA",
     .id = 0x03000013,
     .algorithms = SSL_KX_EDH | SSL_AUTH_DSS | SSL_ENC_3DES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_HIGH | SSL_FIPS,
     .strength_bits = 168,
     .alg_bits = 168},
    {.valid = 1,
     .name = "EXP-EDH-RSA-DES-CBC-SHA",
     .id = 0x03000014,
     .algorithms = SSL_KX_EDH | SSL_AUTH_RSA | SSL_ENC_DES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_EXPORT | SSL_CLASS_EXPORT40,
     .strength_bits = 40,
     .alg_bits = 56},
    {.valid = 1,
     .name = "EDH-RSA-DES-CBC-SHA",
     .id = 0x03000015,
     .algorithms = SSL_KX_EDH | SSL_AUTH_RSA | SSL_ENC_DES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_LOW,
     .strength_bits = 56,
     .alg_bits = 56},
    {.valid = 1,
     .name = "EDH-RSA-DES-CBC3-SHA",
     .id = 0x03000016,
     .algorithms = SSL_KX_EDH | SSL_AUTH_RSA | SSL_ENC_3DES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_HIGH | SSL_FIPS,
     .strength_bits = 168,
     .alg_bits = 168},
    {.valid = 1,
     .name = "EXP-ADH-RC4-MD5",
     .id = 0x03000017,
     .algorithms = SSL_KX_EDH | SSL_AUTH_NULL | SSL_ENC_RC4 | SSL_MAC_MD5 | SSL_PROTO_SSL3,
     .strength_flags = SSL_EXPORT | SSL_CLASS_EXPORT40,
     .strength_bits = 40,
     .alg_bits = 128},
    {.valid = 1,
     .name = "ADH-RC4-MD5",
     .id = 0x03000018,
     .algorithms = SSL_KX_EDH | SSL_AUTH_NULL | SSL_ENC_RC4 | SSL_MAC_MD5 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_MEDIUM,
     .strength_bits = 128,
     .alg_bits = 128},
    {.valid = 1,
     .name = "EXP-ADH-DES-CBC-SHA",
     .id = 0x03000019,
     .algorithms = SSL_KX_EDH | SSL_AUTH_NULL | SSL_ENC_DES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_EXPORT | SSL_CLASS_EXPORT40,
     .strength_bits = 40,
     .alg_bits = 56},
    {.valid = 1,
     .name = "ADH-DES-CBC-SHA",
     .id = 0x0300001A,
     .algorithms = SSL_KX_EDH | SSL_AUTH_NULL | SSL_ENC_DES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_LOW,
     .strength_bits = 56,
     .alg_bits = 56},
    {.valid = 1,
     .name = "ADH-DES-CBC3-SHA",
     .id = 0x0300001B,
     .algorithms = SSL_KX_EDH | SSL_AUTH_NULL | SSL_ENC_3DES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_HIGH | SSL_FIPS,
     .strength_bits = 168,
     .alg_bits = 168},
    {.valid = 0,
     .name = "FZA-NULL-SHA",
     .id = 0x0300001C,
     .algorithms = SSL_KX_FORTEZZA | SSL_AUTH_FORTEZZA | SSL_ENC_NULL | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_NONE,
     .strength_bits = 0,
     .alg_bits = 0},
    {.valid = 0,
     .name = "FZA-FZA-CBC-SHA",
     .id = 0x0300001D,
     .algorithms = SSL_KX_FORTEZZA | SSL_AUTH_FORTEZZA | SSL_ENC_FORTEZZA | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_NONE,
     .strength_bits = 0,
     .alg_bits = 0},
    {.valid = 1,
     .name = "AES128-SHA",
     .id = 0x0300002F,
     .algorithms = SSL_KX_RSA | SSL_AUTH_RSA | SSL_ENC_AES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_HIGH | SSL_FIPS,
     .strength_bits = 128,
     .alg_bits = 128},
    {.valid = 0,
     .name = "DH-DSS-AES128-SHA",
     .id = 0x03000030,
     .algorithms = SSL_KX_DH_DSS | SSL_AUTH_DH | SSL_ENC_AES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_HIGH | SSL_FIPS,
     .strength_bits = 128,
     .alg_bits = 128},
    {.valid = 0,
     .name = "DH-RSA-AES128-SHA",
     .id = 0x03000031,
     .algorithms = SSL_KX_DH_RSA | SSL_AUTH_DH | SSL_ENC_AES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_HIGH | SSL_FIPS,
     .strength_bits = 128,
     .alg_bits = 128},
    {.valid = 1,
     .name = "DHE-DSS-AES128-SHA",
     .id = 0x03000032,
     .algorithms = SSL_KX_EDH | SSL_AUTH_DSS | SSL_ENC_AES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_HIGH | SSL_FIPS,
     .strength_bits = 128,
     .alg_bits = 128},
    {.valid = 1,
     .name = "DHE-RSA-AES128-SHA",
     .id = 0x03000033,
     .algorithms = SSL_KX_EDH | SSL_AUTH_RSA | SSL_ENC_AES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_HIGH | SSL_FIPS,
     .strength_bits = 128,
     .alg_bits = 128},
    {.valid = 1,
     .name = "ADH-AES128-SHA",
     .id = 0x03000034,
     .algorithms = SSL_KX_EDH | SSL_AUTH_NULL | SSL_ENC_AES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_HIGH | SSL_FIPS,
     .strength_bits = 128,
     .alg_bits = 128},
    {.valid = 1,
     .name = "AES256-SHA",
     .id = 0x03000035,
     .algorithms = SSL_KX_RSA | SSL_AUTH_RSA | SSL_ENC_AES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_HIGH | SSL_FIPS,
     .strength_bits = 256,
     .alg_bits = 256},
    {.valid = 0,
     .name = "DH-DSS-AES256-SHA",
     .id = 0x03000036,
     .algorithms = SSL_KX_DH_DSS | SSL_AUTH_DH | SSL_ENC_AES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_HIGH | SSL_FIPS,
     .strength_bits = 256,
     .alg_bits = 256},
    {.valid = 0,
     .name = "DH-RSA-AES256-SHA",
     .id = 0x03000037,
     .algorithms = SSL_KX_DH_RSA | SSL_AUTH_DH | SSL_ENC_AES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_HIGH | SSL_FIPS,
     .strength_bits = 256,
     .alg_bits = 256},
    {.valid = 1,
     .name = "DHE-DSS-AES256-SHA",
     .id = 0x03000038,
     .algorithms = SSL_KX_EDH | SSL_AUTH_DSS | SSL_ENC_AES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_HIGH | SSL_FIPS,
     .strength_bits = 256,
     .alg_bits = 256},
    {.valid = 1,
     .name = "DHE-RSA-AES256-SHA",
     .id = 0x03000039,
     .algorithms = SSL_KX_EDH | SSL_AUTH_RSA | SSL_ENC_AES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_HIGH | SSL_FIPS,
     .strength_bits = 256,
     .alg_bits = 256},
    {.valid = 1,
     .name = "ADH-AES256-SHA",
     .id = 0x0300003A,
     .algorithms = SSL_KX_EDH | SSL_AUTH_NULL | SSL_ENC_AES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_HIGH | SSL_FIPS,
     .strength_bits = 256,
     .alg_bits = 256},
    {.valid = 1,
     .name = "ECDH-ECDSA-NULL-SHA",
     .id = 0x0300C001,
     .algorithms = SSL_KX_ECDH | SSL_AUTH_ECDSA | SSL_ENC_NULL | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT,
     .strength_bits = 0,
     .alg_bits = 0},
    {.valid = 1,
     .name = "ECDH-ECDSA-RC4-SHA",
     .id = 0x0300C002,
     .algorithms = SSL_KX_ECDH | SSL_AUTH_ECDSA | SSL_ENC_RC4 | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT,
     .strength_bits = 128,
     .alg_bits = 128},
    {.valid = 1,
     .name = "ECDH-ECDSA-DES-CBC3-SHA",
     .id = 0x0300C003,
     .algorithms = SSL_KX_ECDH | SSL_AUTH_ECDSA | SSL_ENC_3DES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_HIGH,
     .strength_bits = 168,
     .alg_bits = 168},
    {.valid = 1,
     .name = "ECDH-ECDSA-AES128-SHA",
     .id = 0x0300C004,
     .algorithms = SSL_KX_ECDH | SSL_AUTH_ECDSA | SSL_ENC_AES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_HIGH,
     .strength_bits = 128,
     .alg_bits = 128},
    {.valid = 1,
     .name = "ECDH-ECDSA-AES256-SHA",
     .id = 0x0300C005,
     .algorithms = SSL_KX_ECDH | SSL_AUTH_ECDSA | SSL_ENC_AES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_HIGH,
     .strength_bits = 256,
     .alg_bits = 256},
    {.valid = 1,
     .name = "ECDHE-ECDSA-NULL-SHA",
     .id = 0x0300C006,
     .algorithms = SSL_KX_ECDHE | SSL_AUTH_ECDSA | SSL_ENC_NULL | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT,
     .strength_bits = 0,
     .alg_bits = 0},
    {.valid = 1,
     .name = "ECDHE-ECDSA-RC4-SHA",
     .id = 0x0300C007,
     .algorithms = SSL_KX_ECDHE | SSL_AUTH_ECDSA | SSL_ENC_RC4 | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT,
     .strength_bits = 128,
     .alg_bits = 128},
    {.valid = 1,
     .name = "ECDHE-ECDSA-DES-CBC3-SHA",
     .id = 0x0300C008,
     .algorithms = SSL_KX_ECDHE | SSL_AUTH_ECDSA | SSL_ENC_3DES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_HIGH,
     .strength_bits = 168,
     .alg_bits = 168},
    {.valid = 1,
     .name = "ECDHE-ECDSA-AES128-SHA",
     .id = 0x0300C009,
     .algorithms = SSL_KX_ECDHE | SSL_AUTH_ECDSA | SSL_ENC_AES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_HIGH,
     .strength_bits = 128,
     .alg_bits = 128},
    {.valid = 1,
     .name = "ECDHE-ECDSA-AES256-SHA",
     .id = 0x0300C00A,
     .algorithms = SSL_KX_ECDHE | SSL_AUTH_ECDSA | SSL_ENC_AES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_HIGH,
     .strength_bits = 256,
     .alg_bits = 256},
    {.valid = 1,
     .name = "ECDH-RSA-NULL-SHA",
     .id = 0x0300C00B,
     .algorithms = SSL_KX_ECDH | SSL_AUTH_RSA | SSL_ENC_NULL | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT,
     .strength_bits = 0,
     .alg_bits = 0},
    {.valid = 1,
     .name = "ECDH-RSA-RC4-SHA",
     .id = 0x0300C00C,
     .algorithms = SSL_KX_ECDH | SSL_AUTH_RSA | SSL_ENC_RC4 | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT,
     .strength_bits = 128,
     .alg_bits = 128},
    {.valid = 1,
     .name = "ECDH-RSA-DES-CBC3-SHA",
     .id = 0x0300C00D,
     .algorithms = SSL_KX_ECDH | SSL_AUTH_RSA | SSL_ENC_3DES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_HIGH,
     .strength_bits = 168,
     .alg_bits = 168},
    {.valid = 1,
     .name = "ECDH-RSA-AES128-SHA",
     .id = 0x0300C00E,
     .algorithms = SSL_KX_ECDH | SSL_AUTH_RSA | SSL_ENC_AES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_HIGH,
     .strength_bits = 128,
     .alg_bits = 128},
    {.valid = 1,
     .name = "ECDH-RSA-AES256-SHA",
     .id = 0x0300C00F,
     .algorithms = SSL_KX_ECDH | SSL_AUTH_RSA | SSL_ENC_AES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_HIGH,
     .strength_bits = 256,
     .alg_bits = 256},
    {.valid = 1,
     .name = "ECDHE-RSA-NULL-SHA",
     .id = 0x0300C010,
     .algorithms = SSL_KX_ECDHE | SSL_AUTH_RSA | SSL_ENC_NULL | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT,
     .strength_bits = 0,
     .alg_bits = 0},
    {.valid = 1,
     .name = "ECDHE-RSA-RC4-SHA",
     .id = 0x0300C011,
     .algorithms = SSL_KX_ECDHE | SSL_AUTH_RSA | SSL_ENC_RC4 | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT,
     .strength_bits = 128,
     .alg_bits = 128},
    {.valid = 1,
     .name = "ECDHE-RSA-DES-CBC3-SHA",
     .id = 0x0300C012,
     .algorithms = SSL_KX_ECDHE | SSL_AUTH_RSA | SSL_ENC_3DES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_HIGH,
     .strength_bits = 168,
     .alg_bits = 168},
    {.valid = 1,
     .name = "ECDHE-RSA-AES128-SHA",
     .id = 0x0300C013,
     .algorithms = SSL_KX_ECDHE | SSL_AUTH_RSA | SSL_ENC_AES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_HIGH,
     .strength_bits = 128,
     .alg_bits = 128},
    {.valid = 1,
     .name = "ECDHE-RSA-AES256-SHA",
     .id = 0x0300C014,
     .algorithms = SSL_KX_ECDHE | SSL_AUTH_RSA | SSL_ENC_AES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_HIGH,
     .strength_bits = 256,
     .alg_bits = 256},
    {.valid = 1,
     .name = "AECDH-NULL-SHA",
     .id = 0x0300C015,
     .algorithms = SSL_KX_ECDHE | SSL_AUTH_NULL | SSL_ENC_NULL | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT,
     .strength_bits = 0,
     .alg_bits = 0},
    {.valid = 1,
     .name = "AECDH-RC4-SHA",
     .id = 0x0300C016,
     .algorithms = SSL_KX_ECDHE | SSL_AUTH_NULL | SSL_ENC_RC4 | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT,
     .strength_bits = 128,
     .alg_bits = 128},
    {.valid = 1,
     .name = "AECDH-DES-CBC3-SHA",
     .id = 0x0300C017,
     .algorithms = SSL_KX_ECDHE | SSL_AUTH_NULL | SSL_ENC_3DES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_HIGH,
     .strength_bits = 168,
     .alg_bits = 168},
    {.valid = 1,
     .name = "AECDH-AES128-SHA",
     .id = 0x0300C018,
     .algorithms = SSL_KX_ECDHE | SSL_AUTH_NULL | SSL_ENC_AES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_HIGH,
     .strength_bits = 128,
     .alg_bits = 128},
    {.valid = 1,
     .name = "AECDH-AES256-SHA",
     .id = 0x0300C019,
     .algorithms = SSL_KX_ECDHE | SSL_AUTH_NULL | SSL_ENC_AES | SSL_MAC_SHA1 | SSL_PROTO_SSL3,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_HIGH,
     .strength_bits = 256,
     .alg_bits = 256},
};

inline constexpr SSL_CIPHER kSsl2Suites[] = {
    {.valid = 1,
     .name = "RC4-MD5",
     .id = 0x02010080,
     .algorithms = SSL_KX_RSA | SSL_AUTH_RSA | SSL_ENC_RC4 | SSL_MAC_MD5 | SSL_PROTO_SSL2,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_MEDIUM,
     .strength_bits = 128,
     .alg_bits = 128},
    {.valid = 1,
     .name = "EXP-RC4-MD5",
     .id = 0x02020080,
     .algorithms = SSL_KX_RSA | SSL_AUTH_RSA | SSL_ENC_RC4 | SSL_MAC_MD5 | SSL_PROTO_SSL2,
     .strength_flags = SSL_EXPORT | SSL_CLASS_EXPORT40,
     .extra_flags = SSL2_EXTRA_SECRET_5,
     .strength_bits = 40,
     .alg_bits = 128},
    {.valid = 1,
     .name = "RC2-CBC-MD5",
     .id = 0x02030080,
     .algorithms = SSL_KX_RSA | SSL_AUTH_RSA | SSL_ENC_RC2 | SSL_MAC_MD5 | SSL_PROTO_SSL2,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_MEDIUM,
     .strength_bits = 128,
     .alg_bits = 128},
    {.valid = 1,
     .name = "EXP-RC2-CBC-MD5",
     .id = 0x02040080,
     .algorithms = SSL_KX_RSA | SSL_AUTH_RSA | SSL_ENC_RC2 | SSL_MAC_MD5 | SSL_PROTO_SSL2,
     .strength_flags = SSL_EXPORT | SSL_CLASS_EXPORT40,
     .extra_flags = SSL2_EXTRA_SECRET_5,
     .strength_bits = 40,
     .alg_bits = 128},
    {.valid = 1,
     .name = "DES-CBC-MD5",
     .id = 0x02060040,
     .algorithms = SSL_KX_RSA | SSL_AUTH_RSA | SSL_ENC_DES | SSL_MAC_MD5 | SSL_PROTO_SSL2,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_LOW,
     .strength_bits = 56,
     .alg_bits = 56},
    {.valid = 1,
     .name = "DES-CBC3-MD5",
     .id = 0x020700C0,
     .algorithms = SSL_KX_RSA | SSL_AUTH_RSA | SSL_ENC_3DES | SSL_MAC_MD5 | SSL_PROTO_SSL2,
     .strength_flags = SSL_NOT_EXPORT | SSL_CLASS_HIGH,
     .strength_bits = 168,
     .alg_bits = 168},
};

inline constexpr int kSsl3SuiteCount = static_cast<int>(sizeof(kSsl3Suites) / sizeof(kSsl3Suites[0]));
inline constexpr int kSsl2SuiteCount = static_cast<int>(sizeof(kSsl2Suites) / sizeof(kSsl2Suites[0]));
static_assert(kSsl3SuiteCount == 65);
static_assert(kSsl2SuiteCount == 6);

namespace kv::ssl_suites {
constexpr bool ascending_ids(const SSL_CIPHER* table, int count) {
  for (int i = 1; i < count; ++i) {
    if (table[i - 1].id >= table[i].id) return false;
  }
  return true;
}
}  // namespace kv::ssl_suites
static_assert(kv::ssl_suites::ascending_ids(kSsl3Suites, kSsl3SuiteCount),
              "binary search needs ascending ids");
static_assert(kv::ssl_suites::ascending_ids(kSsl2Suites, kSsl2SuiteCount),
              "binary search needs ascending ids");

// ---------------------------------------------------------------------------------------
// What a suite's records need, from the table alone (the descriptors the registry finds
// agree with these; a test checks it).

// The key and IV lengths in bytes of a suite's cipher: the full key (export suites too),
// and the block size of a CBC cipher as IV (none for RC4 and the null cipher).
struct SSL_SUITE_CIPHER_SHAPE {
  int key_length;
  int iv_length;
};
constexpr SSL_SUITE_CIPHER_SHAPE ssl_suite_cipher_shape(const SSL_CIPHER& suite) {
  switch (suite.algorithms & SSL_ENC_MASK) {
    case SSL_ENC_DES:
      return {.key_length = 8, .iv_length = 8};
    case SSL_ENC_3DES:
      return {.key_length = 24, .iv_length = 8};
    case SSL_ENC_RC4:
      return {.key_length = 16, .iv_length = 0};
    case SSL_ENC_RC2:
      return {.key_length = 16, .iv_length = 8};
    case SSL_ENC_AES:
    case SSL_ENC_CAMELLIA:
      return {.key_length = suite.alg_bits / 8, .iv_length = 16};
    case SSL_ENC_SEED:
      return {.key_length = 16, .iv_length = 16};
    default:
      return {.key_length = 0, .iv_length = 0};
  }
}
constexpr int ssl_suite_key_length(const SSL_CIPHER& suite) {
  return ssl_suite_cipher_shape(suite).key_length;
}
constexpr int ssl_suite_iv_length(const SSL_CIPHER& suite) { return ssl_suite_cipher_shape(suite).iv_length; }
// The MAC digest's size in bytes.
constexpr int ssl_suite_mac_length(const SSL_CIPHER& suite) {
  switch (suite.algorithms & SSL_MAC_MASK) {
    case SSL_MAC_MD5:
      return 16;
    case SSL_MAC_SHA1:
      return 20;
    default:
      return 0;
  }
}
constexpr bool ssl_suite_is_export(const SSL_CIPHER& suite) {
  return (suite.strength_flags & SSL_EXPORT) != 0;
}
// SSL 3.0 and TLS 1.0: the secret bytes of an export suite's key in the key block (5 for
// the 40-bit suites, else 8 for DES, else 7), never more than the full key length; the
// whole key for other suites.
constexpr int ssl3_suite_secret_key_length(const SSL_CIPHER& suite) {
  const int full = ssl_suite_key_length(suite);
  if (!ssl_suite_is_export(suite)) return full;
  int secret = 7;
  if ((suite.strength_flags & SSL_CLASS_EXPORT40) != 0) {
    secret = 5;
  } else if ((suite.algorithms & SSL_ENC_MASK) == SSL_ENC_DES) {
    secret = 8;
  }
  return secret < full ? secret : full;
}
// SSL 2.0: the bytes of a master key of key_length bytes that go to the server encrypted.
constexpr int ssl2_suite_secret_key_length(const SSL_CIPHER& suite, int key_length) {
  if ((suite.extra_flags & SSL2_EXTRA_SECRET_8) != 0) return 8;
  if ((suite.extra_flags & SSL2_EXTRA_SECRET_5) != 0 || ssl_suite_is_export(suite)) return 5;
  return key_length;
}

// ---------------------------------------------------------------------------------------
// Per-method suite entries (the cipher entries of the method tables). Index i counts from
// the end of the table: get_cipher(0) is the last entry. The version-flexible method sees
// the SSL 3.0 table first, then the SSL 2.0 table. get_cipher_by_code finds only valid
// suites; put_cipher_code returns the code length (0 for a suite of another protocol) and
// writes nothing when out is null.

int ssl3_num_ciphers();
const SSL_CIPHER* ssl3_get_cipher(unsigned int i);
const SSL_CIPHER* ssl3_get_cipher_by_code(const unsigned char* code);  // 2 bytes
int ssl3_put_cipher_code(const SSL_CIPHER* suite, unsigned char* out);

int ssl2_num_ciphers();
const SSL_CIPHER* ssl2_get_cipher(unsigned int i);
const SSL_CIPHER* ssl2_get_cipher_by_code(const unsigned char* code);  // 3 bytes
int ssl2_put_cipher_code(const SSL_CIPHER* suite, unsigned char* out);

int ssl23_num_ciphers();
const SSL_CIPHER* ssl23_get_cipher(unsigned int i);
// 3 bytes: the SSL 3.0 table by the last two when the first is 0, then the SSL 2.0 table.
const SSL_CIPHER* ssl23_get_cipher_by_code(const unsigned char* code);
int ssl23_put_cipher_code(const SSL_CIPHER* suite, unsigned char* out);

// The suite with this name in either table ("(NONE)" for none), for printing.
const char* SSL_CIPHER_get_name(const SSL_CIPHER* suite);

// ---------------------------------------------------------------------------------------
// Suite lists

// The lists of contexts and connections hold pointers into the constant tables.
using SSL_CIPHER_STACK = Stack<const SSL_CIPHER>;

using SSL_NUM_CIPHERS_FN = int (*)();
using SSL_GET_CIPHER_FN = const SSL_CIPHER* (*)(unsigned int i);

inline constexpr const char* kSslDefaultCipherRules = "AES:ALL:!aNULL:!eNULL:+RC4:@STRENGTH";

// Builds the preference-ordered list of a method's suites from a rule string ("DEFAULT" at
// its start stands for the default rules). On success *list and *list_by_id are replaced
// (the old stacks freed) by the new list and a copy sorted by id, and the new list is
// returned; on failure (an error on the queue) both stay and null is returned. A list that
// selects nothing is a success with an empty list.
[[nodiscard]] SSL_CIPHER_STACK* ssl_create_cipher_list(SSL_NUM_CIPHERS_FN num_ciphers,
                                                       SSL_GET_CIPHER_FN get_cipher, SSL_CIPHER_STACK** list,
                                                       SSL_CIPHER_STACK** list_by_id, const char* rules);
// As ssl_create_cipher_list, but a rule string that selects nothing fails with "no cipher
// match" and leaves both lists as they were. 1 or 0: the body of SSL_CTX_set_cipher_rules.
[[nodiscard]] int ssl_set_cipher_rules(SSL_NUM_CIPHERS_FN num_ciphers, SSL_GET_CIPHER_FN get_cipher,
                                       SSL_CIPHER_STACK** list, SSL_CIPHER_STACK** list_by_id,
                                       const char* rules);
// Frees a list made by ssl_create_cipher_list (the suites are constant). Null is accepted.
void ssl_cipher_list_free(SSL_CIPHER_STACK* list);

// ---------------------------------------------------------------------------------------
// Algorithms behind the suites

// A compression method. The library has none, so the list below is always empty.
struct SSL_COMP {
  int id;
  const char* name;
  const void* method;
};
using SSL_COMP_STACK = Stack<SSL_COMP>;

// Fills the algorithm slots from the name registry: run by the library's initialisation,
// after the ciphers and digests are registered and before any context exists. It also
// makes the compression list. 1, or 0 when the compression list cannot be made.
[[nodiscard]] int ssl_load_suite_algorithms();
// The suites whose algorithms are missing: the bits of absent ciphers, digests and key
// exchanges, one mask for 128-bit (and smaller) ciphers and one for 256-bit ones.
void ssl_suite_disabled_masks(std::uint32_t* mask128, std::uint32_t* mask256);
// The library-wide compression list, made once under the ssl lock; never freed. Null only
// when it cannot be allocated.
SSL_COMP_STACK* ssl_compression_methods();
// The entry with this id; null for id 0, a null or empty list, or an id not in it.
const SSL_COMP* ssl_find_compression(SSL_COMP_STACK* list, int id);

// The cipher and MAC digest that protect a suite's records, and the compression method
// compression_id names (when compression is not null). A null-cipher suite gets a cipher
// descriptor that copies its input. 1 only when both the cipher and the digest were found.
[[nodiscard]] int ssl_cipher_get_algorithms(const SSL_CIPHER* suite, int compression_id,
                                            const EVP_CIPHER** cipher, const EVP_MD** digest,
                                            const SSL_COMP** compression);
