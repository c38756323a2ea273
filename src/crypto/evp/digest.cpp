// The digest context: starting, feeding, finishing, copying and releasing it.
#include "crypto/evp/digest.h"

#include <cstddef>
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/err/err.h"

namespace {

// Runs message digests through a context that pairs a constant descriptor with a heap block of
// private state. Init_ex chooses the descriptor and allocates the block, update and final forward
// to the descriptor's functions, and cleanup returns the context to all zeros. The block's size is
// known only through the descriptor, so the state has to be released before the descriptor is
// replaced or cleared. Two flags steer cleanup: one records that the descriptor's own cleanup has
// run, the other makes the release skip the block.
void release_state(EVP_MD_CTX* context) {
  if (context->digest != nullptr && context->digest->state_size != 0 && context->state != nullptr &&
      (context->flags & MD_CTX_KEEP_STATE) == 0) {
    CRYPTO_wipe(context->state, static_cast<std::size_t>(context->digest->state_size));
    CRYPTO_free(context->state);
  }
  context->state = nullptr;
}

}  // namespace

// Overwrites the fields without releasing anything, so a context that still owns a state block
// must go through EVP_MD_CTX_cleanup instead.
void EVP_MD_CTX_init(EVP_MD_CTX* context) {
  if (context == nullptr) return;
  *context = EVP_MD_CTX{};
}

