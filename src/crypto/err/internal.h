// Shared by the sources of the error module only.
#pragma once

#include "crypto/err/err.h"

// The table record in force, installing the default on first use.
const ERR_TABLE_OPS* err_ops();

// One library's pair of text tables. The catalogue (generated from data/ by
// tools/gen_errors.py) lists them in the order the full registration walks them, then the
// libraries whose own module loads them (own_loader).
struct ERR_LIBRARY_TABLES {
  int library;
  ERR_STRING_ENTRY* functions;
  ERR_STRING_ENTRY* reasons;
  bool own_loader;
};

extern ERR_STRING_ENTRY kErrLibraryTexts[];
extern ERR_STRING_ENTRY kErrGenericReasons[];
extern ERR_STRING_ENTRY kErrSystemFunctions[];
extern const ERR_LIBRARY_TABLES kErrLibraryCatalog[];
extern const int kErrLibraryCatalogSize;
