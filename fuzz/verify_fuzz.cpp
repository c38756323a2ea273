// Chain verification over fuzzed certificates against a fixed store (the root and
// intermediate of the verification fixtures, and the intermediate's revocation list). The
// input is read as DER certificates one after another: the first is the leaf, the rest the
// untrusted list. Each chain is verified with the default callback and again with one that
// accepts every problem, with revocation checks on the whole chain and the policy check
// requiring an explicit policy. A refusal must always leave a non-zero code, an acceptance
// by the default callback a zero one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/evp/digest.h"
#include "crypto/stack/stack.h"
#include "crypto/x509/store.h"
#include "crypto/x509v3/x509v3.h"

namespace {

constexpr std::size_t kMaxInput = 16384;
constexpr int kMaxCertificates = 8;

X509_STORE* g_store = nullptr;

[[noreturn]] void finding(const char* what) {
  CRYPTO_show_fatal("verify_fuzz: %s", what);
  std::abort();
}

std::vector<unsigned char> fixture(const char* name) {
  std::ifstream in(std::string(KESTRAV_VERIFY_DATA) + "/" + name, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void add_fixture(const char* name, bool crl) {
  std::vector<unsigned char> der = fixture(name);
  const unsigned char* p = der.data();
  if (crl) {
    X509_CRL* list = d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
    if (list == nullptr || X509_STORE_add_crl(g_store, list) == 0) finding("the store's revocation list");
    X509_CRL_free(list);
  } else {
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (x == nullptr || X509_STORE_add_cert(g_store, x) == 0) finding("the store's certificates");
    X509_free(x);
  }
}

int accept_all(int, X509_STORE_CTX*) { return 1; }

void run(X509* leaf, PTR_STACK* untrusted, bool lenient) {
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  if (context == nullptr || X509_STORE_CTX_init(context, g_store, leaf, untrusted) == 0) finding("set-up");
  X509_STORE_CTX_set_time(context, 0, 1893456000);
  if (X509_STORE_CTX_set_purpose(context, X509_PURPOSE_SSL_SERVER) == 0) finding("purpose");
  if (lenient) {
    X509_STORE_CTX_set_verify_cb(context, accept_all);
    X509_STORE_CTX_set_flags(context, VF_CRL_CHECK | VF_CRL_CHECK_ALL | VF_REPORT_ISSUER_CHECKS |
                                          VF_POLICY_CHECK | VF_EXPLICIT_POLICY);
  }
  const int result = X509_verify_cert(context);
  const int error = X509_STORE_CTX_get_error(context);
  if (result != 1 && error == VERIFY_OK) finding("a refusal with the code left at 0");
  if (!lenient && result == 1 && error != VERIFY_OK) finding("an acceptance with a problem left in the code");
  const int length = PTR_STACK_count(X509_STORE_CTX_get_chain(context));
  if (length < 1 || length > 11) finding("a chain longer than the depth allows");
  X509_STORE_CTX_free(context);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (EVP_add_signature_digests() == 0) finding("the signature digests could not be registered");
  g_store = X509_STORE_new();
  if (g_store == nullptr) finding("no store");
  add_fixture("root.der", false);
  add_fixture("inter.der", false);
  add_fixture("inter_crl.der", true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const unsigned char* p = data;
  const unsigned char* end = data + size;
  std::vector<X509*> certificates;
  while (p < end && static_cast<int>(certificates.size()) < kMaxCertificates) {
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(end - p));
    if (x == nullptr) break;
    certificates.push_back(x);
  }
  if (!certificates.empty()) {
    PTR_STACK* untrusted = PTR_STACK_new_null();
    if (untrusted == nullptr) finding("no list");
    for (std::size_t i = 1; i < certificates.size(); ++i) {
      if (PTR_STACK_push(untrusted, certificates[i]) == 0) finding("no list");
    }
    run(certificates[0], untrusted, false);
    run(certificates[0], untrusted, true);
    PTR_STACK_free(untrusted);
  }
  for (X509* x : certificates) X509_free(x);
  ERR_clear_queue();
  return 0;
}
