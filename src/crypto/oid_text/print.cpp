// An object's text written to a channel.
#include "crypto/bio/bio.h"
#include "crypto/crypto.h"
#include "crypto/oid_text/oid_text.h"

int OBJ_print(BIO* channel, const ASN1_OBJECT* object) {
  if (object == nullptr || object->data == nullptr || object->length <= 0)
    return BIO_write(channel, "NULL", 4);
  char small[80];
  char* text = small;
  int length = OBJ_obj2txt(small, sizeof small, object, 0);
  if (length <= 0) return BIO_write(channel, "<INVALID>", 9);
  if (length >= static_cast<int>(sizeof small)) {
    // Long texts are converted again into a buffer of their exact size.
    text = static_cast<char*>(KV_ALLOC(length + 1));
    if (text == nullptr) return -1;
    OBJ_obj2txt(text, length + 1, object, 0);
  }
  int result = BIO_write(channel, text, length);
  if (text != small) CRYPTO_free(text);
  return result;
}
