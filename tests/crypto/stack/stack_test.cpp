/*
 * Exercises the pointer stack through its C functions and the typed Stack view: growth, insertion,
 * removal, copying, sorting and searching, with null and out-of-range arguments. The stacks hold
 * addresses of ints owned by each test, so most checks compare either pointers, for identity, or
 * the ints behind them, for order. Searching depends on shared state inside the stack, a
 * comparison function and a sorted flag, and several tests follow when that flag is set, kept or
 * cleared. An allocator that can be told to fail is installed during static initialization, so
 * that failed growth can be tested.
 */
#include "crypto/stack/stack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "crypto/crypto.h"
#include "support/failing_alloc.h"

namespace {

using testing_support::AllocCalls;
using testing_support::fail_after;
using testing_support::install_failing_allocator;
using testing_support::stop_failing;

// The hooks go in before the first library allocation, the only time they are accepted.
const bool g_hooks_installed = install_failing_allocator();

// The arguments are addresses of slots, as qsort would pass them for an array of pointers, hence
// the double dereference. Subtracting two comparisons gives -1, 0 or 1 and cannot overflow, unlike
// x - y for values far apart.
int compare_ints(const void* const* a, const void* const* b) {
  int x = *static_cast<const int*>(*a);
  int y = *static_cast<const int*>(*b);
  return (x > y) - (x < y);
}

// Frees the stack but not its items, which belong to the test's own variables.
struct StackDeleter {
  void operator()(PTR_STACK* stack) const { PTR_STACK_free(stack); }
};
using StackPtr = std::unique_ptr<PTR_STACK, StackDeleter>;

// Builds a stack holding pointers to the given ints, in order.
StackPtr make_stack(std::vector<int>& values, PTR_STACK_COMPARE_FN compare) {
  // The stack keeps the addresses of the vector's elements, so the vector must outlive it and must
  // not be resized meanwhile.
  StackPtr stack(PTR_STACK_new(compare));
  EXPECT_NE(stack, nullptr);
  for (int& v : values) EXPECT_GT(PTR_STACK_push(stack.get(), &v), 0);
  return stack;
}

// Reads the ints behind the items in stack order. Each item is dereferenced, so the stack must
// hold no null items.
std::vector<int> contents(const PTR_STACK* stack) {
  std::vector<int> out;
  for (int i = 0; i < PTR_STACK_count(stack); ++i)
    out.push_back(*static_cast<int*>(PTR_STACK_value(stack, i)));
  return out;
}

// The array doubles as soon as an insertion would fill it, so one slot stays spare. From capacity
// 4, three pushes fit and the fourth moves to 8; the seventh still fits and the eighth moves to
// 16. Push returns the new count.
TEST(Stack, GrowsOneInsertionEarlyByDoubling) {
  StackPtr stack(PTR_STACK_new_null());
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(stack->capacity, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(stack->items[i], nullptr);

  int v[8] = {};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(PTR_STACK_push(stack.get(), &v[i]), i + 1);
  EXPECT_EQ(stack->capacity, 4);
  EXPECT_EQ(PTR_STACK_push(stack.get(), &v[3]), 4);
  EXPECT_EQ(stack->capacity, 8);
  for (int i = 4; i < 7; ++i) EXPECT_EQ(PTR_STACK_push(stack.get(), &v[i]), i + 1);
  EXPECT_EQ(stack->capacity, 8);
  EXPECT_EQ(PTR_STACK_push(stack.get(), &v[7]), 8);
  EXPECT_EQ(stack->capacity, 16);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(PTR_STACK_value(stack.get(), i), &v[i]);
}

TEST(Stack, FailedGrowthLeavesTheStackUnchanged) {
  ASSERT_TRUE(g_hooks_installed);
  std::vector<int> values = {1, 2, 3};
  StackPtr stack = make_stack(values, nullptr);
  int extra = 4;
  // Three items in a capacity of 4 mean that the next insertion must grow the array, so both calls
  // reach the failing resize.
  fail_after(0, AllocCalls::resizes);
  EXPECT_EQ(PTR_STACK_push(stack.get(), &extra), 0);
  EXPECT_EQ(PTR_STACK_unshift(stack.get(), &extra), 0);
  stop_failing();
  EXPECT_EQ(stack->capacity, 4);
  EXPECT_EQ(contents(stack.get()), (std::vector<int>{1, 2, 3}));
  // The same push succeeds once allocation works again, so the failure left the stack usable.
  EXPECT_EQ(PTR_STACK_push(stack.get(), &extra), 4);
}

TEST(Stack, InsertPlacesItemsByPosition) {
  struct Case {
    int where;
    std::vector<int> expected;
  };
  // With three items, positions 0 to 2 insert before the item there. Negative positions, the count
  // itself (3) and anything beyond it append.
  const Case cases[] = {
      {-5, {0, 1, 2, 9}}, {-1, {0, 1, 2, 9}}, {3, {0, 1, 2, 9}}, {100, {0, 1, 2, 9}},
      {0, {9, 0, 1, 2}},  {1, {0, 9, 1, 2}},  {2, {0, 1, 9, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    std::vector<int> values = {0, 1, 2};
    StackPtr stack = make_stack(values, nullptr);
    int nine = 9;
    EXPECT_EQ(PTR_STACK_insert(stack.get(), &nine, c.where), 4);
    EXPECT_EQ(contents(stack.get()), c.expected);
  }
}

TEST(Stack, RemovalAndAccessOperations) {
  std::vector<int> values = {10, 11, 12, 13, 14};
  StackPtr stack = make_stack(values, nullptr);
  PTR_STACK* s = stack.get();

  // Shift takes 10 and pop takes 14, leaving 11, 12, 13; index 1 is then 12, so 11 and 13 remain.
  EXPECT_EQ(PTR_STACK_shift(s), &values[0]);
  EXPECT_EQ(PTR_STACK_pop(s), &values[4]);
  EXPECT_EQ(PTR_STACK_delete(s, 1), &values[2]);
  EXPECT_EQ(contents(s), (std::vector<int>{11, 13}));

  int same_value = 13;  // equal to values[3] but not the same pointer
  EXPECT_EQ(PTR_STACK_delete_ptr(s, &same_value), nullptr);
  EXPECT_EQ(PTR_STACK_delete_ptr(s, &values[3]), &values[3]);
  EXPECT_EQ(contents(s), (std::vector<int>{11}));

  EXPECT_EQ(PTR_STACK_set(s, 0, &values[0]), &values[0]);
  EXPECT_EQ(PTR_STACK_value(s, 0), &values[0]);
  // With one item only index 0 exists. Index 1, equal to the count, is refused too, so set
  // replaces items but does not append.
  for (int i : {-1, 1, 2}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(PTR_STACK_value(s, i), nullptr);
    EXPECT_EQ(PTR_STACK_set(s, i, &values[1]), nullptr);
    EXPECT_EQ(PTR_STACK_delete(s, i), nullptr);
  }
  EXPECT_EQ(contents(s), (std::vector<int>{10}));

  EXPECT_EQ(PTR_STACK_pop(s), &values[0]);
  EXPECT_EQ(PTR_STACK_pop(s), nullptr);
  EXPECT_EQ(PTR_STACK_shift(s), nullptr);
  EXPECT_EQ(PTR_STACK_count(s), 0);
}

// A null stack counts as -1, which tells it from an empty one with 0, and it reports itself
// sorted. The void calls at the end have no result to check; they only have to return.
TEST(Stack, NullStackAnswers) {
  int v = 0;
  EXPECT_EQ(PTR_STACK_count(nullptr), -1);
  EXPECT_EQ(PTR_STACK_value(nullptr, 0), nullptr);
  EXPECT_EQ(PTR_STACK_set(nullptr, 0, &v), nullptr);
  EXPECT_EQ(PTR_STACK_push(nullptr, &v), 0);
  EXPECT_EQ(PTR_STACK_insert(nullptr, &v, 0), 0);
  EXPECT_EQ(PTR_STACK_delete(nullptr, 0), nullptr);
  EXPECT_EQ(PTR_STACK_delete_ptr(nullptr, &v), nullptr);
  EXPECT_EQ(PTR_STACK_shift(nullptr), nullptr);
  EXPECT_EQ(PTR_STACK_pop(nullptr), nullptr);
  EXPECT_EQ(PTR_STACK_find(nullptr, &v), -1);
  EXPECT_EQ(PTR_STACK_find_ex(nullptr, &v), -1);
  EXPECT_EQ(PTR_STACK_is_sorted(nullptr), 1);
  EXPECT_EQ(PTR_STACK_copy(nullptr), nullptr);
  PTR_STACK_sort(nullptr);
  PTR_STACK_zero(nullptr);
  PTR_STACK_free(nullptr);
  PTR_STACK_pop_free(nullptr, nullptr);
}

TEST(Stack, ZeroKeepsTheArray) {
  std::vector<int> values = {1, 2, 3, 4, 5};
  StackPtr stack = make_stack(values, nullptr);
  // Saved to show that emptying keeps the same allocation. The five pushes had grown it to 8, and
  // the used slots are set back to null.
  void** items = stack->items;
  PTR_STACK_zero(stack.get());
  EXPECT_EQ(PTR_STACK_count(stack.get()), 0);
  EXPECT_EQ(stack->items, items);
  EXPECT_EQ(stack->capacity, 8);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(stack->items[i], nullptr);
}

TEST(Stack, CopyIsIndependentAndKeepsState) {
  std::vector<int> values = {3, 1, 2, 5, 4};
  StackPtr stack = make_stack(values, compare_ints);
  PTR_STACK_sort(stack.get());
  // Copied after sorting, so that the flag has a set value to carry over. The copy shares the item
  // pointers but has its own array, which is why the pop below leaves the source at five items.
  StackPtr copy(PTR_STACK_copy(stack.get()));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->capacity, stack->capacity);
  EXPECT_EQ(copy->compare, stack->compare);
  EXPECT_EQ(copy->sorted, 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(PTR_STACK_value(copy.get(), i), PTR_STACK_value(stack.get(), i));

  // The largest value, 5, was at index 3 of the unsorted vector and is last after sorting.
  EXPECT_EQ(PTR_STACK_pop(copy.get()), &values[3]);
  EXPECT_EQ(PTR_STACK_count(stack.get()), 5);
  EXPECT_EQ(contents(stack.get()), (std::vector<int>{1, 2, 3, 4, 5}));
}

// A global, because the free callback is a plain function that receives nothing but the item.
std::vector<int> g_freed;
void record_free(void* item) { g_freed.push_back(*static_cast<int*>(item)); }

TEST(Stack, PopFreeSkipsNullItemsInOrder) {
  std::vector<int> values = {7, 8, 9};
  StackPtr stack = make_stack(values, nullptr);
  // Makes the items 7, null, 8, 9. record_free dereferences its argument, so the null must be
  // skipped before the callback is called.
  ASSERT_EQ(PTR_STACK_insert(stack.get(), nullptr, 1), 4);
  g_freed.clear();
  // pop_free also frees the stack itself, so the owning pointer has to give it up first or it
  // would be freed twice.
  PTR_STACK_pop_free(stack.release(), record_free);
  EXPECT_EQ(g_freed, (std::vector<int>{7, 8, 9}));
}

// Without a comparison function a search matches the pointer, not the value: another int holding 5
// is not found. Nothing can be sorted either, so the flag stays 0 and the order is unchanged.
TEST(Stack, FindWithoutComparisonMatchesIdentity) {
  std::vector<int> values = {5, 6, 5};
  StackPtr stack = make_stack(values, nullptr);
  int other_five = 5;
  EXPECT_EQ(PTR_STACK_find(stack.get(), &values[2]), 2);
  EXPECT_EQ(PTR_STACK_find(stack.get(), &other_five), -1);
  EXPECT_EQ(PTR_STACK_find_ex(stack.get(), &other_five), -1);
  EXPECT_EQ(PTR_STACK_is_sorted(stack.get()), 0);
  EXPECT_EQ(contents(stack.get()), (std::vector<int>{5, 6, 5}));
}

TEST(Stack, FindSortsOnceAndInsertionClearsSorted) {
  std::vector<int> values = {4, 2, 3, 1};
  StackPtr stack = make_stack(values, compare_ints);
  int key = 3;
  // The search sorts first, so the index refers to the new order: 3 is third in 1, 2, 3, 4.
  EXPECT_EQ(PTR_STACK_find(stack.get(), &key), 2);
  EXPECT_EQ(PTR_STACK_is_sorted(stack.get()), 1);
  EXPECT_EQ(contents(stack.get()), (std::vector<int>{1, 2, 3, 4}));

  // Scramble behind the flag's back: a search that sorted again would restore the order.
  void* first = PTR_STACK_value(stack.get(), 0);
  // Set does not clear the flag, so swapping the first and last items leaves a stack that is still
  // marked sorted. The key 3 stays at index 2, where the search can still reach it.
  PTR_STACK_set(stack.get(), 0, PTR_STACK_value(stack.get(), 3));
  PTR_STACK_set(stack.get(), 3, first);
  EXPECT_EQ(PTR_STACK_find(stack.get(), &key), 2);
  EXPECT_EQ(contents(stack.get()), (std::vector<int>{4, 2, 3, 1}));

  int zero = 0;
  // Push does clear the flag, so the next search sorts again and finds 0 at the front.
  ASSERT_EQ(PTR_STACK_push(stack.get(), &zero), 5);
  EXPECT_EQ(PTR_STACK_is_sorted(stack.get()), 0);
  EXPECT_EQ(PTR_STACK_find(stack.get(), &zero), 0);
  EXPECT_EQ(contents(stack.get()), (std::vector<int>{0, 1, 2, 3, 4}));

  EXPECT_EQ(PTR_STACK_find(stack.get(), nullptr), -1);
  EXPECT_EQ(PTR_STACK_find_ex(stack.get(), nullptr), -1);
}

// Swapping the arguments reverses the order without negating a result. As a separate function it
// also has a different address, which the next test needs.
int compare_ints_reversed(const void* const* a, const void* const* b) { return compare_ints(b, a); }

TEST(Stack, SetCompareClearsSortedOnlyOnChange) {
  std::vector<int> values = {2, 1};
  StackPtr stack = make_stack(values, compare_ints);
  PTR_STACK_sort(stack.get());
  // The return value is the previous function. Setting the same one again keeps the flag, while a
  // different one makes the existing order meaningless and clears it.
  EXPECT_EQ(PTR_STACK_set_compare(stack.get(), compare_ints), compare_ints);
  EXPECT_EQ(PTR_STACK_is_sorted(stack.get()), 1);
  EXPECT_EQ(PTR_STACK_set_compare(stack.get(), compare_ints_reversed), compare_ints);
  EXPECT_EQ(PTR_STACK_is_sorted(stack.get()), 0);
  PTR_STACK_sort(stack.get());
  EXPECT_EQ(contents(stack.get()), (std::vector<int>{2, 1}));
}

TEST(Stack, FindReturnsTheFirstOfEqualItems) {
  const std::vector<int> layouts[] = {
      {1, 2, 2, 2, 3}, {2, 2, 2, 2, 2}, {2, 2, 3}, {1, 2, 2}, {2}, {1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 3},
  };
  for (std::vector<int> values : layouts) {
    SCOPED_TRACE(::testing::PrintToString(values));
    StackPtr stack = make_stack(values, compare_ints);
    int two = 2;
    // The layouts are already in order, so the index from std::lower_bound is valid in the stack
    // too: 1 for {1, 2, 2, 2, 3}.
    int expected = static_cast<int>(std::lower_bound(values.begin(), values.end(), 2) - values.begin());
    EXPECT_EQ(PTR_STACK_find(stack.get(), &two), expected);
    int at = PTR_STACK_find_ex(stack.get(), &two);
    ASSERT_GE(at, 0);
    // find_ex may stop at any of the equal items, so only the value is checked, not the index.
    EXPECT_EQ(*static_cast<int*>(PTR_STACK_value(stack.get(), at)), 2);
  }
}

// Against std::sort on random data: find gives the first equal item or -1, and find_ex on
// a miss gives a neighbour of the insertion point (the last item the search probed).
TEST(Stack, SearchAgreesWithReferenceOnRandomData) {
  // A fixed seed makes std::mt19937 repeat the same data on each run, and the trace names the
  // round that failed.
  const unsigned seed = 20240611;
  SCOPED_TRACE(seed);
  std::mt19937 rng(seed);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    // Sizes run from 0 to 59, so empty stacks can occur.
    std::vector<int> values(rng() % 60);
    for (int& v : values) v = static_cast<int>(rng() % 40) * 2;  // even: odd keys miss
    StackPtr stack = make_stack(values, compare_ints);
    std::vector<int> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    // The values are even numbers from 0 to 78, so these keys fall below, between, on and above
    // them.
    for (int key = -1; key <= 80; ++key) {
      auto lower = std::lower_bound(sorted.begin(), sorted.end(), key);
      int insertion = static_cast<int>(lower - sorted.begin());
      bool present = lower != sorted.end() && *lower == key;
      EXPECT_EQ(PTR_STACK_find(stack.get(), &key), present ? insertion : -1) << key;
      int ex = PTR_STACK_find_ex(stack.get(), &key);
      if (present) {
        ASSERT_GE(ex, 0) << key;
        EXPECT_EQ(*static_cast<int*>(PTR_STACK_value(stack.get(), ex)), key);
      } else if (sorted.empty()) {
        EXPECT_EQ(ex, -1);
      } else {
        // For items 2 and 6 and key 3 the insertion point is 1, so 0 or 1 is right. At the ends
        // one neighbour does not exist, and the two bounds that follow rule it out.
        EXPECT_TRUE(ex == insertion || ex == insertion - 1) << key << " -> " << ex;
        EXPECT_GE(ex, 0);
        EXPECT_LT(ex, PTR_STACK_count(stack.get()));
      }
    }
    EXPECT_EQ(contents(stack.get()), sorted);
  }
}

TEST(Stack, TypedView) {
  using IntStack = Stack<int>;
  // A lambda without captures converts to the plain function pointer the stack takes. The
  // subtraction is enough for the small values used here.
  IntStack* stack = IntStack::make([](const void* const* a, const void* const* b) {
    return *static_cast<const int*>(*a) - *static_cast<const int*>(*b);
  });
  ASSERT_NE(stack, nullptr);
  int values[] = {30, 10, 20};
  for (int& v : values) EXPECT_GT(stack->push(&v), 0);
  EXPECT_EQ(stack->count(), 3);
  // The search sorts the items to 10, 20, 30, which is why 20 is at index 1, the bottom item is
  // &values[1] and the pop gives &values[0].
  EXPECT_EQ(stack->find(&values[2]), 1);
  EXPECT_EQ(stack->value(0), &values[1]);
  EXPECT_EQ(stack->pop(), &values[0]);
  IntStack::free(stack);

  // Static, so the lambda below can count without a capture; with one it would no longer convert
  // to a function pointer.
  static int freed = 0;
  IntStack* owned = IntStack::make();
  ASSERT_NE(owned, nullptr);
  EXPECT_GT(owned->push(&values[0]), 0);
  EXPECT_GT(owned->push(nullptr), 0);  // null items are skipped
  EXPECT_GT(owned->push(&values[1]), 0);
  IntStack::pop_free(owned, [](int*) { ++freed; });
  EXPECT_EQ(freed, 2);
}

}  // namespace
