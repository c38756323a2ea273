#!/usr/bin/env bash
# Builds the library and runs the whole test suite on each target named (all three when
# none is):
#   linux    twice on this host: an optimised build with warnings as errors, whose test
#            programs then run again under valgrind's memcheck, and a debug build under
#            AddressSanitizer and UndefinedBehaviorSanitizer; the big-number tests a third
#            time with the device's 32-bit words; the secret paths under valgrind's memcheck
#            with the secrets marked undefined, at both widths; and the fuzz targets for a
#            minute under libFuzzer and both sanitizers; and the threads test on a
#            ThreadSanitizer build of its own;
#   arm      32-bit little-endian ARM, cross-built and run under qemu-arm;
#   windows  a Windows DLL and its tests, cross-built with MinGW-w64 and run under Wine.
# On a machine that lacks a tool, or under CI, it first installs what it needs from
# Debian's packages.
set -uo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs=$(nproc 2>/dev/null || echo 2)

targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(linux arm windows)
for target in "${targets[@]}"; do
  case $target in
    linux | arm | windows) ;;
    *)
      echo "test.sh: unknown target '$target' (linux, arm, windows)" >&2
      exit 2
      ;;
  esac
done
wants() { [[ " ${targets[*]} " == *" $1 "* ]]; }

# --- tools ---------------------------------------------------------------------------
packages=(cmake ninja-build gcc g++ libgtest-dev googletest python3 binutils)
missing=()
for tool in cmake ninja gcc g++ python3 nm; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
[[ -f /usr/include/gtest/gtest.h ]] || missing+=(gtest)
if wants arm || wants windows; then
  [[ -f /usr/src/googletest/CMakeLists.txt ]] || missing+=(googletest-sources)
fi
if wants linux; then
  # nettle and GMP are the differential tests' oracles; the benchmark program also needs
  # mbedTLS, wolfSSL, Botan and Google Benchmark.
  packages+=(pkg-config nettle-dev libgmp-dev libbenchmark-dev libmbedtls-dev libwolfssl-dev libbotan-2-dev)
  [[ -f /usr/include/gmp.h || -f /usr/include/x86_64-linux-gnu/gmp.h ]] || missing+=(libgmp-dev)
  [[ -f /usr/include/nettle/sha2.h ]] || missing+=(nettle-dev)
  [[ -f /usr/include/benchmark/benchmark.h ]] || missing+=(libbenchmark-dev)
  [[ -f /usr/include/mbedtls/md.h ]] || missing+=(libmbedtls-dev)
  [[ -f /usr/include/wolfssl/wolfcrypt/sp_int.h ]] || missing+=(libwolfssl-dev)
  [[ -f /usr/include/botan-2/botan/bigint.h ]] || missing+=(libbotan-2-dev)
  # The protocol tests' peers: GnuTLS's and NSS's servers and tools (gnutls-serv, certtool,
  # selfserv, certutil, pk12util) and pycryptodome for the scripted servers; the mbedTLS
  # server is built from the tests' own source. An interop test skips where its peer is missing.
  packages+=(gnutls-bin libnss3-tools python3-pycryptodome)
  command -v gnutls-serv >/dev/null 2>&1 || missing+=(gnutls-bin)
  command -v selfserv >/dev/null 2>&1 || missing+=(libnss3-tools)
  { [[ -x /usr/bin/python3 ]] && /usr/bin/python3 -c 'import Cryptodome' 2>/dev/null; } || missing+=(python3-pycryptodome)
  # libtasn1 is the codec's independent DER encoder; clang's libFuzzer runs the fuzz step.
  packages+=(libtasn1-6-dev clang libclang-rt-14-dev)
  [[ -f /usr/include/libtasn1.h ]] || missing+=(libtasn1-6-dev)
  # valgrind's memcheck finds reads of memory never written, which the sanitizers do not,
  # and watches the secret paths; its package has the client-request header.
  packages+=(valgrind)
  { command -v valgrind >/dev/null 2>&1 && [[ -f /usr/include/valgrind/memcheck.h ]]; } || missing+=(valgrind)
  # gnutls-serv is the local server that the example client and the installed package's
  # clients (install_package) talk to.
  packages+=(gnutls-bin)
  command -v gnutls-serv >/dev/null 2>&1 || missing+=(gnutls-bin)
  command -v clang++ >/dev/null 2>&1 || missing+=(clang)
  compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null ||
    missing+=(libclang-rt-14-dev)
