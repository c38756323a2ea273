// Values to and from channels and files.
#include "crypto/asn1/codec.h"
#include "crypto/bio/bio.h"
#include "crypto/buffer/buffer.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"

namespace {

// Writes every octet; false when a write makes no progress.
bool write_all(BIO* channel, const unsigned char* octets, int length) {
  // A channel may take only part of the octets in one call, so the rest is offered again from
  // where it stopped.
  while (length > 0) {
    int written = BIO_write(channel, octets, length);
    if (written <= 0) return false;
    octets += written;
    length -= written;
  }
  return true;
}

}  // namespace

ASN1_VALUE* ASN1_item_d2i_channel(const ASN1_ITEM* item, BIO* channel, ASN1_VALUE** value) {
  BUF_MEM* buffer = nullptr;
  int length = ASN1_D2I_READ_BIO(channel, &buffer);
  // Must come before buffer->data is read, since the buffer pointer may still be null after a
  // failed read.
  if (length < 0) return nullptr;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(buffer->data);
  // Decoding moves p, not the buffer's own pointer, so the buffer can still be freed whole
  // afterwards, whether decoding succeeded or not.
  ASN1_VALUE* result = ASN1_item_d2i(value, &p, length, item);
  BUF_MEM_destroy(buffer);
  return result;
}

ASN1_VALUE* ASN1_item_d2i_fp(const ASN1_ITEM* item, std::FILE* file, ASN1_VALUE** value) {
  // BIO_NOCLOSE leaves the stream with the caller: BIO_free below releases the channel but does
  // not close the file.
  BIO* channel = BIO_file_from_stream(file, BIO_NOCLOSE);
  if (channel == nullptr) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_ITEM_D2I_FP, ERR_R_BUF_LIB);
    return nullptr;
  }
  ASN1_VALUE* result = ASN1_item_d2i_channel(item, channel, value);
  BIO_free(channel);
  return result;
}

int ASN1_item_i2d_bio(const ASN1_ITEM* item, BIO* channel, ASN1_VALUE* value) {
  unsigned char* octets = nullptr;
  // With octets null on entry the encoder allocates the output itself, and this function has to
  // free it. The check below looks at the pointer, which stays null when no output was made.
  int length = ASN1_item_i2d(value, &octets, item);
  if (octets == nullptr) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_ITEM_I2D_BIO, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  bool ok = write_all(channel, octets, length);
  CRYPTO_free(octets);
  return ok ? 1 : 0;
}

int ASN1_item_i2d_fp(const ASN1_ITEM* item, std::FILE* file, ASN1_VALUE* value) {
  BIO* channel = BIO_file_from_stream(file, BIO_NOCLOSE);
  if (channel == nullptr) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_ITEM_I2D_FP, ERR_R_BUF_LIB);
    return 0;
  }
  int result = ASN1_item_i2d_bio(item, channel, value);
  BIO_free(channel);
  return result;
}

// The counterpart of ASN1_item_d2i_channel for types that have a decode function instead of an
// item; value goes to decode unchanged, so reuse of an existing object follows that function's
// rules.
void* ASN1_d2i_channel(ASN1_D2I_FN decode, BIO* channel, void** value) {
  BUF_MEM* buffer = nullptr;
  int length = ASN1_D2I_READ_BIO(channel, &buffer);
  if (length < 0) return nullptr;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(buffer->data);
  void* result = decode(value, &p, length);
  BUF_MEM_destroy(buffer);
  return result;
}

void* ASN1_d2i_fp(ASN1_D2I_FN decode, std::FILE* file, void** value) {
  BIO* channel = BIO_file_from_stream(file, BIO_NOCLOSE);
  if (channel == nullptr) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_D2I_FP, ERR_R_BUF_LIB);
    return nullptr;
  }
  void* result = ASN1_d2i_channel(decode, channel, value);
  BIO_free(channel);
  return result;
}

int ASN1_i2d_bio(ASN1_ENCODE_FN encode, BIO* channel, void* value) {
  // The first of two passes: with no output the encoder only reports its length, which sizes the
  // buffer. Zero or a negative result ends here with nothing written.
  int length = encode(value, nullptr);
  if (length <= 0) return 0;
  unsigned char* octets = static_cast<unsigned char*>(KV_ALLOC(length));
  if (octets == nullptr) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_I2D_BIO, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  // The encoder advances p, while octets keeps the start for writing and freeing.
  unsigned char* p = octets;
  // The second pass must return the same length and move p by exactly that much. The && order
  // means that nothing reaches the channel if the passes disagree, for example when the first said
  // 20 and the second 18.
  bool ok = encode(value, &p) == length && p - octets == length && write_all(channel, octets, length);
  CRYPTO_free(octets);
  return ok ? 1 : 0;
}

int ASN1_i2d_fp(ASN1_ENCODE_FN encode, std::FILE* file, void* value) {
  BIO* channel = BIO_file_from_stream(file, BIO_NOCLOSE);
  if (channel == nullptr) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_I2D_FP, ERR_R_BUF_LIB);
    return 0;
  }
  // The result is kept until the channel is freed, so success and failure share the same clean-up.
  int result = ASN1_i2d_bio(encode, channel, value);
  BIO_free(channel);
  return result;
}
