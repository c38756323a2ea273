#!/usr/bin/env bash
# Builds the benchmark program in Release mode into build/bench and runs it twice: first
# with nettle's special-instruction paths off (NETTLE_FAT_OVERRIDE=none, which nettle reads
# when it is loaded, so it takes a process of its own), then with nettle as it loads by
# default. Each run ends with its table of Kestrav/peer ratios. Arguments are passed on to
# the program (for example --benchmark_filter=SHA).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs=$(nproc 2>/dev/null || echo 2)

packages=(cmake ninja-build g++ pkg-config libbenchmark-dev nettle-dev libmbedtls-dev libwolfssl-dev libbotan-2-dev)
missing=()
for tool in cmake ninja g++ pkg-config; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
[[ -f /usr/include/benchmark/benchmark.h ]] || missing+=(libbenchmark-dev)
[[ -f /usr/include/nettle/sha2.h ]] || missing+=(nettle-dev)
[[ -f /usr/include/mbedtls/md.h ]] || missing+=(libmbedtls-dev)
[[ -f /usr/include/wolfssl/wolfcrypt/sp_int.h ]] || missing+=(libwolfssl-dev)
[[ -f /usr/include/botan-2/botan/bigint.h ]] || missing+=(libbotan-2-dev)
if [[ "${CI:-}" == "true" || ${#missing[@]} -gt 0 ]]; then
  [[ ${#missing[@]} -gt 0 ]] && echo "run.sh: missing ${missing[*]}; installing ${packages[*]}"
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo=(sudo)
    else
      echo "run.sh: not root and no sudo: install ${packages[*]} first" >&2
      exit 1
    fi
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update </dev/null
  "${sudo[@]}" apt-get install -y --no-install-recommends "${packages[@]}" </dev/null
fi

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRAV_BENCH=ON -DKESTRAV_TESTS=OFF
cmake --build build/bench -j "$jobs" --target kestrav_bench

# Several repetitions in random order, of which the table takes each benchmark's best, so
# that a moment of load on the machine does not tilt a ratio.
options=(--benchmark_repetitions=10 --benchmark_enable_random_interleaving=true --benchmark_min_time=0.1)
echo "=== nettle with NETTLE_FAT_OVERRIDE=none"
NETTLE_FAT_OVERRIDE=none build/bench/bench/kestrav_bench "${options[@]}" "$@"
echo "=== nettle as loaded by default"
env -u NETTLE_FAT_OVERRIDE build/bench/bench/kestrav_bench "${options[@]}" "$@"
