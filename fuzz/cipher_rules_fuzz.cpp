// Runs arbitrary text as a rule string on every method's suites. A build that succeeds
// must give each suite of the method at most once, only valid ones, and a by-id copy of the
// same suites in ascending id order; one that fails must leave exactly one error and the
// caller's list as it was. Inputs beyond the size cap are skipped.
#include <kestrav/evp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/evp/cipher.h"
#include "crypto/evp/digest.h"
#include "ssl/suites.h"

namespace {

// The cap also keeps the size plus one within int for the cast at the allocation: at most 4097.
constexpr std::size_t kMaxInput = 4096;

[[noreturn]] void finding(const char* what) {
  CRYPTO_show_fatal("cipher_rules_fuzz: %s", what);
  std::abort();
}

bool load() {
  const EVP_CIPHER* ciphers[] = {EVP_des_cbc(),     EVP_des_ede3_cbc(), EVP_rc4(),        EVP_rc2_cbc(),
                                 EVP_aes_128_cbc(), EVP_aes_192_cbc(),  EVP_aes_256_cbc()};
  for (const EVP_CIPHER* cipher : ciphers) {
    if (EVP_register_cipher(cipher) != 1) return false;
  }
  return EVP_register_digest(EVP_md5()) == 1 && EVP_register_digest(EVP_sha1()) == 1 &&
         ssl_load_suite_algorithms() == 1;
}

struct Method {
  SSL_NUM_CIPHERS_FN num_ciphers;
  SSL_GET_CIPHER_FN get_cipher;
};
constexpr Method kMethods[] = {
    {ssl2_num_ciphers, ssl2_get_cipher},
    {ssl3_num_ciphers, ssl3_get_cipher},
    {ssl23_num_ciphers, ssl23_get_cipher},
};

// Equal counts, strictly rising ids and membership of each by-id entry in the list together prove
// that the by-id copy holds exactly the list's suites, so no reverse search is needed.
void check_list(const Method& method, const SSL_CIPHER_STACK* list, const SSL_CIPHER_STACK* by_id) {
  if (list == nullptr || by_id == nullptr || list->count() != by_id->count())
    finding("lists of different sizes");
  const int offered = method.num_ciphers();
  if (list->count() > offered) finding("more suites than the method has");
  // Indexed by a suite's position in the method, not in the list, so a second entry for the same
  // suite meets its own mark.
  bool seen[128] = {};
  for (int i = 0; i < list->count(); ++i) {
    const SSL_CIPHER* suite = list->value(i);
    int index = -1;
    for (int j = 0; j < offered; ++j) {
      // Suites match by address: an equal copy of a method's suite would count as foreign.
      if (method.get_cipher(static_cast<unsigned int>(j)) == suite) index = j;
    }
    if (index < 0) finding("a suite the method does not have");
    if (suite->valid == 0) finding("an entry that is not valid");
    if (seen[index]) finding("a suite listed twice");
    seen[index] = true;
  }
  for (int i = 0; i < by_id->count(); ++i) {
    // Equal ids fail too. For a list of A and B, a by-id copy of A and A would pass the count and
    // membership checks and is caught only here.
    if (i > 0 && by_id->value(i - 1)->id >= by_id->value(i)->id) finding("the by-id copy out of order");
    bool found = false;
    for (int j = 0; j < list->count() && !found; ++j) found = list->value(j) == by_id->value(i);
    if (!found) finding("the by-id copy holds another suite");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Registration runs once, on the first input, and its result is kept for later ones.
  static const bool loaded = load();
  if (!loaded) finding("the algorithms did not load");
  if (size > kMaxInput) return 0;
  char* rules = static_cast<char*>(KV_ALLOC(static_cast<int>(size) + 1));
  if (rules == nullptr) return 0;
  std::memcpy(rules, data, size);
  // The build is given no length, so this terminator marks the end of the rules; a zero octet
  // inside the input ends them sooner.
  rules[size] = '\0';
  for (const Method& method : kMethods) {
    SSL_CIPHER_STACK* list = nullptr;
    SSL_CIPHER_STACK* by_id = nullptr;
    // A known list goes in first, so that a failing build has something to leave untouched.
    if (ssl_create_cipher_list(method.num_ciphers, method.get_cipher, &list, &by_id, "RC4") == nullptr) {
      finding("the base list failed");
    }
    SSL_CIPHER_STACK* const old_list = list;
    const int old_count = list->count();
    // Emptied so that the errors counted below come from the arbitrary rules alone.
    ERR_clear_queue();
    if (ssl_create_cipher_list(method.num_ciphers, method.get_cipher, &list, &by_id, rules) != nullptr) {
      if (ERR_peek_oldest_error() != 0) finding("an error left by a build that succeeded");
      check_list(method, list, by_id);
    } else {
      // Each call takes one error off the queue: the first must give one, the second none.
      const unsigned long first = ERR_get_error();
      if (first == 0 || ERR_get_error() != 0) finding("a failed build without exactly one error");
      // The address is compared first, so the count is read only from the base list itself.
      if (list != old_list || list->count() != old_count) finding("a failed build changed the list");
    }
    ssl_cipher_list_free(list);
    ssl_cipher_list_free(by_id);
  }
  CRYPTO_free(rules);
  return 0;
}
