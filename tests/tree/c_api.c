/* A host written in C: the public headers must compile as strict C99 and the shared
 * library must link and answer without any C++ on the host's side. */
#include <kestrav/kestrav.h>

#include <stdio.h>

static int failures = 0;

static void expect(int ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "c_api: %s\n", what);
    ++failures;
  }
}

static void host_lock(int mode, int n, const char *file, int line) {
  (void)mode;
  (void)n;
  (void)file;
  (void)line;
}

int main(void) {
  expect(CRYPTO_num_locks() == 39, "CRYPTO_num_locks() is not 39");
  CRYPTO_set_locking_callback(host_lock);
  CRYPTO_set_locking_callback(NULL);
  expect(ERR_get_error() == 0, "ERR_get_error() is not 0 on a thread that made no call");
  CRYPTO_free(NULL);
  expect(ERR_get_error() == 0, "CRYPTO_free(NULL) left an error on the queue");
  if (failures != 0) return 1;
  printf("c_api: the C interface answers as declared\n");
  return 0;
}
