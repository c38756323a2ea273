// The records that several layers share: the algorithm identifier (an object and its
// optional parameters), a list of them, and the DigestInfo that carries a digest with the
// identifier of the algorithm that made it (the value inside a PKCS #1 v1.5 signature).
//
//   AlgorithmIdentifier ::= SEQUENCE { algorithm OBJECT IDENTIFIER, parameters ANY OPTIONAL }
//   DigestInfo ::= SEQUENCE { digestAlgorithm AlgorithmIdentifier, digest OCTET STRING }
#pragma once

#include "crypto/asn1/item.h"

struct PTR_STACK;

struct X509_ALGOR {
  ASN1_OBJECT* algorithm;
  ASN1_TYPE* parameter;  // null when absent
};

struct X509_SIG {
  X509_ALGOR* algor;
  ASN1_OCTET_STRING* digest;
};

extern const ASN1_ITEM X509_ALGOR_ITEM;
// SEQUENCE OF AlgorithmIdentifier; the value is a PTR_STACK of X509_ALGOR.
extern const ASN1_ITEM X509_ALGORS_ITEM;
extern const ASN1_ITEM X509_SIG_ITEM;

KV_ASN1_DECLARE_FUNCTIONS(X509_ALGOR, X509_ALGOR);
KV_ASN1_DECLARE_FUNCTIONS(X509_SIG, X509_SIG);
KV_ASN1_DECLARE_CODEC(PTR_STACK, X509_ALGORS);

// Replaces the identifier's contents. The record takes over object (built-in objects are
// shared and never freed) and, for a parameter type other than ASN1_TAG_UNDEF, the value:
// ASN1_TAG_NULL needs none; for ASN1_TAG_UNDEF (-1) the parameter stays as it is and for
// 0 it is removed. 1, or 0 when the parameter record cannot be made (nothing changed).
[[nodiscard]] int X509_ALGOR_set0(X509_ALGOR* algor, const ASN1_OBJECT* object, int parameter_type,
                                  void* value);
// The object and the parameter's type (0 when absent) and value; any output may be null.
void X509_ALGOR_get0(const ASN1_OBJECT** object, int* parameter_type, const void** value,
                     const X509_ALGOR* algor);
