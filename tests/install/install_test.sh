#!/usr/bin/env bash
# Installs a configured and built tree into a scratch prefix (and moves it, so nothing may
# depend on where it was put) and uses it as a host developer would, without the sources:
# every installed file in its place (headers, the versioned shared library and its SONAME,
# or the DLL with its import library; pkg-config and CMake package files; the programs);
# the installed library exports exactly exports.txt; each public header compiles alone as
# C99 and as C++98 (on Windows also after <windows.h>); the C host test, a version check and
# the example client build against the installed package with -Wall -Wextra -pedantic
# -Werror, once through pkg-config (as C99 and as C++) and once through find_package(Kestrav)
# (with a version file that refuses the next major version). The version check and the C
# host test then run, under the emulator on a cross build; on the build's own host the
# three clients (pkg-config's, find_package's, the installed one) run against a local
# gnutls-serv, which is skipped when gnutls-serv is missing.
#
# Usage: install_test.sh VAR=VALUE...
#   BUILD SOURCE WORK      the built tree, the source tree, a scratch folder (emptied first)
#   VERSION                the project's version
#   CC CXX                 the build's compilers; TOOLCHAIN its toolchain file (cross builds)
#   SYSTEM                 Linux or Windows; CROSS 1 when the build is for another machine
#   OBJDUMP NM PYTHON      tools of the build
#   FLAGS                  extra compile and link flags the library needs of its hosts
#                          (the sanitizers)
#   EMULATOR               what runs a cross build's programs (qemu-arm, Wine), if anything
set -uo pipefail

for arg in "$@"; do
  case $arg in
    *=*) declare "${arg%%=*}=${arg#*=}" ;;
    *) echo "install_test: not VAR=VALUE: $arg" >&2; exit 2 ;;
  esac
done
: "${BUILD:?}" "${SOURCE:?}" "${WORK:?}" "${VERSION:?}" "${CC:?}" "${CXX:?}" "${SYSTEM:?}"
: "${CROSS:=0}" "${TOOLCHAIN:=}" "${OBJDUMP:=objdump}" "${NM:=nm}" "${PYTHON:=python3}" "${FLAGS:=}" "${EMULATOR:=}"
read -r -a flags <<<"$FLAGS"

failures=0
fail() {
  echo "install_test: FAIL: $*" >&2
  failures=$((failures + 1))
}
ok() { echo "install_test: ok: $*"; }
# Runs a command quietly, showing its output only when it fails.
quiet() {
  local log
  log=$("$@" 2>&1) || {
    echo "$log" >&2
    return 1
  }
}

rm -rf "$WORK"
mkdir -p "$WORK"
prefix=$WORK/prefix
major=${VERSION%%.*}

# --- the install ------------------------------------------------------------------------
# Into one folder, then moved to another: nothing installed may depend on where it was put.
if ! quiet cmake --install "$BUILD" --prefix "$WORK/first-place"; then
  fail "cmake --install $BUILD --prefix $WORK/first-place"
  exit 1
fi
mv "$WORK/first-place" "$prefix"
ok "installed, and moved to $prefix"
if grep -rlF "$WORK/first-place" "$prefix/lib/pkgconfig" "$prefix/lib/cmake" >/dev/null 2>&1; then
  fail "the package files name the folder they were installed into"
fi

