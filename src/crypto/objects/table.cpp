// The built-in object table. The data is generated; what is written here are the proofs,
// checked by the compiler, that the data keeps the promises the lookups build on: rows
// in NID order, and indexes that hold exactly the rows with a key, sorted, with equal
// keys in ascending NID order. A wrong edit of the list fails the build, not a lookup.
#include "crypto/objects/table.h"

#include "crypto/objects/table_data.inc"

namespace {

constexpr bool is_vacant(const ASN1_OBJECT& row) {
  return row.short_name == nullptr && row.long_name == nullptr && row.nid == 0 && row.length == 0 &&
         row.data == nullptr && row.flags == 0;
}

constexpr bool rows_are_sound() {
  for (int n = 0; n < OBJ_NUM_BUILTIN; ++n) {
    const ASN1_OBJECT& row = kObjectTable[n];
    if (n != 0 && is_vacant(row)) continue;
    if (row.nid != n || row.short_name == nullptr || row.long_name == nullptr || row.flags != 0) return false;
    if (row.length < 0 || (row.length == 0) != (row.data == nullptr)) return false;
  }
  return true;
}

constexpr int count_rows(bool with_contents) {
  int count = 0;
  for (const ASN1_OBJECT& row : kObjectTable) {
    if (row.short_name != nullptr && (!with_contents || row.length > 0)) ++count;
  }
  return count;
}

constexpr bool vacancies_are(const int (&expected)[7]) {
  int found = 0;
  for (int n = 1; n < OBJ_NUM_BUILTIN; ++n) {
    if (!is_vacant(kObjectTable[n])) continue;
    if (found == 7 || expected[found] != n) return false;
    ++found;
  }
  return found == 7;
}

// Each entry names a row that has the key, and each is ordered strictly after the one
// before it by (key, NID): so no row appears twice, and with the count equal to the
// number of rows that have the key, every such row appears.
template <int N, typename Compare>
constexpr bool index_is_sorted(const unsigned short (&index)[N], bool needs_contents, Compare compare) {
  for (int i = 0; i < N; ++i) {
    if (index[i] >= OBJ_NUM_BUILTIN) return false;
    const ASN1_OBJECT& row = kObjectTable[index[i]];
    if (row.short_name == nullptr || (needs_contents && row.length == 0)) return false;
    if (i == 0) continue;
    const ASN1_OBJECT& before = kObjectTable[index[i - 1]];
    int order = compare(before, row);
    if (order > 0 || (order == 0 && before.nid >= row.nid)) return false;
  }
  return true;
}

constexpr int by_short_name(const ASN1_OBJECT& a, const ASN1_OBJECT& b) {
  return OBJ_compare_names(a.short_name, b.short_name);
}
constexpr int by_long_name(const ASN1_OBJECT& a, const ASN1_OBJECT& b) {
  return OBJ_compare_names(a.long_name, b.long_name);
}

static_assert(rows_are_sound());
static_assert(count_rows(false) == OBJ_NUM_NAMED);
static_assert(count_rows(true) == OBJ_NUM_WITH_CONTENTS);
static_assert(vacancies_are({102, 118, 350, 511, 772, 774, 775}));
static_assert(index_is_sorted(kObjectsByShortName, false, by_short_name));
static_assert(index_is_sorted(kObjectsByLongName, false, by_long_name));
static_assert(index_is_sorted(kObjectsByContents, true, OBJ_compare_contents));

}  // namespace
