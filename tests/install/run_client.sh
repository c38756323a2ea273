# Part of install_test.sh (sourced): the example clients built against the installed package,
# and the installed kestrav-client, each against a local gnutls-serv with the example PKI,
# trusting only its root: each must finish the handshake, verify the chain, read the page
# and close cleanly (exit code 0). Skipped when gnutls-serv is missing.
if ! command -v gnutls-serv >/dev/null 2>&1; then
  echo "install_test: gnutls-serv is missing: the clients are not run (skipped)"
  return 0
fi
export GNUTLS_SYSTEM_PRIORITY_FILE=/dev/null
pki=$SOURCE/examples/pki
server_pid=
stop_server() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
    server_pid=
  fi
}
trap stop_server EXIT

# The server on a port the system has just found free (another program may take it first:
# then the next attempt asks again); it is up once the port answers.
start_server() {
  local port_now
  port_now=$("$PYTHON" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  gnutls-serv -p "$port_now" --http -a --dhparams "$pki/dh.pem" \
    --x509certfile "$pki/server-chain.pem" --x509keyfile "$pki/server.key" \
    --priority 'NORMAL:-VERS-ALL:+VERS-TLS1.0:+RSA:+DHE-RSA:+AES-128-CBC:+AES-256-CBC:+SHA1' \
    >"$WORK/server.log" 2>&1 </dev/null &
  server_pid=$!
  local waited=0
  while kill -0 "$server_pid" 2>/dev/null && ((waited < 100)); do
    "$PYTHON" -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1).close()' \
      "$port_now" 2>/dev/null && { port=$port_now; return 0; }
    sleep 0.05
    waited=$((waited + 1))
  done
  stop_server
  return 1
}
port=
attempts=0
until start_server; do
  attempts=$((attempts + 1))
  if ((attempts == 5)); then
    fail "gnutls-serv did not start: $(tail -n 5 "$WORK/server.log")"
    return 0
  fi
done

# run_client TITLE PROGRAM [LIBRARY_PATH]: one client run; its output is kept in WORK. Only
# the program built through pkg-config is given the library's folder: the others find it
# through their run paths (the build's for find_package, $ORIGIN/../lib when installed).
run_client() {
  local title=$1 program=$2 library_path=${3:-} log status
  log=$WORK/client-$(basename "$(dirname "$program")")-$(basename "$program").log
  (cd "$WORK" && env -u LD_LIBRARY_PATH ${library_path:+LD_LIBRARY_PATH=$library_path} RANDFILE="$WORK/seed.rnd" \
    "$program" --method tls1 --CAfile "$pki/ca.pem" "localhost:$port" >"$log" 2>&1 </dev/null)
  status=$?
  if [[ $status -eq 0 ]] && grep -q '^verification: 0 ' "$log" && grep -q '^closed with close_notify' "$log"; then
    ok "$title: handshake, verification, page and close_notify against gnutls-serv"
  else
    fail "$title against gnutls-serv: exit code $status, see $log"
    sed 's/^/    /' "$log" | tail -n 15 >&2
  fi
}
run_client "the client built through pkg-config" "$WORK/pc/kestrav-client" "$prefix/lib"
run_client "the client built through find_package" "$WORK/cmake/example/kestrav-client"
run_client "the installed kestrav-client" "$prefix/bin/kestrav-client"
stop_server
trap - EXIT
