#include "crypto/stack/stack.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "crypto/crypto.h"

namespace {

constexpr int kInitialCapacity = 4;
// Beyond this many slots, doubling would overflow the int byte count the allocator takes.
constexpr int kMaxCapacity = static_cast<int>(INT_MAX / sizeof(void*));

// qsort hands its comparison the addresses of two elements without a context pointer, and
// calling a PTR_STACK_COMPARE_FN through qsort's own function type would be undefined. The
// trampoline reads the stack's comparison from here; PTR_STACK_sort saves and restores it
// so that a comparison which itself sorts another stack does not disturb the outer sort.
thread_local PTR_STACK_COMPARE_FN t_sort_compare = nullptr;

int sort_trampoline(const void* a, const void* b) {
  return t_sort_compare(static_cast<const void* const*>(a), static_cast<const void* const*>(b));
}

void** alloc_slots(int capacity) {
  auto* slots = static_cast<void**>(KV_ALLOC(capacity * static_cast<int>(sizeof(void*))));
  if (slots != nullptr) std::memset(slots, 0, static_cast<std::size_t>(capacity) * sizeof(void*));
  return slots;
}

// The binary search shared by find and find_ex. Returns the index where the search
// stopped on a match; on a miss returns -1 and leaves the last probed index in *probed
// (-1 when nothing was probed).
int binary_search(PTR_STACK* stack, const void* item, int* probed) {
  int low = 0;
  int high = stack->count;
  *probed = -1;
  while (low < high) {
    int i = low + (high - low) / 2;
    *probed = i;
    int c = stack->compare(&item, &stack->items[i]);
    if (c < 0) {
      high = i;
    } else if (c > 0) {
      low = i + 1;
    } else {
      return i;
    }
  }
  return -1;
}

int find_identical(const PTR_STACK* stack, const void* item) {
  for (int i = 0; i < stack->count; ++i) {
    if (stack->items[i] == item) return i;
  }
  return -1;
}

}  // namespace

PTR_STACK* PTR_STACK_new(PTR_STACK_COMPARE_FN compare) {
  auto* stack = KV_ALLOC_RECORD(PTR_STACK);
  if (stack == nullptr) return nullptr;
  stack->items = alloc_slots(kInitialCapacity);
  if (stack->items == nullptr) {
    CRYPTO_free(stack);
    return nullptr;
  }
  stack->count = 0;
  stack->sorted = 0;
  stack->capacity = kInitialCapacity;
  stack->compare = compare;
  return stack;
}

PTR_STACK* PTR_STACK_new_null() { return PTR_STACK_new(nullptr); }

PTR_STACK* PTR_STACK_copy(const PTR_STACK* stack) {
  if (stack == nullptr) return nullptr;
  auto* copy = KV_ALLOC_RECORD(PTR_STACK);
  if (copy == nullptr) return nullptr;
  copy->items = alloc_slots(stack->capacity);
  if (copy->items == nullptr) {
    CRYPTO_free(copy);
    return nullptr;
  }
  if (stack->count > 0) {
    std::memcpy(copy->items, stack->items, static_cast<std::size_t>(stack->count) * sizeof(void*));
  }
  copy->count = stack->count;
  copy->sorted = stack->sorted;
  copy->capacity = stack->capacity;
  copy->compare = stack->compare;
  return copy;
}

void PTR_STACK_free(PTR_STACK* stack) {
  if (stack == nullptr) return;
  CRYPTO_free(stack->items);
  CRYPTO_free(stack);
}

void PTR_STACK_pop_free(PTR_STACK* stack, PTR_STACK_FREE_FN free_item) {
  if (stack == nullptr) return;
  for (int i = 0; i < stack->count; ++i) {
    if (stack->items[i] != nullptr) free_item(stack->items[i]);
  }
  PTR_STACK_free(stack);
}

int PTR_STACK_count(const PTR_STACK* stack) { return stack == nullptr ? -1 : stack->count; }

void* PTR_STACK_value(const PTR_STACK* stack, int i) {
  if (stack == nullptr || i < 0 || i >= stack->count) return nullptr;
  return stack->items[i];
}

void* PTR_STACK_set(PTR_STACK* stack, int i, void* item) {
  if (stack == nullptr || i < 0 || i >= stack->count) return nullptr;
  stack->items[i] = item;
  return item;
}

