// The extension cache: what a certificate's extensions say, decoded once, so that every
// later question (is it a CA, did it issue that one, does it fit a purpose) is a few flag
// tests. Filled under lock 3 with a check before and after taking it; the flags are
// published last, so a reader that sees EXT_FLAG_CACHED sees the whole cache.
#include <atomic>

#include "crypto/crypto.h"
#include "crypto/evp/digest.h"
#include "crypto/objects/objects.h"
#include "crypto/stack/stack.h"
#include "crypto/x509/store.h"
#include "crypto/x509v3/policy.h"
#include "crypto/x509v3/x509v3.h"

namespace {

// Decodes a certificate's extensions into its own fields and answers from them whether it may act
// as a CA and whether it can have issued another certificate. Both questions first call
// X509_cache_extensions, which runs fill if the cache is still empty; X509_cache_release empties
// it again. The atomic view here lets the plain int ext_flags pair a release store with acquire
// loads. Fields carry values while flags say which extensions were present, so a key_usage of zero
// alone does not tell an absent extension from an empty one.
std::atomic_ref<int> published_flags(X509* x) { return std::atomic_ref<int>(x->ext_flags); }

// A bit string's first octet, and the second one shifted up by 8 when it asks.
unsigned long first_octets(const ASN1_BIT_STRING* bits, bool two) {
  // An empty bit string has no octet to read and counts as no bits set.
  if (bits->length <= 0) return 0;
  unsigned long value = bits->data[0];
  // The first octet stays in the low eight bits: octets 0x06 0x80 give 0x8006 when two is set and
  // 0x06 when it is not.
  if (two && bits->length > 1) value |= static_cast<unsigned long>(bits->data[1]) << 8;
  return value;
}

unsigned long ext_key_usage_bit(int nid) {
  switch (nid) {
    case NID_serverAuth:
      return XKU_SSL_SERVER;
    case NID_clientAuth:
      return XKU_SSL_CLIENT;
    case NID_emailProtection:
      return XKU_SMIME;
    case NID_codeSigning:
      return XKU_CODE_SIGN;
    case NID_msSGC:
    case NID_nsSGC:
      return XKU_SGC;
    case NID_OCSPSigning:
      return XKU_OCSP_SIGN;
    case NID_timeStamping:
      return XKU_TIMESTAMP;
    case NID_dvcs:
      return XKU_DVCS;
    default:
      // An unlisted purpose adds no bit, but fill still sets EXT_FLAG_EXT_KEY_USAGE. A list of
      // unknown purposes only is thus a restriction that permits none of the known ones, not a
      // missing extension.
      return 0;
  }
}

// A critical extension the cache cannot take at its word: one the library does not
// support, or one it does support that appears twice or does not decode. Counting such an
// extension as absent would let a duplicated critical basicConstraints or keyUsage widen
// what the certificate may do.
bool unhandled_critical(const X509* x) {
  const PTR_STACK* list = x->cert_info->extensions;
  for (int i = 0; i < X509v3_get_ext_count(list); ++i) {
    const X509_EXTENSION* extension = X509v3_get_ext(list, i);
    if (X509_EXTENSION_get_critical(extension) == 0) continue;
    if (X509_extension_is_supported(extension) == 0) return true;
    const int nid = OBJ_obj2nid(extension->object);
    int other = -1;
    // The search starts before the first entry and also finds the extension at i itself, hence the
    // comparison. With a critical keyUsage at 2 and another at 5, it passes over 2 and returns
    // true at 5, whether or not the second one is critical.
    while ((other = X509v3_get_ext_by_NID(list, nid, other)) >= 0) {
      if (other != i) return true;
    }
    // The value is decoded only to learn that it can be, then released at once.
    void* value = X509V3_EXT_d2i(extension);
    if (value == nullptr) return true;
    X509V3_EXT_free_value(nid, value);
  }
  return false;
}

// Does not free what the two key identifier fields held before, so it must run only on an empty
// cache. Flags are collected in a local, so no reader sees a half-built set.
void fill(X509* x) {
  int flags = 0;
  X509_digest(x, EVP_sha1(), x->fingerprint, nullptr);
  // Compares names only; no signature is checked, so this flag does not prove that the certificate
  // signed itself.
  if (X509_NAME_cmp(x->cert_info->subject, x->cert_info->issuer) == 0) flags |= EXT_FLAG_SELF_ISSUED;
  if (x->cert_info->version == nullptr || ASN1_INTEGER_get(x->cert_info->version) == 0) flags |= EXT_FLAG_V1;

  // -1 stands for no stated limit, which must differ from 0, a real limit.
  x->path_length = -1;
  if (auto* bc =
          static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(x, NID_basicConstraints, nullptr, nullptr))) {
    if (bc->ca != 0) flags |= EXT_FLAG_CA;
    if (bc->pathlen != nullptr) {
      // A path length makes sense only for a CA and cannot be negative. Either breach marks the
      // certificate invalid and leaves the tightest limit, 0.
      if (bc->pathlen->type == ASN1_TAG_NEG_INTEGER || bc->ca == 0) {
        flags |= EXT_FLAG_INVALID;
        x->path_length = 0;
      } else {
        x->path_length = ASN1_INTEGER_get(bc->pathlen);
      }
    }
    flags |= EXT_FLAG_BASIC_CONSTRAINTS;
    BASIC_CONSTRAINTS_free(bc);
  }