EVP_MD_CTX* EVP_MD_CTX_create() {
  EVP_MD_CTX* context = KV_ALLOC_RECORD(EVP_MD_CTX);
  if (context == nullptr) {
    KV_ERR(ERR_LIB_EVP, EVP_F_EVP_MD_CTX_CREATE, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  EVP_MD_CTX_init(context);
  return context;
}

int EVP_DigestInit_ex(EVP_MD_CTX* context, const EVP_MD* type, ENGINE* engine) {
  if (context == nullptr) {
    KV_ERR(ERR_LIB_EVP, EVP_F_EVP_DIGESTINIT_EX, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // A new computation may acquire resources again, so the descriptor's cleanup has to be allowed
  // to run once more.
  context->flags &= ~MD_CTX_CLEANED;
  // No engine is ever configured, so one that is handed in cannot be initialised.
  if (engine != nullptr) {
    KV_ERR(ERR_LIB_EVP, EVP_F_EVP_DIGESTINIT_EX, EVP_R_INITIALIZATION_ERROR);
    return 0;
  }
  if (type == nullptr) {
    if (context->digest == nullptr) {
      KV_ERR(ERR_LIB_EVP, EVP_F_EVP_DIGESTINIT_EX, EVP_R_NO_DIGEST_SET);
      return 0;
    }
    type = context->digest;
  }
  // Restarting with the same descriptor skips this branch and reuses the block, so it allocates
  // nothing.
  if (context->digest != type) {
    // Needs the old descriptor still in place, since its state_size says how much to wipe.
    release_state(context);
    // The descriptor is taken only with its block, so a failed allocation never leaves a
    // context that points at a digest without state.
    context->digest = nullptr;
    if (type->state_size != 0) {
      context->state = KV_ALLOC(type->state_size);
      if (context->state == nullptr) {
        KV_ERR(ERR_LIB_EVP, EVP_F_EVP_DIGESTINIT_EX, ERR_R_MALLOC_FAILURE);
        return 0;
      }
    }
    context->digest = type;
  }
  return type->init(context);
}

int EVP_DigestInit(EVP_MD_CTX* context, const EVP_MD* type) {
  EVP_MD_CTX_init(context);
  return EVP_DigestInit_ex(context, type, nullptr);
}

int EVP_DigestUpdate(EVP_MD_CTX* context, const void* data, std::size_t length) {
  // Null data is accepted with length 0, and the call still reaches the descriptor's update.
  if (context == nullptr || (data == nullptr && length != 0)) {
    KV_ERR(ERR_LIB_EVP, EVP_F_EVP_DIGESTUPDATE, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (context->digest == nullptr) {
    KV_ERR(ERR_LIB_EVP, EVP_F_EVP_DIGESTUPDATE, EVP_R_NO_DIGEST_SET);
    return 0;
  }
  return context->digest->update(context, data, length);
}

int EVP_DigestFinal_ex(EVP_MD_CTX* context, unsigned char* output, unsigned int* length) {
  if (context == nullptr || output == nullptr) {
    KV_ERR(ERR_LIB_EVP, EVP_F_EVP_DIGESTFINAL_EX, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (context->digest == nullptr) {
    KV_ERR(ERR_LIB_EVP, EVP_F_EVP_DIGESTFINAL_EX, EVP_R_NO_DIGEST_SET);
    return 0;
  }
  const EVP_MD* type = context->digest;
  KV_ASSERT(type->digest_size <= EVP_MAX_MD_SIZE);
  const int result = type->final(context, output);
  if (length != nullptr) *length = static_cast<unsigned int>(type->digest_size);
  // Runs while the state is still intact; the flag then stops EVP_MD_CTX_cleanup from running it a
  // second time.
  if (type->cleanup != nullptr) {
    type->cleanup(context);
    context->flags |= MD_CTX_CLEANED;
  }
  if (context->state != nullptr) std::memset(context->state, 0, static_cast<std::size_t>(type->state_size));
  return result;
}

// The cleanup runs even when the final fails, so the context cannot be used to try again.
int EVP_DigestFinal(EVP_MD_CTX* context, unsigned char* output, unsigned int* length) {
  const int result = EVP_DigestFinal_ex(context, output, length);
  EVP_MD_CTX_cleanup(context);
  return result;
}

int EVP_MD_CTX_copy_ex(EVP_MD_CTX* destination, const EVP_MD_CTX* source) {
  if (source == nullptr || source->digest == nullptr) {
    KV_ERR(ERR_LIB_EVP, EVP_F_EVP_MD_CTX_COPY_EX, EVP_R_INPUT_NOT_INITIALIZED);
    return 0;
  }
  if (destination == nullptr) {
    KV_ERR(ERR_LIB_EVP, EVP_F_EVP_MD_CTX_COPY_EX, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // Cleaning a context up before copying it onto itself would destroy the source.
  if (destination == source) return 1;
  const EVP_MD* type = source->digest;
  void* kept = nullptr;
  // A block of the same descriptor has the right size and can be reused. The flag makes the
  // cleanup below leave it allocated, and the local pointer preserves its address while the
  // cleanup zeroes the fields.
  if (destination->digest == type && destination->state != nullptr) {
    kept = destination->state;
    destination->flags |= MD_CTX_KEEP_STATE;
  }
  EVP_MD_CTX_cleanup(destination);
  *destination = *source;
  // The assignment above also copied the source's state pointer; the destination needs a block of
  // its own.
  destination->state = nullptr;
  if (type->state_size != 0) {
    destination->state = kept != nullptr ? kept : KV_ALLOC(type->state_size);
    if (destination->state == nullptr) {
      // The source's block must not stay shared with the destination.
      EVP_MD_CTX_init(destination);
      KV_ERR(ERR_LIB_EVP, EVP_F_EVP_MD_CTX_COPY_EX, ERR_R_MALLOC_FAILURE);
      return 0;
    }
    std::memcpy(destination->state, source->state, static_cast<std::size_t>(type->state_size));
  }
  return type->copy != nullptr ? type->copy(destination, source) : 1;
}

// The destination must hold nothing that needs releasing, and must differ from the source: the
// init would empty it, and the copy would then fail for lack of a digest.
int EVP_MD_CTX_copy(EVP_MD_CTX* destination, const EVP_MD_CTX* source) {
  EVP_MD_CTX_init(destination);
  return EVP_MD_CTX_copy_ex(destination, source);
}

int EVP_MD_CTX_cleanup(EVP_MD_CTX* context) {
  if (context == nullptr) return 1;
  // The descriptor's cleanup comes before the release because it may need the state block.
  if (context->digest != nullptr && context->digest->cleanup != nullptr &&
      (context->flags & MD_CTX_CLEANED) == 0) {
    context->digest->cleanup(context);
  }
  release_state(context);
  // Also clears the flags, so a request to keep the state block lasts for one cleanup only.
  EVP_MD_CTX_init(context);
  return 1;
}

// Only for contexts from EVP_MD_CTX_create; one on the stack takes EVP_MD_CTX_cleanup.
void EVP_MD_CTX_destroy(EVP_MD_CTX* context) {
  if (context == nullptr) return;
  EVP_MD_CTX_cleanup(context);
  CRYPTO_free(context);
}

int EVP_Digest(const void* data, std::size_t count, unsigned char* output, unsigned int* length,
               const EVP_MD* type, ENGINE* engine) {
  EVP_MD_CTX context;
  EVP_MD_CTX_init(&context);
  // Set after the init, which zeroes the flags; EVP_DigestInit_ex clears only the cleaned flag, so
  // this one survives.
  EVP_MD_CTX_set_flags(&context, MD_CTX_ONE_SHOT);
  // The first failing step skips the rest, and the cleanup below runs either way.
  const int result = EVP_DigestInit_ex(&context, type, engine) && EVP_DigestUpdate(&context, data, count) &&
                     EVP_DigestFinal_ex(&context, output, length);
  EVP_MD_CTX_cleanup(&context);
  return result ? 1 : 0;
}

int EVP_MD_scratch_blocks(const EVP_MD* type, std::size_t count) {
  // Large enough for every descriptor's state (SHA-512's is the largest) and block.
  constexpr std::size_t kScratchState = 256;
  constexpr std::size_t kScratchBlock = 128;
  KV_ASSERT(type != nullptr && type->state_size >= 0 &&
            static_cast<std::size_t>(type->state_size) <= kScratchState && type->block_size > 0 &&
            static_cast<std::size_t>(type->block_size) <= kScratchBlock);
  alignas(std::max_align_t) unsigned char state[kScratchState];
  const unsigned char block[kScratchBlock] = {};
  EVP_MD_CTX scratch;
  EVP_MD_CTX_init(&scratch);
  // The fields are filled in directly, bypassing EVP_DigestInit_ex and its allocation.
  // EVP_MD_CTX_cleanup must not be used on this context, as it would pass the stack buffer to
  // CRYPTO_free.
  scratch.digest = type;
  scratch.state = state;
  // Each update of one whole block on a state that holds whole blocks is one compression.
  int ok = type->init(&scratch);
  // With a 64-byte block and a count of 3, this feeds 192 bytes in three updates; a count of 0
  // feeds none.
  for (std::size_t i = 0; ok && i < count; ++i)
    ok = type->update(&scratch, block, static_cast<std::size_t>(type->block_size));
  if (type->cleanup != nullptr) type->cleanup(&scratch);
  CRYPTO_wipe(state, sizeof state);
  return ok;
}

int EVP_MD_block_size(const EVP_MD* type) { return type != nullptr ? type->block_size : 0; }

void EVP_MD_CTX_set_flags(EVP_MD_CTX* context, unsigned long flags) {
  if (context != nullptr) context->flags |= flags;
}

void EVP_MD_CTX_clear_flags(EVP_MD_CTX* context, unsigned long flags) {
  if (context != nullptr) context->flags &= ~flags;
}

// Returns the matching bits, not 0 or 1: flags 5 tested with mask 6 give 4.
unsigned long EVP_MD_CTX_test_flags(const EVP_MD_CTX* context, unsigned long flags) {
  return context != nullptr ? context->flags & flags : 0;
}
