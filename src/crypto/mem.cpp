// Allocation through replaceable hooks. Exactly one form of each hook is active: a hook
// installed in its plain form is reached through an adapter that drops file and line, so
// every allocation below calls the file-and-line form.
#include <atomic>
#include <cstring>

#include "crypto/crypto.h"
#include "platform/platform.h"

namespace {

// Adapters that give the platform heap the signatures of the plain hooks, so it can serve as the
// default without a special case in the calls below.
void* system_alloc(std::size_t size) { return platform::mem_alloc(size); }
void* system_resize(void* block, std::size_t size) { return platform::mem_realloc(block, size); }
void system_free(void* block) { platform::mem_free(block); }

// For allocation, resizing and pinned allocation one member of the plain/_ex pair is set and the
// other is null; the call_ functions test only the _ex member, so a setter has to write both
// halves. Release has a single form, since it takes no file or line. The pinned set has no resize
// hook.
struct HookSet {
  CRYPTO_ALLOC_FN alloc_plain = system_alloc;
  CRYPTO_ALLOC_EX_FN alloc_ex = nullptr;
  CRYPTO_RESIZE_FN resize_plain = system_resize;
  CRYPTO_RESIZE_EX_FN resize_ex = nullptr;
  CRYPTO_FREE_FN release = system_free;
  CRYPTO_ALLOC_FN pinned_alloc_plain = system_alloc;
  CRYPTO_ALLOC_EX_FN pinned_alloc_ex = nullptr;
  CRYPTO_FREE_FN pinned_release = system_free;
};

// Read without a lock. The setters write it only while g_customisable is still 1, so the hooks
// stay fixed once an allocation has gone through alloc_through.
HookSet g_hooks;

// Null means no tracking, and each use tests for it. The five are installed together by
// CRYPTO_set_mem_debug_hooks, but single ones may be null.
CRYPTO_ON_ALLOC_FN g_on_alloc = nullptr;
CRYPTO_ON_RESIZE_FN g_on_resize = nullptr;
CRYPTO_ON_FREE_FN g_on_free = nullptr;
CRYPTO_SET_OPTIONS_FN g_set_options = nullptr;
CRYPTO_GET_OPTIONS_FN g_get_options = nullptr;

// Hooks may be replaced only before the first allocation, and tracking hooks only before
// the first allocation that reached one. Every thread's allocation clears them, so they
// are atomic; relaxed order is enough for flags that only ever go from 1 to 0.
std::atomic<int> g_customisable{1};
// Stays 1 through allocations made while g_on_alloc is null, so tracking can still be installed
// after memory is in use.
std::atomic<int> g_tracking_customisable{1};

bool hooks_open() { return g_customisable.load(std::memory_order_relaxed) != 0; }

// Picks the active form: with alloc_ex null, file and line are dropped and alloc_plain is called,
// which is then non-null by the rule of HookSet.
void* call_alloc(std::size_t size, const char* file, int line) {
  return g_hooks.alloc_ex != nullptr ? g_hooks.alloc_ex(size, file, line) : g_hooks.alloc_plain(size);
}

void* call_pinned_alloc(std::size_t size, const char* file, int line) {
  return g_hooks.pinned_alloc_ex != nullptr ? g_hooks.pinned_alloc_ex(size, file, line)
                                            : g_hooks.pinned_alloc_plain(size);
}

void* call_resize(void* block, std::size_t size, const char* file, int line) {
  return g_hooks.resize_ex != nullptr ? g_hooks.resize_ex(block, size, file, line)
                                      : g_hooks.resize_plain(block, size);
}

using AllocCall = void* (*)(std::size_t, const char*, int);

// Shared body of the ordinary and pinned allocators; `call` decides which hook set serves the
// request. A tracking hook sees each request twice: with 0 and a null block before the allocation,
// then with 1 and the result, which is null if the allocation failed.
void* alloc_through(AllocCall call, int size, const char* file, int line) {
  // Tested before the flags are cleared, so a request for zero or fewer bytes returns null and
  // leaves the hooks replaceable.
  if (size <= 0) return nullptr;
  // Cleared before the hook runs, so even an allocation that fails closes the hook setters for
  // good.
  g_customisable.store(0, std::memory_order_relaxed);
  if (g_on_alloc != nullptr) {
    g_tracking_customisable.store(0, std::memory_order_relaxed);
    g_on_alloc(nullptr, size, file, line, 0);
  }
  auto* block = static_cast<unsigned char*>(call(static_cast<std::size_t>(size), file, line));
  if (g_on_alloc != nullptr) g_on_alloc(block, size, file, line, 1);
  // A large fresh block starts with the wipe counter: its first byte is never left
  // holding whatever the allocator's previous user wrote there.
  if (block != nullptr && size > 2048) block[0] = CRYPTO_wipe_counter();
  return block;
}

}  // namespace

