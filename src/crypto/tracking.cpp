#include "crypto/crypto.h"

// Allocation tracking is off from the start and no exported call turns it on, so the
// switch only keeps its bookkeeping; the tracker's records are not kept.
namespace {
int g_tracking_bits = 0;
int g_disable_depth = 0;
unsigned long g_disabling_thread = 0;
}  // namespace

int CRYPTO_set_tracking_mode(int mode) {
  KV_WRITE_LOCKED(CRYPTO_LOCK_DEBUG_MALLOC);
  int previous = g_tracking_bits;
  constexpr int kOn = 1;
  constexpr int kEnabled = 2;
  switch (mode) {
    case 0:
      g_tracking_bits = 0;
      g_disable_depth = 0;
      break;
    case 1:
      g_tracking_bits = kOn | kEnabled;
      g_disable_depth = 0;
      break;
    case 3:
      if ((g_tracking_bits & kOn) != 0) {
        if (g_disable_depth == 0 || g_disabling_thread != CRYPTO_current_thread_id()) {
          KV_LOCK(CRYPTO_WRITE_UNLOCK, CRYPTO_LOCK_DEBUG_MALLOC);
          KV_LOCK(CRYPTO_WRITE_LOCK, CRYPTO_LOCK_DEBUG_MALLOC2);
          KV_LOCK(CRYPTO_WRITE_LOCK, CRYPTO_LOCK_DEBUG_MALLOC);
          g_tracking_bits &= ~kEnabled;
          g_disabling_thread = CRYPTO_current_thread_id();
        }
        g_disable_depth += 1;
      }
      break;
    case 2:
      if ((g_tracking_bits & kOn) != 0 && g_disable_depth != 0) {
        g_disable_depth -= 1;
        if (g_disable_depth == 0) {
          g_tracking_bits |= kEnabled;
          KV_LOCK(CRYPTO_WRITE_UNLOCK, CRYPTO_LOCK_DEBUG_MALLOC2);
        }
      }
      break;
    default:
      break;
  }
  return previous;
}
