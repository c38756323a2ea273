/*
 * Links channels into a chain, unlinks and searches them, and frees or copies a whole chain. The
 * next links run from the head down to the last channel and the prev links run back; push and pop
 * keep the two in step. Copying builds its result with push and gives up a partial one through the
 * chain release.
 */
#include "crypto/bio/bio.h"

BIO* BIO_chain_push(BIO* bio, BIO* next) {
  if (bio == nullptr) return next;
  BIO* last = bio;
  while (last->next != nullptr) last = last->next;
  last->next = next;
  if (next != nullptr) next->prev = last;
  // The head stands for the chain: a filter at the head learns of what now lies behind it
  // and passes the news on down.
  BIO_ctrl(bio, BIO_CMD_PUSH, 0, nullptr);
  return bio;
}

BIO* BIO_chain_pop(BIO* bio) {
  if (bio == nullptr) return nullptr;
  BIO* next = bio->next;
  // Sent while the links still stand, so that the channel can pass the command on to its
  // neighbour.
  BIO_ctrl(bio, BIO_CMD_POP, 0, nullptr);
  if (bio->prev != nullptr) bio->prev->next = bio->next;
  if (bio->next != nullptr) bio->next->prev = bio->prev;
  bio->next = nullptr;
  bio->prev = nullptr;
  return next;
}

BIO* BIO_find_in_chain(BIO* bio, int kind) {
  // A low byte of 0 asks for a class: 0x0200 finds the first filter of any kind, 0x0209 only a
  // buffering channel.
  bool exact = (kind & 0xFF) != 0;
  for (BIO* b = bio; b != nullptr; b = b->next) {
    if (b->method == nullptr) continue;
    int type = b->method->type;
    if (exact ? type == kind : (type & kind) != 0) return b;
  }
  return nullptr;
}

BIO* BIO_retry_source(BIO* bio, int* reason) {
  BIO* last = bio;
  // Stops at the deepest channel of the unbroken flagged run; a head without the flag is itself
  // the answer.
  for (BIO* b = bio; b != nullptr && (b->flags & BIO_RETRY_AGAIN) != 0; b = b->next) last = b;
  if (reason != nullptr && last != nullptr) *reason = last->retry_reason;
  return last;
}

void BIO_chain_free(BIO* bio) {
  while (bio != nullptr) {
    // Both fields are read first, because BIO_free may release the record.
    int references = bio->references;
    BIO* next = bio->next;
    BIO_free(bio);
    // Somebody else still holds this channel, and through it the rest of the chain.
    if (references > 1) break;
    bio = next;
  }
}

BIO* BIO_chain_dup(BIO* bio) {
  BIO* copy = nullptr;
  for (BIO* source = bio; source != nullptr; source = source->next) {
    BIO* channel = BIO_new(source->method);
    if (channel == nullptr) {
      BIO_chain_free(copy);
      return nullptr;
    }
    channel->callback = source->callback;
    channel->callback_arg = source->callback_arg;
    channel->init = source->init;
    channel->close_on_free = source->close_on_free;
    channel->flags = source->flags;
    channel->number = source->number;
    // The state pointer is not copied above: carrying state over is left to the kind, and an
    // answer of 0 abandons the whole copy.
    if (BIO_ctrl(source, BIO_CMD_DUP, 0, channel) == 0 ||
        CRYPTO_copy_ex_data(CRYPTO_EX_CLASS_BIO, &channel->ex_data, &source->ex_data) == 0) {
      BIO_free(channel);
      BIO_chain_free(copy);
      return nullptr;
    }
    copy = BIO_chain_push(copy, channel);
  }
  return copy;
}
