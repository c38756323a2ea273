// The scratch pool. Records live in blocks of 16 and keep their word arrays when given
// back, so once the pool has reached its high-water mark a frame costs no allocation.
#include "crypto/bn/internal.h"
#include "crypto/crypto.h"

namespace {

BIGNUM* pool_take(BN_CTX* ctx) {
  if (ctx->pool_used == ctx->pool_size) {
    auto* block = KV_ALLOC_RECORD(BN_POOL_BLOCK);
    if (block == nullptr) return nullptr;
    for (BIGNUM& n : block->numbers) BN_init(&n);
    block->prev = ctx->tail;
    block->next = nullptr;
    if (ctx->tail == nullptr) {
      ctx->head = block;
    } else {
      ctx->tail->next = block;
    }
    ctx->tail = block;
    ctx->current = block;
    ctx->pool_size += BN_CTX_BLOCK_SIZE;
    ctx->pool_used++;
    return &block->numbers[0];
  }
  if (ctx->pool_used == 0) {
    ctx->current = ctx->head;
  } else if (ctx->pool_used % BN_CTX_BLOCK_SIZE == 0) {
    ctx->current = ctx->current->next;
  }
  return &ctx->current->numbers[ctx->pool_used++ % BN_CTX_BLOCK_SIZE];
}

// Walks the cursor back over `count` records; their values and arrays stay for reuse.
void pool_give_back(BN_CTX* ctx, unsigned count) {
  unsigned position = (ctx->pool_used - 1) % BN_CTX_BLOCK_SIZE;
  ctx->pool_used -= count;
  while (count-- > 0) {
    if (position == 0) {
      position = BN_CTX_BLOCK_SIZE - 1;
      ctx->current = ctx->current->prev;
    } else {
      --position;
    }
  }
}

[[nodiscard]] bool push_mark(BN_CTX* ctx, unsigned mark) {
  if (ctx->depth == ctx->capacity) {
    unsigned capacity = ctx->capacity != 0 ? ctx->capacity * 3 / 2 : BN_CTX_FIRST_MARKS;
    auto* marks = static_cast<unsigned*>(KV_ALLOC(static_cast<int>(capacity * sizeof(unsigned))));
    if (marks == nullptr) return false;
    for (unsigned i = 0; i < ctx->depth; ++i) marks[i] = ctx->marks[i];
    CRYPTO_free(ctx->marks);
    ctx->marks = marks;
    ctx->capacity = capacity;
  }
  ctx->marks[ctx->depth++] = mark;
  return true;
}

}  // namespace

BN_CTX* BN_CTX_new() {
  auto* ctx = KV_ALLOC_RECORD(BN_CTX);
  if (ctx == nullptr) {
    KV_BN_ERR(BN_F_BN_CTX_NEW, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  *ctx = BN_CTX{};
  return ctx;
}

void BN_CTX_free(BN_CTX* ctx) {
  if (ctx == nullptr) return;
  // Scratch numbers held intermediate values of secret computations.
  for (BN_POOL_BLOCK* block = ctx->head; block != nullptr;) {
    BN_POOL_BLOCK* next = block->next;
    for (BIGNUM& n : block->numbers) {
      if (n.words != nullptr) BN_free_wiped(&n);
    }
    CRYPTO_free(block);
    block = next;
  }
  CRYPTO_free(ctx->marks);
  CRYPTO_free(ctx);
}

void BN_CTX_start(BN_CTX* ctx) {
  if (ctx->error_depth != 0 || ctx->too_many != 0) {
    ++ctx->error_depth;
  } else if (!push_mark(ctx, ctx->used)) {
    KV_BN_ERR(BN_F_BN_CTX_START, BN_R_TOO_MANY_TEMPORARY_VARIABLES);
    ++ctx->error_depth;
  }
}

BIGNUM* BN_CTX_get(BN_CTX* ctx) {
  if (ctx->error_depth != 0 || ctx->too_many != 0) return nullptr;
  BIGNUM* n = pool_take(ctx);
  if (n == nullptr) {
    ctx->too_many = 1;
    KV_BN_ERR(BN_F_BN_CTX_GET, BN_R_TOO_MANY_TEMPORARY_VARIABLES);
    return nullptr;
  }
  ++ctx->used;
  // The word this needs is the one allocation a reused record never repeats; if it fails
  // the frame is spent like any other failed get (the growth has said why).
  if (BN_zero(n) == 0) {
    ctx->too_many = 1;
    return nullptr;
  }
  return n;
}

void BN_CTX_end(BN_CTX* ctx) {
  if (ctx->error_depth != 0) {
    --ctx->error_depth;
    return;
  }
  KV_ASSERT(ctx->depth > 0);
  unsigned mark = ctx->marks[--ctx->depth];
  if (mark < ctx->used) pool_give_back(ctx, ctx->used - mark);
  ctx->used = mark;
  ctx->too_many = 0;
}
