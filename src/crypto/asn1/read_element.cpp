// Reading one complete element from a channel: its extent is worked out from the headers
// as the octets arrive, indefinite elements included.
#include <climits>

#include "crypto/asn1/codec.h"
#include "crypto/bio/bio.h"
#include "crypto/buffer/buffer.h"
#include "crypto/err/err.h"

namespace {

// The octets a header needs to be read in one go.
constexpr int kHeaderWindow = 8;
// Contents are read in steps of at most this, so that an announced length is never
// allocated before the octets are really there.
constexpr int kReadStep = 16 * 1024;

int fail(BUF_MEM* buffer, int reason) {
  if (reason != 0) KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_D2I_READ_BIO, reason);
  BUF_MEM_destroy(buffer);
  return -1;
}

}  // namespace

int ASN1_D2I_READ_BIO(BIO* channel, BUF_MEM** out) {
  BUF_MEM* buffer = BUF_MEM_new();
  if (buffer == nullptr) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_D2I_READ_BIO, ERR_R_MALLOC_FAILURE);
    return -1;
  }
  ERR_clear_queue();
  int filled = 0;          // octets read so far
  int position = 0;        // where the next header starts
  unsigned long open = 0;  // indefinite elements not yet closed
  for (;;) {
    if (filled - position <= kHeaderWindow) {
      int want = position + kHeaderWindow - filled;
      if (want > 0) {
        if (filled > INT_MAX - want || BUF_MEM_grow(buffer, filled + want) == 0) {
          return fail(buffer, ERR_R_MALLOC_FAILURE);
        }
        int got = BIO_read(channel, buffer->data + filled, want);
        if (got <= 0 && filled - position == 0) return fail(buffer, ASN1_R_NOT_ENOUGH_DATA);
        if (got > 0) filled += got;
      }
    }
    const unsigned char* start = reinterpret_cast<const unsigned char*>(buffer->data) + position;
    const unsigned char* p = start;
    long length = 0;
    int tag = 0;
    int xclass = 0;
    int header = ASN1_get_object(&p, &length, &tag, &xclass, filled - position);
    if ((header & ASN1_HEADER_ERROR) != 0) {
      // Contents that have not arrived yet are what "too long" means here.
      if (ERR_GET_REASON(ERR_peek_newest_error()) != ASN1_R_TOO_LONG) return fail(buffer, 0);
      ERR_clear_queue();
    }
    position += static_cast<int>(p - start);
    if ((header & ASN1_HEADER_INDEFINITE) != 0) {
      ++open;
      continue;
    }
    if (open > 0 && length == 0 && tag == ASN1_TAG_EOC && xclass == ASN1_CLASS_UNIVERSAL &&
        (header & ASN1_HEADER_CONSTRUCTED) == 0) {
      if (--open == 0) break;
      continue;
    }
    while (length > filled - position) {
      long missing = length - (filled - position);
      int step = missing > kReadStep ? kReadStep : static_cast<int>(missing);
      if (filled > INT_MAX - step || BUF_MEM_grow(buffer, filled + step) == 0) {
        return fail(buffer, ERR_R_MALLOC_FAILURE);
      }
      int got = BIO_read(channel, buffer->data + filled, step);
      if (got <= 0) return fail(buffer, ASN1_R_NOT_ENOUGH_DATA);
      filled += got;
    }
    position += static_cast<int>(length);
    if (open == 0) break;
  }
  buffer->length = position;
  *out = buffer;
  return position;
}
