// Shared pieces of the certificate tests: fixtures from tests/data/x509, owners for
// certificates and names, and the RFC 4514 text certtool prints for a name.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "../asn1/support.h"
#include "crypto/objects/objects.h"
#include "crypto/x509/x509.h"
#include "crypto/x509v3/x509v3.h"

namespace x509_testing {

using asn1_testing::Bytes;

inline std::string data_path(const std::string& name) {
  const char* root = std::getenv("KESTRAV_TEST_DATA");
  return std::string(root != nullptr ? root : "tests/data") + "/x509/" + name;
}

inline Bytes read_fixture(const std::string& name) {
  std::ifstream in(data_path(name), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct CertDeleter {
  void operator()(X509* x) const { X509_free(x); }
};
using Cert = std::unique_ptr<X509, CertDeleter>;

inline Cert decode_cert(const Bytes& der) {
  asn1_testing::ExactCopy copy(der);
  const unsigned char* p = copy.data();
  return Cert(d2i_X509(nullptr, &p, copy.size()));
}

inline Cert load_cert(const std::string& name) { return decode_cert(read_fixture(name)); }

inline Bytes encode_cert(X509* x) {
  return asn1_testing::encode(reinterpret_cast<ASN1_VALUE*>(x), &X509_ITEM);
}

// The name as certtool shows it: the entries from the last to the first, "," between
// them, RFC 4514's special characters escaped.
inline std::string rfc4514(const X509_NAME* name) {
  std::string out;
  for (int i = X509_NAME_entry_count(name) - 1; i >= 0; --i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    if (!out.empty()) out += ",";
    out += OBJ_nid2sn(OBJ_obj2nid(entry->object));
    out += "=";
    for (char c : asn1_testing::text_of(entry->value)) {
      if (c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' || c == ';') out += '\\';
      out += c;
    }
  }
  return out;
}

inline std::string oneline(const X509_NAME* name) {
  char* text = X509_NAME_oneline(name, nullptr, 0);
  std::string out = text != nullptr ? text : "(null)";
  CRYPTO_free(text);
  return out;
}

// A copy of the certificate (its extension cache not yet filled) with the extension of
// that NID replaced by the given DER value, or added when it has none; value empty
// removes it.
inline Cert with_extension(X509* x, int nid, bool critical, const Bytes& value, bool add_another = false) {
  Cert copy(X509_dup(x));
  if (!copy) return copy;
  int at = add_another ? -1 : X509_get_ext_by_NID(copy.get(), nid, -1);
  if (at >= 0) X509_EXTENSION_free(X509_delete_ext(copy.get(), at));
  if (value.empty()) return copy;
  asn1_testing::StringPtr octets(ASN1_STRING_type_new(ASN1_TAG_OCTET_STRING));
  if (!ASN1_STRING_set(octets.get(), value.data(), static_cast<int>(value.size()))) return Cert();
  X509_EXTENSION* extension = X509_EXTENSION_create_by_NID(nullptr, nid, critical ? 1 : 0, octets.get());
  if (extension == nullptr || X509_add_ext(copy.get(), extension, at) == 0) copy.reset();
  X509_EXTENSION_free(extension);
  return copy;
}

}  // namespace x509_testing