expect_file() {
  if [[ -f $prefix/$1 ]]; then return 0; fi
  fail "missing $1"
  return 1
}
for header in "$SOURCE"/include/kestrav/*.h; do
  expect_file "include/kestrav/$(basename "$header")"
done
expect_file include/kestrav/version.h
if [[ $SYSTEM == Windows ]]; then
  library=$prefix/bin/kestrav.dll
  expect_file bin/kestrav.dll
  expect_file lib/kestrav.dll.a
  exe=.exe
else
  library=$prefix/lib/libkestrav.so.$VERSION
  expect_file "lib/libkestrav.so.$VERSION"
  [[ $(readlink "$prefix/lib/libkestrav.so.$major") == "libkestrav.so.$VERSION" ]] ||
    fail "lib/libkestrav.so.$major does not point at libkestrav.so.$VERSION"
  [[ $(readlink "$prefix/lib/libkestrav.so") == "libkestrav.so.$major" ]] ||
    fail "lib/libkestrav.so does not point at libkestrav.so.$major"
  soname=$("$OBJDUMP" -p "$library" 2>/dev/null | awk '$1 == "SONAME" { print $2 }')
  [[ $soname == "libkestrav.so.$major" ]] || fail "the SONAME is '$soname', not libkestrav.so.$major"
  exe=
fi
expect_file lib/pkgconfig/kestrav.pc
for f in KestravConfig.cmake KestravConfigVersion.cmake KestravTargets.cmake; do
  expect_file "lib/cmake/Kestrav/$f"
done
expect_file "bin/kestrav-rehash$exe"
example=
if [[ -f $SOURCE/examples/kestrav-client.c ]]; then
  example=$SOURCE/examples/kestrav-client.c
  expect_file "bin/kestrav-client$exe"
fi
for f in host-guide.md CHANGELOG.md README.md; do
  expect_file "share/doc/kestrav/$f"
done
[[ $failures -eq 0 ]] && ok "every file in its place"

# --- the installed library's exports ------------------------------------------------------
if [[ $SYSTEM == Windows ]]; then
  read_exports=(--objdump "$OBJDUMP")
else
  read_exports=(--nm "$NM")
fi
if quiet "$PYTHON" "$SOURCE/tools/check_exports.py" "${read_exports[@]}" "$library" "$SOURCE/exports.txt" \
  "$SOURCE/src"; then
  ok "the installed library exports exactly exports.txt"
else
  fail "the installed library's exports"
fi

# Every exported function is declared in an installed header, or no host could call it.
undeclared=()
while read -r name; do
  [[ -z $name || $name == \#* ]] && continue
  cat "$prefix"/include/kestrav/*.h | tr '\n' ' ' | grep -qE "KESTRAV_API [^;]*\b${name} *\(" ||
    undeclared+=("$name")
done <"$SOURCE/exports.txt"
if [[ ${#undeclared[@]} -eq 0 ]]; then
  ok "every function of exports.txt is declared in the installed headers"
else
  fail "exported but declared in no installed header: ${undeclared[*]}"
fi

# --- the headers, each alone, from the prefix only ------------------------------------------
strict=(-Wall -Wextra -pedantic -Werror)
headers_ok=1
for header in "$prefix"/include/kestrav/*.h; do
  name=$(basename "$header")
  # A declaration of its own, so that a header with nothing to declare (export.h) is no
  # empty translation unit.
  printf '#include <kestrav/%s>\ntypedef int kestrav_header_check;\n' "$name" >"$WORK/header.c"
  quiet "$CC" -std=c99 "${strict[@]}" -I"$prefix/include" -fsyntax-only "$WORK/header.c" ||
    { fail "$name alone as C99"; headers_ok=0; }
  quiet "$CXX" -x c++ -std=c++98 "${strict[@]}" -I"$prefix/include" -fsyntax-only "$WORK/header.c" ||
    { fail "$name alone as C++98"; headers_ok=0; }
done
[[ $headers_ok -eq 1 ]] && ok "each header compiles alone as C99 and as C++98"
if [[ $SYSTEM == Windows ]]; then
  # A Windows host includes <windows.h> first, whose <wincrypt.h> has an X509_NAME of its own.
  printf '#include <windows.h>\n#include <kestrav/kestrav.h>\nint host_name(X509_NAME* name);\n' >"$WORK/windows.c"
  if quiet "$CC" -std=c99 "${strict[@]}" -I"$prefix/include" -fsyntax-only "$WORK/windows.c" &&
    quiet "$CXX" -x c++ -std=c++98 "${strict[@]}" -I"$prefix/include" -fsyntax-only "$WORK/windows.c"; then
    ok "the headers compile after <windows.h> as C99 and as C++98"
  else
    fail "the headers after <windows.h>"
  fi
fi

# --- pkg-config -----------------------------------------------------------------------------
# Only the scratch prefix: nothing of the system's own may be found.
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR
pc_version=$(pkg-config --modversion kestrav 2>&1)
[[ $pc_version == "$VERSION" ]] || fail "pkg-config --modversion kestrav says '$pc_version', not $VERSION"
read -r -a pc_cflags <<<"$(pkg-config --cflags kestrav)"
read -r -a pc_libs <<<"$(pkg-config --libs kestrav)"
[[ ${#pc_libs[@]} -gt 0 ]] || fail "pkg-config --libs kestrav gave nothing"

# build_pc NAME SOURCE LANGUAGE [LIBRARY...]: the program WORK/pc/NAME from one source, C99
# or C++, with the host's own further libraries.
mkdir -p "$WORK/pc"
build_pc() {
  local name=$1 source=$2 language=$3 compiler
  shift 3
  case $language in
    c99) compiler=("$CC" -std=c99) ;;
    c++) compiler=("$CXX" -x c++ -std=c++11) ;;
  esac
  if quiet "${compiler[@]}" "${strict[@]}" "${flags[@]}" "${pc_cflags[@]}" -o "$WORK/pc/$name$exe" "$source" \
    -x none "${pc_libs[@]}" "$@" "${flags[@]}"; then
    return 0
  fi
  fail "$(basename "$source") as $language through pkg-config"
  return 1
}
before=$failures
build_pc version_host "$SOURCE/tests/install/version_host.c" c99
build_pc c_api "$SOURCE/tests/tree/c_api.c" c99
build_pc c_api_cxx "$SOURCE/tests/tree/c_api.c" c++
if [[ -n $example ]]; then
  # The example's own needs: the system's sockets and threads.
  if [[ $SYSTEM == Windows ]]; then
    example_libs=(-lws2_32)
  else
    example_libs=(-pthread)
  fi
  build_pc kestrav-client "$example" c99 "${example_libs[@]}"
  build_pc kestrav-client-cxx "$example" c++ "${example_libs[@]}"
fi
[[ $failures -eq $before ]] &&
  ok "built through pkg-config: version_host, c_api$([[ -n $example ]] && echo " and the example client") as C99, c_api$([[ -n $example ]] && echo " and the example") also as C++"

# --- find_package -------------------------------------------------------------------------
cmake_args=(-S "$SOURCE/tests/install/consumer" -B "$WORK/cmake" -DCMAKE_PREFIX_PATH="$prefix"
            -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" -DKESTRAV_EXPECTED_VERSION="$VERSION"
            -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_EXE_LINKER_FLAGS="$FLAGS")
[[ -n $TOOLCHAIN ]] && cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN")
[[ -n $example ]] && cmake_args+=(-DKESTRAV_EXAMPLE_DIR="$(dirname "$example")")
if quiet env -u CMAKE_C_COMPILER_LAUNCHER -u CMAKE_CXX_COMPILER_LAUNCHER cmake "${cmake_args[@]}" &&
  quiet cmake --build "$WORK/cmake"; then
  ok "built through find_package(Kestrav): the version check$([[ -n $example ]] && echo " and the example client")"
else
  fail "the out-of-tree build through find_package(Kestrav)"
fi

# --- running them -----------------------------------------------------------------------------
read -r -a emulator <<<"$EMULATOR"
if [[ $SYSTEM == Windows ]]; then
  # A Windows program finds its DLL beside itself.
  cp "$prefix/bin/kestrav.dll" "$WORK/pc/" && cp "$prefix/bin/kestrav.dll" "$WORK/cmake/" 2>/dev/null
fi
run_in_work() { (cd "$WORK" && LD_LIBRARY_PATH=$prefix/lib "${emulator[@]}" "$@"); }
if [[ $CROSS == 1 && ${#emulator[@]} -eq 0 ]]; then
  ok "a cross build without an emulator: the programs are not run here"
  [[ $failures -eq 0 ]] && echo "install_test: passed" || echo "install_test: $failures failure(s)"
  [[ $failures -eq 0 ]]
  exit
fi
before=$failures
quiet run_in_work "$WORK/pc/version_host$exe" "$pc_version" ||
  fail "version_host (pkg-config) against the installed library"
quiet run_in_work "$WORK/cmake/version_host$exe" "$VERSION" || fail "version_host (find_package)"
quiet run_in_work "$WORK/pc/c_api$exe" || fail "c_api (pkg-config, C99) against the installed library"
quiet run_in_work "$WORK/pc/c_api_cxx$exe" || fail "c_api (pkg-config, C++) against the installed library"
[[ $failures -eq $before ]] &&
  ok "the version check and the C host test ran against the installed library${EMULATOR:+ (under ${emulator[0]##*/})}"

if [[ $CROSS == 1 ]]; then
  echo "install_test: a cross build: the clients are not run against a server"
elif [[ -z $example ]]; then
  echo "install_test: no examples/kestrav-client.c in this tree: no client run"
else
  . "$SOURCE/tests/install/run_client.sh"
fi

if [[ $failures -eq 0 ]]; then
  echo "install_test: passed"
  exit 0
fi
echo "install_test: $failures failure(s)"
exit 1
