// The header check of the decoder, with the context that lets an absent OPTIONAL field
// and the next field share one header read.
#include "crypto/asn1/codec.h"
#include "crypto/err/err.h"

void ASN1_tlc_clear(ASN1_TLC* context) {
  if (context != nullptr) context->valid = 0;
}

bool take_eoc(const unsigned char** cursor, long available) {
  if (available < 2) return false;
  const unsigned char* p = *cursor;
  if (p[0] != 0 || p[1] != 0) return false;
  *cursor = p + 2;
  return true;
}

int check_header(long* length, int* tag, int* xclass, char* indefinite, char* constructed,
                 const unsigned char** cursor, long available, int expected_tag, int expected_class,
                 char optional, ASN1_TLC* context) {
  const unsigned char* start = *cursor;
  const unsigned char* p = start;
  int result;
  long content_length;
  int found_tag;
  int found_class;
  // The saved header is used only where it was read, with the same octets available: a
  // context left over from another position must never lend its length to this one.
  if (context != nullptr && context->valid != 0 && context->at == start && context->available == available) {
    result = context->result;
    content_length = context->length;
    found_tag = context->tag;
    found_class = context->xclass;
    p += context->header_length;
  } else {
    result = ASN1_get_object(&p, &content_length, &found_tag, &found_class, available);
    if (context != nullptr) {
      context->result = result;
      context->length = content_length;
      context->tag = found_tag;
      context->xclass = found_class;
      context->header_length = static_cast<int>(p - start);
      context->at = start;
      context->available = available;
      context->valid = 1;
      if ((result & (ASN1_HEADER_ERROR | ASN1_HEADER_INDEFINITE)) == 0 &&
          content_length > available - context->header_length) {
        KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_CHECK_TLEN, ASN1_R_TOO_LONG);
        ASN1_tlc_clear(context);
        return 0;
      }
    }
  }
  if ((result & ASN1_HEADER_ERROR) != 0) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_CHECK_TLEN, ASN1_R_BAD_OBJECT_HEADER);
    ASN1_tlc_clear(context);
    return 0;
  }
  if (expected_tag >= 0) {
    if (expected_tag != found_tag || expected_class != found_class) {
      if (optional != 0) return -1;
      ASN1_tlc_clear(context);
      KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_CHECK_TLEN, ASN1_R_WRONG_TAG);
      return 0;
    }
    ASN1_tlc_clear(context);
  }
  if ((result & ASN1_HEADER_INDEFINITE) != 0) content_length = available - (p - start);
  if (indefinite != nullptr) *indefinite = static_cast<char>(result & ASN1_HEADER_INDEFINITE);
  if (constructed != nullptr) *constructed = static_cast<char>((result & ASN1_HEADER_CONSTRUCTED) != 0);
  if (length != nullptr) *length = content_length;
  if (tag != nullptr) *tag = found_tag;
  if (xclass != nullptr) *xclass = found_class;
  *cursor = p;
  return 1;
}