  x->proxy_path_length = -1;
  if (auto* pci =
          static_cast<PROXY_CERT_INFO_EXTENSION*>(X509_get_ext_d2i(x, NID_proxyCertInfo, nullptr, nullptr))) {
    // Reads the CA flag set from basicConstraints above, so that block has to come first. A proxy
    // certificate may be neither a CA nor carry an alternative name for subject or issuer.
    if ((flags & EXT_FLAG_CA) != 0 || X509_get_ext_by_NID(x, NID_subjectAltName, -1) >= 0 ||
        X509_get_ext_by_NID(x, NID_issuerAltName, -1) >= 0) {
      flags |= EXT_FLAG_INVALID;
    }
    if (pci->pcPathLengthConstraint != nullptr)
      x->proxy_path_length = ASN1_INTEGER_get(pci->pcPathLengthConstraint);
    flags |= EXT_FLAG_PROXY;
    PROXY_CERT_INFO_EXTENSION_free(pci);
  }

  x->key_usage = 0;
  if (auto* usage = static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(x, NID_keyUsage, nullptr, nullptr))) {
    x->key_usage = first_octets(usage, true);
    flags |= EXT_FLAG_KEY_USAGE;
    ASN1_BIT_STRING_free(usage);
  }

  x->ext_key_usage = 0;
  if (auto* purposes = static_cast<PTR_STACK*>(X509_get_ext_d2i(x, NID_extendedKeyUsage, nullptr, nullptr))) {
    flags |= EXT_FLAG_EXT_KEY_USAGE;
    for (int i = 0; i < PTR_STACK_count(purposes); ++i) {
      x->ext_key_usage |=
          ext_key_usage_bit(OBJ_obj2nid(static_cast<const ASN1_OBJECT*>(PTR_STACK_value(purposes, i))));
    }
    X509V3_EXT_free_value(NID_extendedKeyUsage, purposes);
  }

  x->ns_cert_type = 0;
  if (auto* type = static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(x, NID_nsCertType, nullptr, nullptr))) {
    x->ns_cert_type = first_octets(type, false);
    flags |= EXT_FLAG_NS_CERT_TYPE;
    ASN1_BIT_STRING_free(type);
  }

  x->subject_key_id =
      static_cast<ASN1_OCTET_STRING*>(X509_get_ext_d2i(x, NID_subjectKeyIdentifier, nullptr, nullptr));
  x->authority_key_id =
      static_cast<AUTHORITY_KEYID*>(X509_get_ext_d2i(x, NID_authorityKeyIdentifier, nullptr, nullptr));

  if (unhandled_critical(x)) flags |= EXT_FLAG_UNHANDLED_CRITICAL;
  // The release store makes all the field writes above visible to a thread whose acquire load sees
  // EXT_FLAG_CACHED. A field written after it could be read unfinished.
  published_flags(x).store(flags | EXT_FLAG_CACHED, std::memory_order_release);
}

}  // namespace

// With lock false the caller must make sure that no other thread can fill or read the same
// certificate meanwhile.
void X509_cache_extensions(X509* certificate, bool lock) {
  if ((published_flags(certificate).load(std::memory_order_acquire) & EXT_FLAG_CACHED) != 0) return;
  if (!lock) {
    fill(certificate);
    return;
  }
  ScopedLock guard(CRYPTO_LOCK_X509, true, __FILE__, __LINE__);
  // Another thread may have filled the cache while this one waited for the lock. A second fill
  // would overwrite the key identifier pointers and lose the first objects.
  if ((published_flags(certificate).load(std::memory_order_acquire) & EXT_FLAG_CACHED) == 0)
    fill(certificate);
}

