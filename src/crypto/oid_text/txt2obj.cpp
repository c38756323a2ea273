// Names or dotted text to object records and NIDs.
#include "crypto/asn1/asn1.h"
#include "crypto/crypto.h"
#include "crypto/oid_text/oid_text.h"

// Turns a name or dotted text into an object record, and from there into a NID. Names are tried
// first, short before long; text that matches neither is built into a DER element and decoded into
// a new record. OBJ_txt2nid takes the same path and gives the record back once it has the NID.
const ASN1_OBJECT* OBJ_txt2obj(const char* text, int no_name) {
  if (text == nullptr) return nullptr;
  if (no_name == 0) {
    int nid = OBJ_sn2nid(text);
    if (nid == NID_UNDEF) nid = OBJ_ln2nid(text);
    if (nid != NID_UNDEF) return OBJ_nid2obj(nid);
  }
  int contents = a2d_ASN1_OBJECT(nullptr, 0, text, -1);
  if (contents <= 0) return nullptr;
  int size = ASN1_object_size(0, contents, ASN1_TAG_OBJECT);
  if (size < 0) return nullptr;
  unsigned char* element = static_cast<unsigned char*>(KV_ALLOC(size));
  if (element == nullptr) return nullptr;
  unsigned char* p = element;
  ASN1_put_object(&p, 0, contents, ASN1_TAG_OBJECT, ASN1_CLASS_UNIVERSAL);
  const ASN1_OBJECT* object = nullptr;
  if (a2d_ASN1_OBJECT(p, contents, text, -1) == contents) {
    const unsigned char* q = element;
    object = d2i_ASN1_OBJECT(nullptr, &q, size);
  }
  CRYPTO_free(element);
  return object;
}

int OBJ_txt2nid(const char* text) {
  const ASN1_OBJECT* object = OBJ_txt2obj(text, 0);
  int nid = OBJ_obj2nid(object);
  ASN1_OBJECT_free(object);
  return nid;
}
