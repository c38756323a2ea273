// Shared pieces of the chain-verification tests: the fixtures of tests/data/verify, owners
// for stores, contexts and revocation lists, and one verification run.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/evp/digest.h"
#include "crypto/stack/stack.h"
#include "crypto/x509/store.h"
#include "crypto/x509v3/x509v3.h"
#include "x509_support.h"

namespace verify_testing {

using x509_testing::Bytes;
using x509_testing::Cert;

inline std::string verify_path(const std::string& name) {
  const char* root = std::getenv("KESTRAV_TEST_DATA");
  return std::string(root != nullptr ? root : "tests/data") + "/verify/" + name;
}

// A file that cannot be opened gives empty bytes, not an error, so a wrong name shows only later,
// when decoding finds nothing to read.
inline Bytes read_verify_fixture(const std::string& name) {
  std::ifstream in(verify_path(name), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Takes the name without its extension, unlike x509_testing::load_cert, which wants the whole file
// name.
inline Cert load(const std::string& name) {
  return x509_testing::decode_cert(read_verify_fixture(name + ".der"));
}

struct CrlDeleter {
  void operator()(X509_CRL* c) const { X509_CRL_free(c); }
};
using Crl = std::unique_ptr<X509_CRL, CrlDeleter>;

inline Crl load_crl(const std::string& name) {
  Bytes der = read_verify_fixture(name + ".der");
  const unsigned char* p = der.data();
  return Crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
}

struct StoreDeleter {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using Store = std::unique_ptr<X509_STORE, StoreDeleter>;

struct ContextDeleter {
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
using Context = std::unique_ptr<X509_STORE_CTX, ContextDeleter>;

// An empty piece between two separators is kept, but one after a trailing separator is not:
// "a,,b," split at ',' gives "a", "" and "b". Empty text gives an empty vector.
inline std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string piece; std::getline(in, piece, separator);) out.push_back(piece);
  return out;
}

// A store holding the named certificates and revocation lists (names with "crl" in them).
inline Store store_of(const std::vector<std::string>& anchors) {
  Store store(X509_STORE_new());
  for (const std::string& name : anchors) {
    if (name.find("crl") != std::string::npos) {
      Crl crl = load_crl(name);
      if (!crl || X509_STORE_add_crl(store.get(), crl.get()) == 0) return Store();
    } else {
      Cert x = load(name);
      if (!x || X509_STORE_add_cert(store.get(), x.get()) == 0) return Store();
    }
  }
  return store;
}

// The untrusted certificates of a chain (all but the leaf), each owned by the holder.
struct Untrusted {
  std::vector<Cert> owned;
  PTR_STACK* stack = PTR_STACK_new_null();
  // The destructor's body runs before the members are destroyed, so the stack goes while its
  // certificates still exist.
  ~Untrusted() { PTR_STACK_free(stack); }
  void add(Cert x) {
    // Pushed first: if that fails, x still owns the certificate and frees it on return. Moving x
    // into owned leaves the certificate at its address, so the stack's pointer stays good.
    if (PTR_STACK_push(stack, x.get()) == 0) return;
    owned.push_back(std::move(x));
  }
};

// All four fields are -9 when the context could not be set up and -8 when it refused the purpose;
// otherwise they come from the finished verification.
struct Outcome {
  int result;
  int error;
  int depth;
  int chain_length;
};

// A field left at its default leaves the context as it was initialised. Depth cannot use 0 for
// that, since 0 is itself a possible limit.
struct Options {
  long long time = 0;
  int purpose = 0;
  unsigned long flags = 0;
  int depth = -2;  // -2 keeps the default
  X509_VERIFY_CB callback = nullptr;
};

inline Outcome verify(X509_STORE* store, X509* leaf, PTR_STACK* untrusted, const Options& options) {
  Context context(X509_STORE_CTX_new());
  if (!context || X509_STORE_CTX_init(context.get(), store, leaf, untrusted) == 0) return {-9, -9, -9, -9};
  if (options.time != 0) X509_STORE_CTX_set_time(context.get(), 0, options.time);
  // A -1 from purpose_id is not 0, so it reaches the context rather than being taken for no
  // purpose.
  if (options.purpose != 0 && X509_STORE_CTX_set_purpose(context.get(), options.purpose) == 0)
    return {-8, -8, -8, -8};
  if (options.flags != 0) X509_STORE_CTX_set_flags(context.get(), options.flags);
  if (options.depth != -2) X509_VERIFY_SETTINGS_set_depth(context->params, options.depth);
  if (options.callback != nullptr) X509_STORE_CTX_set_verify_cb(context.get(), options.callback);
  const int result = X509_verify_cert(context.get());
  return {result, X509_STORE_CTX_get_error(context.get()), X509_STORE_CTX_get_error_depth(context.get()),
          PTR_STACK_count(X509_STORE_CTX_get_chain(context.get()))};
}

// Finding by name gives a position in the table, not an id, so the id is read from the entry
// there. "-" gives 0, which Options takes as no purpose; an unknown name gives -1.
inline int purpose_id(const std::string& short_name) {
  if (short_name == "-") return 0;
  const int index = X509_PURPOSE_find_by_short_name(short_name.c_str());
  return index < 0 ? -1 : X509_PURPOSE_at(index)->purpose;
}

}  // namespace verify_testing