// Takes no lock, so no other thread may be using the cache. It also frees the policy cache, which
// fill does not make.
void X509_cache_release(X509* certificate) {
  ASN1_OCTET_STRING_free(certificate->subject_key_id);
  certificate->subject_key_id = nullptr;
  AUTHORITY_KEYID_free(certificate->authority_key_id);
  certificate->authority_key_id = nullptr;
  POLICY_CACHE_free(certificate->policy_cache);
  certificate->policy_cache = nullptr;
  // With the flags at zero the next X509_cache_extensions decodes everything anew.
  published_flags(certificate).store(0, std::memory_order_relaxed);
}

// Returns 0 for not a CA, and otherwise a number naming the evidence, strongest first: 1
// basicConstraints, 3 a self-issued version 1 certificate, 4 keyUsage, 5 the Netscape type. The
// order of the tests decides: a keyUsage without certificate signing gives 0 even if
// basicConstraints says CA.
int X509_check_ca(X509* certificate) {
  X509_cache_extensions(certificate, true);
  const int flags = certificate->ext_flags;
  if ((flags & EXT_FLAG_KEY_USAGE) != 0 && (certificate->key_usage & KU_KEY_CERT_SIGN) == 0) return 0;
  if ((flags & EXT_FLAG_BASIC_CONSTRAINTS) != 0) return (flags & EXT_FLAG_CA) != 0 ? 1 : 0;
  if ((flags & (EXT_FLAG_V1 | EXT_FLAG_SELF_ISSUED)) == (EXT_FLAG_V1 | EXT_FLAG_SELF_ISSUED)) return 3;
  // A keyUsage that gets this far includes certificate signing, since the first test turned away
  // the others.
  if ((flags & EXT_FLAG_KEY_USAGE) != 0) return 4;
  if ((flags & EXT_FLAG_NS_CERT_TYPE) != 0 && (certificate->ns_cert_type & NS_ANY_CA) != 0) return 5;
  return 0;
}

// Returns 0 when issuer fits subject, else the code of the first mismatch. It compares names,
// identifiers and usage but checks no signature. Both arguments may be the same certificate, as in
// verify_self_issued; the second cache call then finds the work done.
int X509_check_issued(X509* issuer, X509* subject) {
  if (X509_NAME_cmp(issuer->cert_info->subject, subject->cert_info->issuer) != 0)
    return VERIFY_SUBJECT_ISSUER_MISMATCH;
  // Under the lock as well: the issuer is typically a trusted certificate that several
  // connections check at once.
  X509_cache_extensions(issuer, true);
  X509_cache_extensions(subject, true);
  if (const AUTHORITY_KEYID* akid = subject->authority_key_id; akid != nullptr) {
    // Key identifiers can contradict each other only when both certificates carry one; a missing
    // one is no mismatch.
    if (akid->keyid != nullptr && issuer->subject_key_id != nullptr &&
        ASN1_STRING_cmp(akid->keyid, issuer->subject_key_id) != 0) {
      return VERIFY_KEY_ID_MISMATCH;
    }
    if (akid->serial != nullptr && ASN1_INTEGER_cmp(akid->serial, issuer->cert_info->serialNumber) != 0)
      return VERIFY_ISSUER_SERIAL_MISMATCH;
    for (int i = 0; akid->issuer != nullptr && i < PTR_STACK_count(akid->issuer); ++i) {
      const auto* name = static_cast<const GENERAL_NAME*>(PTR_STACK_value(akid->issuer, i));
      if (name->type != GEN_DIRNAME) continue;
      // The authority key identifier names the issuer's certificate by that certificate's own
      // issuer and serial number, so the comparison is with the issuer's issuer, not its subject.
      // Only the first directory name counts.
      if (X509_NAME_cmp(name->d.directoryName, issuer->cert_info->issuer) != 0)
        return VERIFY_ISSUER_SERIAL_MISMATCH;
      break;
    }
  }
  const bool has_usage = (issuer->ext_flags & EXT_FLAG_KEY_USAGE) != 0;
  // A proxy certificate is signed by an ordinary holder's certificate, not a CA, so its issuer
  // needs the digital signature usage instead of certificate signing. An issuer without keyUsage
  // is not restricted in either case.
  if ((subject->ext_flags & EXT_FLAG_PROXY) != 0) {
    if (has_usage && (issuer->key_usage & KU_DIGITAL_SIGNATURE) == 0)
      return VERIFY_NO_DIGITAL_SIGNATURE_USAGE;
  } else if (has_usage && (issuer->key_usage & KU_KEY_CERT_SIGN) == 0) {
    return VERIFY_NO_CERT_SIGN_USAGE;
  }
  return 0;
}
