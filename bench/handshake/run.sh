#!/usr/bin/env bash
# Builds the handshake benchmark in Release mode into build/bench, starts one gnutls-serv on a
# loopback port with the tests' PKI (RSA-2048 chain, 2048-bit DH group, echo mode, TLS 1.0 with
# the suites the benchmark uses), runs the three clients against it, and stops the server.
# Arguments are passed on to the program (for example --benchmark_filter=full).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/../.."
jobs=$(nproc 2>/dev/null || echo 2)
pki=$PWD/tests/data/ssl/pki

for need in /usr/bin/gnutls-serv /usr/include/gnutls/gnutls.h /usr/include/mbedtls/ssl.h /usr/include/benchmark/benchmark.h; do
  if [[ ! -e $need ]]; then
    echo "handshake/run.sh: $need is missing (packages gnutls-bin libgnutls28-dev libmbedtls-dev libbenchmark-dev)" >&2
    exit 1
  fi
done

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRAV_BENCH=ON -DKESTRAV_TESTS=OFF >/dev/null
cmake --build build/bench -j "$jobs" --target kestrav_bench_handshake

export GNUTLS_SYSTEM_PRIORITY_FILE=/dev/null
priority='NORMAL:-VERS-ALL:+VERS-TLS1.0:+ARCFOUR-128:+3DES-CBC:+AES-128-CBC:+SHA1:+RSA:+DHE-RSA:+SIGN-ALL:%UNSAFE_RENEGOTIATION'
port=$((20000 + RANDOM % 20000))
log=$(mktemp)
gnutls-serv -p "$port" --echo -a --dhparams "$pki/dh2048.pem" --priority "$priority" \
  --x509certfile "$pki/rsa-chain.pem" --x509keyfile "$pki/rsa.key" >"$log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; cp "$log" /tmp/flex_last_serv.log; rm -f "$log"' EXIT
for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  sleep 0.1
done

# The server runs on its own core when there is one to spare, the clients on another.
pin=()
if command -v taskset >/dev/null 2>&1 && [[ $jobs -ge 2 ]]; then
  taskset -pc 1 "$server" >/dev/null
  pin=(taskset -c 0)
fi
"${pin[@]}" build/bench/bench/handshake/kestrav_bench_handshake --port="$port" --pki="$pki" \
  --benchmark_repetitions=3 --benchmark_min_time=0.5 "$@"