int PTR_STACK_insert(PTR_STACK* stack, void* item, int where) {
  if (stack == nullptr) return 0;
  // Growing one insertion early keeps a spare slot at the end at all times.
  if (stack->count + 1 >= stack->capacity) {
    if (stack->capacity > kMaxCapacity / 2) return 0;
    int capacity = stack->capacity * 2;
    auto* items = static_cast<void**>(KV_RESIZE(stack->items, capacity * static_cast<int>(sizeof(void*))));
    if (items == nullptr) return 0;
    stack->items = items;
    stack->capacity = capacity;
  }
  if (where >= stack->count || where < 0) {
    stack->items[stack->count] = item;
  } else {
    std::memmove(&stack->items[where + 1], &stack->items[where],
                 static_cast<std::size_t>(stack->count - where) * sizeof(void*));
    stack->items[where] = item;
  }
  stack->count++;
  stack->sorted = 0;
  return stack->count;
}

int PTR_STACK_push(PTR_STACK* stack, void* item) {
  return PTR_STACK_insert(stack, item, stack == nullptr ? 0 : stack->count);
}

int PTR_STACK_unshift(PTR_STACK* stack, void* item) { return PTR_STACK_insert(stack, item, 0); }

void* PTR_STACK_delete(PTR_STACK* stack, int i) {
  if (stack == nullptr || i < 0 || i >= stack->count) return nullptr;
  void* item = stack->items[i];
  std::memmove(&stack->items[i], &stack->items[i + 1],
               static_cast<std::size_t>(stack->count - i - 1) * sizeof(void*));
  stack->count--;
  return item;
}

void* PTR_STACK_delete_ptr(PTR_STACK* stack, const void* item) {
  if (stack == nullptr) return nullptr;
  int i = find_identical(stack, item);
  return i < 0 ? nullptr : PTR_STACK_delete(stack, i);
}

void* PTR_STACK_shift(PTR_STACK* stack) { return PTR_STACK_delete(stack, 0); }

void* PTR_STACK_pop(PTR_STACK* stack) {
  return stack == nullptr ? nullptr : PTR_STACK_delete(stack, stack->count - 1);
}

void PTR_STACK_zero(PTR_STACK* stack) {
  if (stack == nullptr || stack->count == 0) return;
  std::memset(stack->items, 0, static_cast<std::size_t>(stack->count) * sizeof(void*));
  stack->count = 0;
}

int PTR_STACK_find(PTR_STACK* stack, const void* item) {
  if (stack == nullptr) return -1;
  if (stack->compare == nullptr) return find_identical(stack, item);
  PTR_STACK_sort(stack);
  if (item == nullptr) return -1;
  int probed;
  int i = binary_search(stack, item, &probed);
  if (i < 0) return -1;
  // Step back to the first of a run of equal items, so that the answer does not depend
  // on where the search happened to land.
  while (i > 0 && stack->compare(&item, &stack->items[i - 1]) == 0) --i;
  return i;
}

int PTR_STACK_find_ex(PTR_STACK* stack, const void* item) {
  if (stack == nullptr) return -1;
  if (stack->compare == nullptr) return find_identical(stack, item);
  PTR_STACK_sort(stack);
  if (item == nullptr) return -1;
  int probed;
  int i = binary_search(stack, item, &probed);
  return i < 0 ? probed : i;
}

PTR_STACK_COMPARE_FN PTR_STACK_set_compare(PTR_STACK* stack, PTR_STACK_COMPARE_FN compare) {
  if (stack == nullptr) return nullptr;
  PTR_STACK_COMPARE_FN old = stack->compare;
  if (old != compare) stack->sorted = 0;
  stack->compare = compare;
  return old;
}

void PTR_STACK_sort(PTR_STACK* stack) {
  if (stack == nullptr || stack->sorted != 0 || stack->compare == nullptr) return;
  PTR_STACK_COMPARE_FN saved = t_sort_compare;
  t_sort_compare = stack->compare;
  std::qsort(stack->items, static_cast<std::size_t>(stack->count), sizeof(void*), sort_trampoline);
  t_sort_compare = saved;
  stack->sorted = 1;
}

int PTR_STACK_is_sorted(const PTR_STACK* stack) { return stack == nullptr ? 1 : stack->sorted; }