void* CRYPTO_alloc(int size, const char* file, int line) {
  return alloc_through(call_alloc, size, file, line);
}

void* CRYPTO_alloc_pinned(int size, const char* file, int line) {
  return alloc_through(call_pinned_alloc, size, file, line);
}

// Follows realloc for a null block, which becomes a fresh allocation, but not for size 0: that
// returns null and leaves the block allocated and still the caller's. Only the ordinary hooks are
// used, so a block from CRYPTO_alloc_pinned must not come here when the pinned hooks differ.
void* CRYPTO_resize(void* block, int size, const char* file, int line) {
  if (block == nullptr) return CRYPTO_alloc(size, file, line);
  if (size <= 0) return nullptr;
  if (g_on_resize != nullptr) g_on_resize(block, nullptr, size, file, line, 0);
  void* result = call_resize(block, static_cast<std::size_t>(size), file, line);
  if (g_on_resize != nullptr) g_on_resize(block, result, size, file, line, 1);
  return result;
}

// Moves the data to a new block by hand, because a resize hook could move it and release the old
// block with its contents still there. If the allocation fails, the old block is left untouched
// and owned by the caller.
void* CRYPTO_resize_wiped(void* block, int old_length, int size, const char* file, int line) {
  if (block == nullptr) return CRYPTO_alloc(size, file, line);
  if (size <= 0) return nullptr;
  if (g_on_resize != nullptr) g_on_resize(block, nullptr, size, file, line, 0);
  void* result = call_alloc(static_cast<std::size_t>(size), file, line);
  if (result != nullptr) {
    // A negative old_length counts as 0: nothing is copied or wiped, yet the old block is still
    // released.
    std::size_t old = old_length > 0 ? static_cast<std::size_t>(old_length) : 0;
    // Callers only grow; a shrink keeps what fits rather than writing past the new block.
    std::memcpy(result, block, old < static_cast<std::size_t>(size) ? old : static_cast<std::size_t>(size));
    // The wipe covers the whole old length, not just the part copied: with old_length 100 and size
    // 40, 40 bytes are copied and 100 wiped. It must come before the release, after which the
    // block may no longer be touched.
    CRYPTO_wipe(block, old);
    g_hooks.release(block);
  }
  if (g_on_resize != nullptr) g_on_resize(block, result, size, file, line, 1);
  return result;
}

// Null is not filtered out: it reaches the tracking and release hooks, so a replacement release
// function must accept it. OBJ_add_object, for one, frees null entries this way.
extern "C" KESTRAV_API void CRYPTO_free(void* block) {
  if (g_on_free != nullptr) g_on_free(block, 0);
  g_hooks.release(block);
  // The second call passes null because the block no longer exists.
  if (g_on_free != nullptr) g_on_free(nullptr, 1);
}

// Blocks from CRYPTO_alloc_pinned belong here, since pinned_release may differ from the ordinary
// release hook.
void CRYPTO_free_pinned(void* block) {
  if (g_on_free != nullptr) g_on_free(block, 0);
  g_hooks.pinned_release(block);
  if (g_on_free != nullptr) g_on_free(nullptr, 1);
}

// Refuses with 0 and changes nothing if an allocation has already been made or a hook is null, so
// allocate, resize and release always change as a matching set. It overwrites the pinned hooks
// too; separate pinned hooks must therefore be installed after this call.
int CRYPTO_set_mem_hooks(CRYPTO_ALLOC_FN allocate, CRYPTO_RESIZE_FN resize, CRYPTO_FREE_FN release) {
  if (!hooks_open() || allocate == nullptr || resize == nullptr || release == nullptr) return 0;
  g_hooks.alloc_plain = allocate;
  g_hooks.alloc_ex = nullptr;
  g_hooks.resize_plain = resize;
  g_hooks.resize_ex = nullptr;
  g_hooks.release = release;
  g_hooks.pinned_alloc_plain = allocate;
  g_hooks.pinned_alloc_ex = nullptr;
  g_hooks.pinned_release = release;
  return 1;
}

int CRYPTO_set_mem_hooks_ex(CRYPTO_ALLOC_EX_FN allocate, CRYPTO_RESIZE_EX_FN resize, CRYPTO_FREE_FN release) {
  if (!hooks_open() || allocate == nullptr || resize == nullptr || release == nullptr) return 0;
  g_hooks.alloc_plain = nullptr;
  g_hooks.alloc_ex = allocate;
  g_hooks.resize_plain = nullptr;
  g_hooks.resize_ex = resize;
  g_hooks.release = release;
  g_hooks.pinned_alloc_plain = nullptr;
  g_hooks.pinned_alloc_ex = allocate;
  g_hooks.pinned_release = release;
  return 1;
}

