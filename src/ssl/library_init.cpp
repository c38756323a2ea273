// Library set-up: the ciphers and digests the protocol uses, in the name registry, and the
// error texts of every library.
#include "crypto/err/err.h"
#include "crypto/evp/cipher.h"
#include "crypto/evp/digest.h"
#include "crypto/objects/names.h"
#include "ssl/ssl_local.h"

namespace {

[[nodiscard]] bool register_alias(const char* alias, const char* name) {
  return OBJ_NAME_register(alias, OBJ_NAME_KIND_DIGEST | OBJ_NAME_ALIAS_BIT, name) != 0;
}

[[nodiscard]] bool register_algorithms() {
  const EVP_CIPHER* const ciphers[] = {EVP_des_cbc(),     EVP_des_ede3_cbc(), EVP_rc4(),        EVP_rc2_cbc(),
                                       EVP_aes_128_cbc(), EVP_aes_192_cbc(),  EVP_aes_256_cbc()};
  bool ok = true;
  for (const EVP_CIPHER* cipher : ciphers) ok = EVP_register_cipher(cipher) != 0 && ok;
  ok = EVP_register_digest(EVP_md2()) != 0 && ok;
  ok = EVP_register_digest(EVP_md5()) != 0 && ok;
  ok = register_alias("ssl2-md5", "MD5") && ok;
  ok = register_alias("ssl3-md5", "MD5") && ok;
  ok = EVP_register_digest(EVP_sha1()) != 0 && ok;
  ok = register_alias("ssl3-sha1", "SHA1") && ok;
  ok = register_alias("RSA-SHA1-2", "RSA-SHA1") && ok;
  ok = EVP_register_digest(EVP_dss1()) != 0 && ok;
  ok = register_alias("DSA-SHA1-old", "DSA-SHA1") && ok;
  ok = register_alias("DSS1", "DSA-SHA1") && ok;
  ok = register_alias("dss1", "DSA-SHA1") && ok;
  ok = EVP_register_digest(EVP_ecdsa()) != 0 && ok;
  // SHA-2 and its RSA signature names: nearly every server certificate and most roots of
  // today are signed with SHA-256 or a longer SHA-2, and a chain whose digest the registry
  // cannot name fails verification.
  const EVP_MD* const sha2[] = {EVP_sha224(), EVP_sha256(), EVP_sha384(), EVP_sha512()};
  for (const EVP_MD* digest : sha2) ok = EVP_register_digest(digest) != 0 && ok;
  return ok;
}

}  // namespace

extern "C" KESTRAV_API int SSL_library_init(void) {
  // A registry short of memory leaves the affected names missing: contexts then fail to
  // find their digests and say so, which is where a host can see it.
  static_cast<void>(register_algorithms());
  static_cast<void>(ssl_load_suite_algorithms());
  return 1;
}

extern "C" KESTRAV_API void SSL_load_error_strings(void) {
  ERR_register_all_strings();
  ERR_register_library_strings(ERR_LIB_SSL);
}
