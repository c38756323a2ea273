/* A host built against the installed package: the version its headers name, the version the
 * loaded library answers and the version the package manager reported (the one argument)
 * must all be the one version of the project. */
#include <kestrav/kestrav.h>

#include <stdio.h>
#include <string.h>

#define KESTRAV_TEXT_OF(x) #x
#define KESTRAV_TEXT(x) KESTRAV_TEXT_OF(x)

int main(int argc, char** argv) {
  const char* loaded = KESTRAV_version_text();
  const char* from_macros = KESTRAV_TEXT(KESTRAV_VERSION_MAJOR) "." KESTRAV_TEXT(
      KESTRAV_VERSION_MINOR) "." KESTRAV_TEXT(KESTRAV_VERSION_PATCH);
  int failures = 0;
  if (argc != 2) {
    fprintf(stderr, "usage: version_host EXPECTED_VERSION\n");
    return 2;
  }
  if (loaded == NULL || strcmp(loaded, KESTRAV_VERSION_TEXT) != 0) {
    fprintf(stderr, "version_host: the library says \"%s\", its header \"%s\"\n", loaded ? loaded : "(null)",
            KESTRAV_VERSION_TEXT);
    ++failures;
  }
  if (strcmp(from_macros, KESTRAV_VERSION_TEXT) != 0) {
    fprintf(stderr, "version_host: the number macros give %s, the text macro %s\n", from_macros,
            KESTRAV_VERSION_TEXT);
    ++failures;
  }
  if (KESTRAV_VERSION_NUMBER !=
      ((KESTRAV_VERSION_MAJOR << 16) | (KESTRAV_VERSION_MINOR << 8) | KESTRAV_VERSION_PATCH)) {
    fprintf(stderr, "version_host: KESTRAV_VERSION_NUMBER is not 0xMMNNPP\n");
    ++failures;
  }
  if (strcmp(argv[1], KESTRAV_VERSION_TEXT) != 0) {
    fprintf(stderr, "version_host: the package says %s, the header %s\n", argv[1], KESTRAV_VERSION_TEXT);
    ++failures;
  }
  if (ERR_get_error() != 0) {
    fprintf(stderr, "version_host: asking the version left an error on the queue\n");
    ++failures;
  }
  if (failures == 0) printf("version_host: %s\n", loaded);
  return failures == 0 ? 0 : 1;
}