// Replaces only the pinned pair and leaves the ordinary hooks alone.
int CRYPTO_set_pinned_mem_hooks(CRYPTO_ALLOC_FN allocate, CRYPTO_FREE_FN release) {
  if (!hooks_open() || allocate == nullptr || release == nullptr) return 0;
  g_hooks.pinned_alloc_plain = allocate;
  g_hooks.pinned_alloc_ex = nullptr;
  g_hooks.pinned_release = release;
  return 1;
}

int CRYPTO_set_pinned_mem_hooks_ex(CRYPTO_ALLOC_EX_FN allocate, CRYPTO_FREE_FN release) {
  if (!hooks_open() || allocate == nullptr || release == nullptr) return 0;
  g_hooks.pinned_alloc_plain = nullptr;
  g_hooks.pinned_alloc_ex = allocate;
  g_hooks.pinned_release = release;
  return 1;
}

// Null hooks are accepted and turn tracking off. Since installation may follow untracked
// allocations, on_free and on_resize can be handed blocks that on_alloc was never told about.
int CRYPTO_set_mem_debug_hooks(CRYPTO_ON_ALLOC_FN on_alloc, CRYPTO_ON_RESIZE_FN on_resize,
                               CRYPTO_ON_FREE_FN on_free, CRYPTO_SET_OPTIONS_FN set_options,
                               CRYPTO_GET_OPTIONS_FN get_options) {
  if (g_tracking_customisable.load(std::memory_order_relaxed) == 0) return 0;
  g_on_alloc = on_alloc;
  g_on_resize = on_resize;
  g_on_free = on_free;
  g_set_options = set_options;
  g_get_options = get_options;
  return 1;
}

namespace {
// Lets callers of the getters pass null for a hook they don't want.
template <typename T>
void give(T* out, T value) {
  if (out != nullptr) *out = value;
}
}  // namespace

// Reports null for allocate and resize when the file-and-line form is active: after
// CRYPTO_set_mem_hooks_ex only release is non-null here, and CRYPTO_get_mem_hooks_ex returns the
// other two.
void CRYPTO_get_mem_hooks(CRYPTO_ALLOC_FN* allocate, CRYPTO_RESIZE_FN* resize, CRYPTO_FREE_FN* release) {
  give(allocate, g_hooks.alloc_ex == nullptr ? g_hooks.alloc_plain : nullptr);
  give(resize, g_hooks.resize_ex == nullptr ? g_hooks.resize_plain : nullptr);
  give(release, g_hooks.release);
}

void CRYPTO_get_mem_hooks_ex(CRYPTO_ALLOC_EX_FN* allocate, CRYPTO_RESIZE_EX_FN* resize,
                             CRYPTO_FREE_FN* release) {
  give(allocate, g_hooks.alloc_ex);
  give(resize, g_hooks.resize_ex);
  give(release, g_hooks.release);
}

void CRYPTO_get_pinned_mem_hooks(CRYPTO_ALLOC_FN* allocate, CRYPTO_FREE_FN* release) {
  give(allocate, g_hooks.pinned_alloc_ex == nullptr ? g_hooks.pinned_alloc_plain : nullptr);
  give(release, g_hooks.pinned_release);
}

void CRYPTO_get_pinned_mem_hooks_ex(CRYPTO_ALLOC_EX_FN* allocate, CRYPTO_FREE_FN* release) {
  give(allocate, g_hooks.pinned_alloc_ex);
  give(release, g_hooks.pinned_release);
}

void CRYPTO_get_mem_debug_hooks(CRYPTO_ON_ALLOC_FN* on_alloc, CRYPTO_ON_RESIZE_FN* on_resize,
                                CRYPTO_ON_FREE_FN* on_free, CRYPTO_SET_OPTIONS_FN* set_options,
                                CRYPTO_GET_OPTIONS_FN* get_options) {
  give(on_alloc, g_on_alloc);
  give(on_resize, g_on_resize);
  give(on_free, g_on_free);
  give(set_options, g_set_options);
  give(get_options, g_get_options);
}

// The options live with the tracking hooks, not here: without a setter hook the value is dropped,
// and without a getter hook the options read as 0.
void CRYPTO_set_mem_debug_options(long options) {
  if (g_set_options != nullptr) g_set_options(options);
}

long CRYPTO_get_mem_debug_options() { return g_get_options != nullptr ? g_get_options() : 0; }
