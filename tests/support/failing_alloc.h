// The failing allocator: the library's allocation hooks for tests that make allocations
// fail. The hooks are accepted only before the library's first allocation, so a test
// program installs them from a namespace-scope initialiser, ahead of anything else there
// that allocates:
//     const bool g_hooks_installed = testing_support::install_failing_allocator();
// Until a plan is set every call goes through to the C heap.
#pragma once

#include <cstddef>
#include <vector>

namespace testing_support {

// The calls a plan counts and fails; calls of the other kind always go through.
enum class AllocCalls { allocations, resizes, both };

// True when the hooks took (false when something allocated first).
bool install_failing_allocator();

// The next `successes` calls of the chosen kind go through and every one after them fails,
// until the plan is changed; with `once`, only the first of them fails.
void fail_after(long successes, AllocCalls calls = AllocCalls::both, bool once = false);
// Every call goes through again.
void stop_failing();
// Whether a call has failed under the current plan.
bool failure_happened();
// Allocation and resize calls since the hooks went in.
long allocation_calls();
// Blocks allocated through the hooks and not yet freed: a leak check around an operation.
long live_blocks();

// Copies the `size` bytes of `block` just before it is freed, for checks that a secret
// was wiped; watched_bytes() then holds them (empty until the block is freed).
void watch_free(const void* block, std::size_t size);
const std::vector<unsigned char>& watched_bytes();

// Runs call() with only `successes` allocations and resizes granted, then lets every call
// through again; returns what call() returned.
template <typename F>
auto with_successes(long successes, F call) {
  fail_after(successes);
  auto result = call();
  stop_failing();
  return result;
}

}  // namespace testing_support
