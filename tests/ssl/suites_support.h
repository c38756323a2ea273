// What the suite tests share: the algorithms the library's initialisation registers, the
// methods' suite entries by name, and a list as suite names.
#pragma once

#include <kestrav/evp.h>

#include <string>

#include "crypto/evp/cipher.h"
#include "crypto/evp/digest.h"
#include "ssl/suites.h"

namespace suites_testing {

// Registers what the library's initialisation registers for the suites and fills the
// algorithm slots; true when everything took.
inline bool load_suite_algorithms() {
  const EVP_CIPHER* ciphers[] = {EVP_des_cbc(),     EVP_des_ede3_cbc(), EVP_rc4(),        EVP_rc2_cbc(),
                                 EVP_aes_128_cbc(), EVP_aes_192_cbc(),  EVP_aes_256_cbc()};
  for (const EVP_CIPHER* cipher : ciphers) {
    if (EVP_register_cipher(cipher) != 1) return false;
  }
  if (EVP_register_digest(EVP_md5()) != 1 || EVP_register_digest(EVP_sha1()) != 1) return false;
  return ssl_load_suite_algorithms() == 1;
}

struct Method {
  const char* name;
  SSL_NUM_CIPHERS_FN num_ciphers;
  SSL_GET_CIPHER_FN get_cipher;
};
inline constexpr Method kMethods[] = {
    {"ssl2", ssl2_num_ciphers, ssl2_get_cipher},
    {"ssl3", ssl3_num_ciphers, ssl3_get_cipher},
    {"tls1", ssl3_num_ciphers, ssl3_get_cipher},  // TLS 1.0 shares the SSL 3.0 suites
    {"ssl23", ssl23_num_ciphers, ssl23_get_cipher},
};
inline const Method* method_named(const std::string& name) {
  for (const Method& method : kMethods) {
    if (name == method.name) return &method;
  }
  return nullptr;
}

// The suites' names in list order, an SSL 2.0 suite followed by "(SSLv2)"; "(empty)" for
// an empty list.
inline std::string names_of(const SSL_CIPHER_STACK* list) {
  std::string text;
  for (int i = 0; list != nullptr && i < list->count(); ++i) {
    const SSL_CIPHER* suite = list->value(i);
    if (!text.empty()) text += ' ';
    text += suite->name;
    if ((suite->algorithms & SSL_PROTO_MASK) == SSL_PROTO_SSL2) text += "(SSLv2)";
  }
  return text.empty() ? "(empty)" : text;
}

}  // namespace suites_testing
