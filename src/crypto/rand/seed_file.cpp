// The seed file: read into the pool at start, written with fresh output before the
// process ends, so that each run starts from what the previous one gathered.
#include <climits>
#include <cstdio>

#include "crypto/crypto.h"
#include "crypto/rand/rand.h"
#include "platform/platform.h"

namespace {

constexpr int kSeedBlock = 1024;

}  // namespace

extern "C" KESTRAV_API int RAND_load_file(const char* file, long max_bytes) {
  if (file == nullptr) return 0;
  // The file's status record (times, size, inode) varies a little between machines and
  // runs; it is mixed in without credit.
  unsigned char status[platform::kFileStatusMaxSize];
  int status_length = platform::file_status(file, status, static_cast<int>(sizeof status));
  if (status_length < 0) return 0;
  RAND_add(status, status_length, 0.0);
  if (max_bytes == 0) return 0;

  std::FILE* in = std::fopen(file, "rb");
  if (in == nullptr) return 0;
  // Zeroed, so that the tail added after a short read is defined; only the bytes
  // actually read are credited.
  unsigned char buffer[kSeedBlock] = {};
  long long total = 0;
  for (;;) {
    int n = max_bytes > 0 && max_bytes < kSeedBlock ? static_cast<int>(max_bytes) : kSeedBlock;
    std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(n), in);
    if (got == 0) break;
    RAND_add(buffer, n, static_cast<double>(got));
    total += static_cast<long long>(got);
    if (max_bytes > 0) {
      max_bytes -= n;
      if (max_bytes <= 0) break;
    }
  }
  std::fclose(in);
  CRYPTO_wipe(buffer, sizeof buffer);
  return total > INT_MAX ? INT_MAX : static_cast<int>(total);
}

extern "C" KESTRAV_API int RAND_write_file(const char* file) {
  if (file == nullptr) return 0;
  unsigned char status[platform::kFileStatusMaxSize];
  (void)platform::file_status(file, status, static_cast<int>(sizeof status));
  // Fresh seed is as secret as the pool it came from: a file made here is the owner's only.
  std::FILE* out = platform::file_open_owner_only(file);
  if (out == nullptr) return 0;
  unsigned char buffer[kSeedBlock] = {};
  int r = RAND_bytes(buffer, kSeedBlock);
  std::size_t written = std::fwrite(buffer, 1, sizeof buffer, out);
  // Buffered writes may fail only when the file is closed.
  bool closed = std::fclose(out) == 0;
  CRYPTO_wipe(buffer, sizeof buffer);
  if (r <= 0) return -1;
  if (written != sizeof buffer || !closed) return 0;
  return static_cast<int>(written);
}
