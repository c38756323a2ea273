// PTR_STACK: the ordered, growable array of untyped pointers behind every list in the
// library, optionally sorted by a comparison and searched by binary search. A stack never
// owns its items unless a free function is handed to PTR_STACK_pop_free.
#pragma once

// The comparison receives the addresses of the two item pointers.
using PTR_STACK_COMPARE_FN = int (*)(const void* const* a, const void* const* b);
using PTR_STACK_FREE_FN = void (*)(void* item);

struct PTR_STACK {
  int count;
  void** items;
  int sorted;
  int capacity;
  PTR_STACK_COMPARE_FN compare;
};

[[nodiscard]] PTR_STACK* PTR_STACK_new(PTR_STACK_COMPARE_FN compare);
[[nodiscard]] PTR_STACK* PTR_STACK_new_null();
[[nodiscard]] PTR_STACK* PTR_STACK_copy(const PTR_STACK* stack);
void PTR_STACK_free(PTR_STACK* stack);
void PTR_STACK_pop_free(PTR_STACK* stack, PTR_STACK_FREE_FN free_item);
int PTR_STACK_count(const PTR_STACK* stack);
void* PTR_STACK_value(const PTR_STACK* stack, int i);
void* PTR_STACK_set(PTR_STACK* stack, int i, void* item);
// Return the new count, 0 on failure.
[[nodiscard]] int PTR_STACK_insert(PTR_STACK* stack, void* item, int where);
[[nodiscard]] int PTR_STACK_push(PTR_STACK* stack, void* item);
[[nodiscard]] int PTR_STACK_unshift(PTR_STACK* stack, void* item);
void* PTR_STACK_delete(PTR_STACK* stack, int i);
void* PTR_STACK_delete_ptr(PTR_STACK* stack, const void* item);
void* PTR_STACK_shift(PTR_STACK* stack);
void* PTR_STACK_pop(PTR_STACK* stack);
void PTR_STACK_zero(PTR_STACK* stack);
int PTR_STACK_find(PTR_STACK* stack, const void* item);
int PTR_STACK_find_ex(PTR_STACK* stack, const void* item);
PTR_STACK_COMPARE_FN PTR_STACK_set_compare(PTR_STACK* stack, PTR_STACK_COMPARE_FN compare);
void PTR_STACK_sort(PTR_STACK* stack);
int PTR_STACK_is_sorted(const PTR_STACK* stack);

// A typed view over a PTR_STACK, so that lists of certificates or ciphers cannot be mixed
// up at compile time. It adds no state: Stack<T> is standard-layout with the PTR_STACK as
// its first member, so the two pointers convert into each other.
template <typename T>
struct Stack {
  PTR_STACK base;

  static Stack* make(PTR_STACK_COMPARE_FN compare = nullptr) { return from(PTR_STACK_new(compare)); }
  static Stack* from(PTR_STACK* stack) { return reinterpret_cast<Stack*>(stack); }
  PTR_STACK* raw() { return &base; }
  int count() const { return PTR_STACK_count(&base); }
  T* value(int i) const { return static_cast<T*>(PTR_STACK_value(&base, i)); }
  [[nodiscard]] int push(T* item) { return PTR_STACK_push(&base, item); }
  T* pop() { return static_cast<T*>(PTR_STACK_pop(&base)); }
  T* remove(int i) { return static_cast<T*>(PTR_STACK_delete(&base, i)); }
  int find(const T* item) { return PTR_STACK_find(&base, item); }
  static void free(Stack* stack) { PTR_STACK_free(stack != nullptr ? &stack->base : nullptr); }
  // Frees every non-null item with free_item, then the stack.
  static void pop_free(Stack* stack, void (*free_item)(T*)) {
    if (stack == nullptr) return;
    for (int i = 0; i < stack->count(); ++i) {
      if (T* item = stack->value(i); item != nullptr) free_item(item);
    }
    PTR_STACK_free(&stack->base);
  }
};
