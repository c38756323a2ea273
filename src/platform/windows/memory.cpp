/*
 * Passes allocation straight to the C runtime heap, so blocks obtained here must go back through
 * mem_free.
 */
#include <cstdlib>

#include "platform/platform.h"

namespace platform {

void* mem_alloc(std::size_t size) { return std::malloc(size); }

void* mem_realloc(void* block, std::size_t size) { return std::realloc(block, size); }

void mem_free(void* block) { std::free(block); }

}  // namespace platform
