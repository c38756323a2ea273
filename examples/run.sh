#!/usr/bin/env bash
# The example client against a local server, in one command:
#   bash examples/run.sh         GnuTLS's gnutls-serv with TLS 1.0, the version-flexible client
#   bash examples/run.sh nss     NSS's selfserv with SSL 3.0, the client with --method ssl3
# Further arguments go to the client, for example
#   bash examples/run.sh gnutls --ciphers DHE-RSA-AES256-SHA
# JOBS sets the number of parallel build jobs (all processors by default).
# It installs what the machine lacks (Debian's packages), builds the library and the client
# into build/example, starts the server with the test PKI of examples/pki/ on a free port,
# runs the client against it (its report and the server's page), stops the server and exits
# with the client's exit code.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
export GNUTLS_SYSTEM_PRIORITY_FILE=/dev/null

server=gnutls
if [[ $# -gt 0 && $1 != -* ]]; then
  server=$1
  shift
fi
case $server in
  gnutls | nss) ;;
  *)
    echo "usage: bash examples/run.sh [gnutls|nss] [client options...]" >&2
    exit 3
    ;;
esac

# --- tools ---------------------------------------------------------------------------
declare -A package_of=([cmake]=cmake [ninja]=ninja-build [gcc]=gcc [g++]=g++ [gnutls-serv]=gnutls-bin
  [certtool]=gnutls-bin [selfserv]=libnss3-tools [certutil]=libnss3-tools [pk12util]=libnss3-tools)
tools=(cmake ninja gcc g++ gnutls-serv certtool)
[[ $server == nss ]] && tools+=(selfserv certutil pk12util)
missing=()
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("${package_of[$tool]}")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
  echo "== installing ${missing[*]}"
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- build ---------------------------------------------------------------------------
echo "== building the library and the client into build/example"
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build/example -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRAV_TESTS=OFF \
  -DKESTRAV_WERROR=OFF "${launcher[@]}" >/dev/null
cmake --build build/example --target kestrav-client -- -j"${JOBS:-$(nproc 2>/dev/null || echo 2)}" >/dev/null
client=build/example/examples/kestrav-client
pki=examples/pki

# --- server --------------------------------------------------------------------------
scratch=$(mktemp -d)
server_pid=
stop_server() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap stop_server EXIT

if [[ $server == nss ]]; then
  # NSS keeps keys in a database: one made for this run from the PKCS#12 file.
  mkdir "$scratch/db"
  certutil -N -d "sql:$scratch/db" --empty-password
  pk12util -i "$pki/server.p12" -d "sql:$scratch/db" -W '' >/dev/null
fi

start_server() { # PORT
  if [[ $server == gnutls ]]; then
    gnutls-serv -p "$1" --http -a --dhparams "$pki/dh.pem" \
      --x509certfile "$pki/server-chain.pem" --x509keyfile "$pki/server.key" \
      --priority 'NORMAL:-VERS-ALL:+VERS-TLS1.0:+3DES-CBC:+ARCFOUR-128:+MD5:+SHA1:+RSA:+DHE-RSA:%UNSAFE_RENEGOTIATION' \
      >"$scratch/server.log" 2>&1 &
  else
    selfserv -d "sql:$scratch/db" -p "$1" -n server -V ssl3:ssl3 -H 1 -W 1 >"$scratch/server.log" 2>&1 &
  fi
  server_pid=$!
}

# A free port: try a random one until a server listens on it.
port=
for attempt in 1 2 3 4 5 6 7 8; do
  candidate=$((20000 + RANDOM % 40000))
  start_server "$candidate"
  for _ in $(seq 50); do
    kill -0 "$server_pid" 2>/dev/null || break
    if (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
      port=$candidate
      break
    fi
    sleep 0.1
  done
  [[ -n $port ]] && break
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
done
if [[ -z $port ]]; then
  echo "run.sh: the server did not start:" >&2
  cat "$scratch/server.log" >&2
  exit 4
fi

# --- client --------------------------------------------------------------------------
if [[ $server == gnutls ]]; then
  command=("$client" --CAfile "$pki/ca.pem" "$@" "localhost:$port")
  echo "== gnutls-serv (TLS 1.0) on port $port"
else
  command=("$client" --method ssl3 --CAfile "$pki/ca.pem" "$@" "localhost:$port")
  echo "== NSS selfserv (SSL 3.0) on port $port"
fi
echo "== ${command[*]}"
set +e
"${command[@]}"
status=$?
set -e
echo "== the client's exit code: $status"
exit "$status"
