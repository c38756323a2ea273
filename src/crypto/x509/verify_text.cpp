// Short texts for the verification result codes, for a host's diagnostics.
#include "crypto/x509/store.h"

namespace {

// Turns a verification result code into a short fixed English text. The codes and their texts sit
// in one constant table, which X509_verify_result_text searches from the top. The texts are string
// literals, so a returned pointer stays valid for the whole run and the caller must not free it.
struct CodeText {
  int code;
  const char* text;
};

// The code is stored in each row and is not the row's index, so rows may stand in any order and
// gaps between codes do no harm. A new code needs a row here, or it reads as unknown. Chain
// building uses the two similar issuer texts for different cases: VERIFY_ISSUER_NOT_FOUND when the
// store had already added a certificate to the chain, VERIFY_ISSUER_NOT_FOUND_LOCALLY when it had
// added none.
constexpr CodeText kTexts[] = {
    {VERIFY_OK, "ok"},
    {VERIFY_ISSUER_NOT_FOUND, "unable to get issuer certificate"},
    {VERIFY_CRL_NOT_FOUND, "unable to get certificate revocation list"},
    {VERIFY_ISSUER_KEY_UNREADABLE, "unable to read the issuer's public key"},
    {VERIFY_CERT_SIGNATURE_BAD, "certificate signature failure"},
    {VERIFY_CRL_SIGNATURE_BAD, "revocation list signature failure"},
    {VERIFY_CERT_NOT_YET_VALID, "certificate is not yet valid"},
    {VERIFY_CERT_EXPIRED, "certificate has expired"},
    {VERIFY_CRL_NOT_YET_VALID, "revocation list is not yet valid"},
    {VERIFY_CRL_EXPIRED, "revocation list has expired"},
    {VERIFY_BAD_NOT_BEFORE, "format error in certificate's notBefore field"},
    {VERIFY_BAD_NOT_AFTER, "format error in certificate's notAfter field"},
    {VERIFY_BAD_LAST_UPDATE, "format error in revocation list's lastUpdate field"},
    {VERIFY_BAD_NEXT_UPDATE, "format error in revocation list's nextUpdate field"},
    {VERIFY_OUT_OF_MEMORY, "out of memory"},
    {VERIFY_LEAF_SELF_SIGNED, "self signed certificate"},
    {VERIFY_SELF_SIGNED_IN_CHAIN, "self signed certificate in certificate chain"},
    {VERIFY_ISSUER_NOT_FOUND_LOCALLY, "unable to get local issuer certificate"},
    {VERIFY_LEAF_SIGNATURE_UNCHECKED, "unable to verify the first certificate"},
    {VERIFY_CERT_REVOKED, "certificate revoked"},
    {VERIFY_INVALID_CA, "invalid CA certificate"},
    {VERIFY_PATH_TOO_LONG, "path length constraint exceeded"},
    {VERIFY_WRONG_PURPOSE, "unsupported certificate purpose"},
    {VERIFY_NOT_TRUSTED, "certificate not trusted"},
    {VERIFY_REJECTED, "certificate rejected"},
    {VERIFY_SUBJECT_ISSUER_MISMATCH, "subject issuer mismatch"},
    {VERIFY_KEY_ID_MISMATCH, "authority and subject key identifier mismatch"},
    {VERIFY_ISSUER_SERIAL_MISMATCH, "authority and issuer serial number mismatch"},
    {VERIFY_NO_CERT_SIGN_USAGE, "key usage does not include certificate signing"},
    {VERIFY_CRL_ISSUER_NOT_FOUND, "unable to get revocation list issuer certificate"},
    {VERIFY_UNHANDLED_CRITICAL_EXT, "unhandled critical extension"},
    {VERIFY_NO_CRL_SIGN_USAGE, "key usage does not include revocation list signing"},
    {VERIFY_UNHANDLED_CRITICAL_CRL_EXT, "unhandled critical revocation list extension"},
    {VERIFY_INVALID_NON_CA, "invalid non-CA certificate (has CA markings)"},
    {VERIFY_PROXY_PATH_TOO_LONG, "proxy path length constraint exceeded"},
    {VERIFY_NO_DIGITAL_SIGNATURE_USAGE, "key usage does not include digital signature"},
    {VERIFY_PROXY_NOT_ALLOWED, "proxy certificates not allowed"},
    {VERIFY_INVALID_POLICY_EXT, "invalid or inconsistent certificate policy extension"},
    {VERIFY_NO_EXPLICIT_POLICY, "no explicit policy"},
    {VERIFY_APPLICATION_FAILURE, "verification stopped by the application or a failed issuer search"},
};

}  // namespace

// Takes any int and does not return null: VERIFY_CERT_EXPIRED gives "certificate has expired", a
// number without a row gives the fallback.
const char* X509_verify_result_text(int code) {
  for (const CodeText& entry : kTexts) {
    if (entry.code == code) return entry.text;
  }
  // The exported wrapper passes -1 to get this text for a long that does not fit an int, so -1
  // must not become a code in the table.
  return "unknown result code";
}
