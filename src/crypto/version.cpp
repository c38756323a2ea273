// The library's version, from the one version number of the project.
#include <kestrav/version.h>

extern "C" KESTRAV_API const char* KESTRAV_version_text(void) { return KESTRAV_VERSION_TEXT; }