fi
if wants arm; then
  packages+=(g++-arm-linux-gnueabi qemu-user)
  for tool in arm-linux-gnueabi-g++ qemu-arm; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
fi
if wants windows; then
  packages+=(g++-mingw-w64-x86-64 wine64)
  command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || missing+=(mingw-w64)
  [[ -x /usr/lib/wine/wine64 ]] || command -v wine64 >/dev/null 2>&1 || missing+=(wine64)
fi

if [[ "${CI:-}" == "true" || ${#missing[@]} -gt 0 ]]; then
  [[ ${#missing[@]} -gt 0 ]] && echo "test.sh: missing ${missing[*]}; installing ${packages[*]}"
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo=(sudo)
    else
      echo "test.sh: not root and no sudo: install ${packages[*]} first" >&2
      exit 1
    fi
  fi
  export DEBIAN_FRONTEND=noninteractive
  if ! "${sudo[@]}" apt-get update </dev/null ||
     ! "${sudo[@]}" apt-get install -y --no-install-recommends "${packages[@]}" </dev/null; then
    echo "test.sh: installing ${packages[*]} failed" >&2
    exit 1
  fi
fi

# --- sanitizer settings -------------------------------------------------------------
# LeakSanitizer suspends the threads with ptrace, which fails where ptrace is refused or the
# process is already traced (some sandboxes, debuggers): try it on a program that leaks.
probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
printf '#include <stdlib.h>\nvoid *kept;\nint main(void) { kept = malloc(7); kept = 0; return 0; }\n' \
  >"$probe_dir/leak.c"
detect_leaks=0
if gcc -fsanitize=address -g -o "$probe_dir/leak" "$probe_dir/leak.c" 2>/dev/null; then
  probe_output=$(ASAN_OPTIONS=detect_leaks=1 "$probe_dir/leak" 2>&1 </dev/null)
  [[ $probe_output == *"LeakSanitizer: detected memory leaks"* ]] && detect_leaks=1
fi
if [[ $detect_leaks -eq 1 ]]; then
  echo "test.sh: LeakSanitizer works here; the ASan build checks for leaks"
else
  echo "test.sh: LeakSanitizer does not work here; running the ASan build without leak checks"
fi
export ASAN_OPTIONS="detect_leaks=${detect_leaks}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# --- the two builds -----------------------------------------------------------------
summaries=()
total_passed=0
total_failed=0
status=0

# Runs ctest in a build folder (further arguments go to ctest) and adds its counts to the
# summary under the given name.
run_ctest() {
  local name=$1 dir=$2 started=$3
  shift 3
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" "$@" </dev/null |
    tee "$dir/ctest.log"
  local rc=${PIPESTATUS[0]}
  local line failed=0 count=0
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$dir/ctest.log" | tail -n 1)
  if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    failed=${BASH_REMATCH[1]}
    count=${BASH_REMATCH[2]}
  fi
  if [[ $rc -ne 0 && $failed -eq 0 ]]; then
    failed=1  # ctest failed without running a test to blame
  fi
  summaries+=("${name}: $((count - failed < 0 ? 0 : count - failed)) passed, ${failed} failed ($((SECONDS - started)) s)")
  total_passed=$((total_passed + (count - failed < 0 ? 0 : count - failed)))
  total_failed=$((total_failed + failed))
  [[ $rc -eq 0 ]] || status=1
}

run_build() {
  local name=$1
  shift
  local dir="build/${name}"
  local started=$SECONDS
  echo "=== ${dir}"
  if ! cmake -S . -B "$dir" -G Ninja -DKESTRAV_BENCH=OFF -DKESTRAV_TESTS=ON "$@" ||
     ! cmake --build "$dir" -j "$jobs"; then
    summaries+=("${name}: build failed ($((SECONDS - started)) s)")
    total_failed=$((total_failed + 1))
    status=1
    return
  fi
  run_ctest "$name" "$dir" "$started"
}

# The big-number tests once more with 32-bit words, the device's width, so that it is
# tested on every run and not only on the slow ARM leg; the public-key tests with them, as
# they are the big numbers' heaviest users.
bignum_tests=(bn_test bn_gmp_test bn_alloc_test bn_consttime_test bn_fields_test bn_fields_gmp_test
              bn_fields_alloc_test bn_fields_consttime_test asn1_primitives_test oid_text_test
              asn1_codec_test rsa_test pkey_test dsa_test dh_test pk_alloc_test dsa_nettle_test ec_test
              ec_nettle_test)
run_word32() {
  local dir=build/word32
  local started=$SECONDS
  echo "=== ${dir}"
  if ! cmake -S . -B "$dir" -G Ninja -DKESTRAV_BENCH=OFF -DKESTRAV_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DKESTRAV_WERROR=ON -DKESTRAV_BN_WORD32=ON ||
     ! cmake --build "$dir" -j "$jobs" --target "${bignum_tests[@]}"; then
    summaries+=("word32: build failed ($((SECONDS - started)) s)")
    total_failed=$((total_failed + 1))
    status=1
    return
  fi
  local filter
  filter="^($(IFS='|'; echo "${bignum_tests[*]}"))\$"
  run_ctest word32 "$dir" "$started" -R "$filter"
}

# The constant-time check: the secret paths run under memcheck with their secrets marked
# undefined, so that a branch or an address that depends on one is an error.
run_valgrind() {
  local name=$1
  local test program started
  for test in bn_consttime_test bn_fields_consttime_test; do
    program="build/${name}/tests/crypto/${test}"
    started=$SECONDS
    echo "=== valgrind ${program}"
    if [[ ! -x $program ]]; then
      summaries+=("valgrind ${name}: ${program} was not built")
      total_failed=$((total_failed + 1))
      status=1
    elif valgrind --error-exitcode=1 --errors-for-leak-kinds=none "$program" </dev/null; then
      summaries+=("valgrind ${name} ${test}: constant-time paths clean ($((SECONDS - started)) s)")
      total_passed=$((total_passed + 1))
    else
      summaries+=("valgrind ${name} ${test}: secret-dependent branches or addresses reported ($((SECONDS - started)) s)")
      total_failed=$((total_failed + 1))
      status=1
    fi
  done
}

# The fuzz targets on a clang build of their own, for a fixed time from the committed seeds.
# The corpus the run grows stays in the build folder; a failing input is left there too.
run_fuzz() {
  local dir=build/fuzz
  local started=$SECONDS
  local targets=(asn1 x509 pem verify cipher_rules)
  echo "=== ${dir}"
  if ! cmake -S fuzz -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ ||
     ! cmake --build "$dir" -j "$jobs" --target "${targets[@]/%/_fuzz}"; then
    summaries+=("fuzz: build failed ($((SECONDS - started)) s)")
    total_failed=$((total_failed + 1))
    status=1
    return
  fi
  local target
  for target in "${targets[@]}"; do
    started=$SECONDS
    rm -rf "$dir/corpus-$target" "$dir/artifacts-$target"
    mkdir -p "$dir/corpus-$target" "$dir/artifacts-$target"
    # A fixed seed makes a run repeatable: a failure seen here is seen again on a rerun.
    if "$dir/${target}_fuzz" -seed=20261222 -max_total_time=60 -max_len=4096 -timeout=10 -print_final_stats=1 \
         -artifact_prefix="$dir/artifacts-$target/" "$dir/corpus-$target" "fuzz/corpus/$target" \
         </dev/null >"$dir/fuzz-$target.log" 2>&1; then
      summaries+=("fuzz: ${target}_fuzz passed, $(grep -o 'Done [0-9]* runs' "$dir/fuzz-$target.log" | tail -n 1) ($((SECONDS - started)) s)")
      total_passed=$((total_passed + 1))
    else
      tail -n 40 "$dir/fuzz-$target.log"
      summaries+=("fuzz: ${target}_fuzz failed, input in $dir/artifacts-$target ($((SECONDS - started)) s)")
      total_failed=$((total_failed + 1))
      status=1
    fi
  done
}

# Threads: the test that verifies chains from several threads against one shared store and
# directory, on a ThreadSanitizer build of its own (that test only, so it stays short).
run_tsan() {
  local dir=build/tsan
  local started=$SECONDS
  echo "=== ${dir}"
  if ! cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRAV_WERROR=ON -DKESTRAV_SANITIZE=OFF \
         -DKESTRAV_BENCH=OFF -DKESTRAV_TESTS=ON -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_C_FLAGS=-fsanitize=thread \
         -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread ||
     ! cmake --build "$dir" -j "$jobs" --target verify_threads_test; then
    summaries+=("tsan: build failed ($((SECONDS - started)) s)")
    total_failed=$((total_failed + 1))
    status=1
    return
  fi
  if TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --test-dir "$dir" -R '^verify_threads_test$' \
       --output-on-failure </dev/null; then
    summaries+=("tsan: verify_threads_test passed ($((SECONDS - started)) s)")
    total_passed=$((total_passed + 1))
  else
    summaries+=("tsan: verify_threads_test failed ($((SECONDS - started)) s)")
    total_failed=$((total_failed + 1))
    status=1
  fi
}

# The werror build's test programs under memcheck, with no suppressions.
run_memcheck() {
  local started=$SECONDS
  echo "=== build/werror under memcheck"
  if bash scripts/memcheck.sh build/werror "$jobs"; then
    summaries+=("memcheck: clean ($((SECONDS - started)) s)")
    total_passed=$((total_passed + 1))
  else
    summaries+=("memcheck: errors, reports in build/werror/memcheck ($((SECONDS - started)) s)")
    total_failed=$((total_failed + 1))
    status=1
  fi
}

if wants linux; then
  run_build werror -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRAV_WERROR=ON -DKESTRAV_SANITIZE=OFF
  [[ -d build/werror/tests ]] && run_memcheck
  # Debug keeps assertions on, so the sanitizers and the library's own checks run together.
  run_build asan -DCMAKE_BUILD_TYPE=Debug -DKESTRAV_WERROR=ON -DKESTRAV_SANITIZE=ON
  run_word32
  run_valgrind werror
  run_valgrind word32
  run_tsan
  run_fuzz
  # The benchmark program is only built here: its numbers are for bench/run.sh on a quiet machine.
  started=$SECONDS
  echo "=== build/bench-check"
  if cmake -S . -B build/bench-check -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRAV_TESTS=OFF -DKESTRAV_BENCH=ON &&
     cmake --build build/bench-check -j "$jobs" --target kestrav_bench; then
    summaries+=("bench-check: built ($((SECONDS - started)) s)")
  else
    summaries+=("bench-check: build failed ($((SECONDS - started)) s)")
    total_failed=$((total_failed + 1))
    status=1
  fi
fi
if wants arm; then
  run_build arm -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRAV_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabi.cmake
fi
if wants windows; then
  # A fresh Wine prefix for every run.
  rm -rf build/windows/wineprefix
  run_build windows -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRAV_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
fi

echo "=== summary (leak checks: $([[ $detect_leaks -eq 1 ]] && echo on || echo off))"
for s in "${summaries[@]}"; do
  echo "$s"
done
echo "total: ${total_passed} passed, ${total_failed} failed"
exit "$status"
