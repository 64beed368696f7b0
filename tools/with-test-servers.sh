#!/usr/bin/env bash
# Runs a test executable through tools/wine-run.sh with the loopback servers
# the tests talk to. Only 127.0.0.1 is ever used.
#   KV_TEST_HTTP_PORT  an HTTP server (the distribution's python3 http.server)
#   KV_TEST_HTTP_ROOT  the folder it serves, as the test sees it (C:\kvtest\http-root\)
set -euo pipefail
tools=$(cd "$(dirname "$0")" && pwd)
exe=$(readlink -f "$1"); shift
export KV_BUILD=${KV_BUILD:-$(dirname "$(dirname "$exe")")}
export KV_KIND=${KV_KIND:-test}
source "$tools/wine-env.sh"

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_for_port() {
  for _ in $(seq 100); do
    /usr/bin/python3 -c "import socket,sys; s=socket.socket(); sys.exit(s.connect_ex(('127.0.0.1', $1)))" && return 0
    sleep 0.05
  done
  echo "with-test-servers: server on port $1 did not start" >&2
  return 1
}

# The servers' folders are named by the ctest entry (KV_TEST_SERVERS_NAME)
# or else the executable: entries that run one executable at once, each with
# its own filter, must not share (or empty) each other's folders.
servers_name=${KV_TEST_SERVERS_NAME:-$(basename "$exe" .exe)}

http_root=$WINEPREFIX/drive_c/kvtest/http-root-$servers_name
rm -rf "$http_root" && mkdir -p "$http_root"
http_port=$(free_port)
/usr/bin/python3 -m http.server --bind 127.0.0.1 --directory "$http_root" "$http_port" </dev/null >/dev/null 2>&1 &
http_pid=$!
trap 'kill $http_pid 2>/dev/null || true' EXIT
wait_for_port "$http_port"

export KV_TEST_HTTP_PORT=$http_port
export KV_TEST_HTTP_ROOT="C:\\kvtest\\http-root-$servers_name\\"

# Waits for a peer process's ports file (name=port lines) and exports each
# port as <prefix><NAME>_PORT. $1: what started (for the message), $2: the
# ports file, $3: the peers' log, $4: the variables' prefix.
export_peer_ports() {
  local peer port
  for _ in $(seq 200); do [ -f "$2" ] && break; sleep 0.05; done
  [ -f "$2" ] || { echo "with-test-servers: the $1 did not start:" >&2; cat "$3" >&2; return 1; }
  while IFS== read -r peer port; do
    peer=$(printf '%s' "$peer" | tr 'a-z-' 'A-Z_')
    export "${4}${peer}_PORT=$port"
  done <"$2"
}

# The crash reporter's mail peers (tools/test-mail-peers.py: SMTP servers, a
# silent and a chatty one, dnsmasq and crafted DNS replies), for the tests
# that ask for them (ctest ENVIRONMENT KV_TEST_MAIL_PEERS=1).
mail_peers_pid=
start_mail_peers() {
  local root ports
  root=$WINEPREFIX/drive_c/kvtest/mail-$servers_name
  rm -rf "$root" && mkdir -p "$root"
  ports=$root/ports.txt
  /usr/bin/python3 "$tools/test-mail-peers.py" "$root" "$ports" $$ </dev/null >/dev/null 2>"$root/peers.log" &
  mail_peers_pid=$!
  export_peer_ports "mail peers" "$ports" "$root/peers.log" KV_TEST_ || return 1
  export KV_TEST_MAIL_ROOT="C:\\kvtest\\mail-$servers_name\\"
}
[ "${KV_TEST_MAIL_PEERS:-}" = 1 ] && start_mail_peers

# The crash reporter's web peers (tools/test-web-peers.py: HTTP and HTTPS
# servers with the fake bug trackers, an HTTPS server of an untrusted
# authority and one of another name, a silent one, FTP), for the tests that
# ask for them (ctest ENVIRONMENT KV_TEST_WEB_PEERS=1). Their record folder
# holds the test authority's certificate (test-authority.der) for the test to
# trust.
web_peers_pid=
start_web_peers() {
  local root ports certificates
  root=$WINEPREFIX/drive_c/kvtest/web-$servers_name
  rm -rf "$root" && mkdir -p "$root"
  certificates=$KV_BUILD/test-certificates
  "$tools/web-peers/make-certificates.sh" "$certificates"
  cp "$certificates/authority.der" "$root/test-authority.der"
  ports=$root/ports.txt
  /usr/bin/python3 "$tools/test-web-peers.py" "$root" "$ports" "$certificates" $$ </dev/null >/dev/null 2>"$root/peers.log" &
  web_peers_pid=$!
  export_peer_ports "web peers" "$ports" "$root/peers.log" KV_TEST_WEB_ || return 1
  export KV_TEST_WEB_ROOT="C:\\kvtest\\web-$servers_name\\"
}
[ "${KV_TEST_WEB_PEERS:-}" = 1 ] && start_web_peers

# The test's output reaches ctest through a reader of our own: whatever the
# test leaves running (a child of the program, a service Wine starts for it)
# inherits that output, and ctest would wait for it to end. Once the test has
# ended, what still holds its output is named and no longer waited for.
output=$(mktemp -u "$KV_SCRATCH/test-output.XXXXXX")
mkfifo "$output"
cat "$output" &
reader=$!
trap 'kill $http_pid $reader $mail_peers_pid $web_peers_pid 2>/dev/null || true; rm -f "$output"' EXIT
status=0
"$tools/wine-run.sh" "$exe" "$@" >"$output" 2>&1 || status=$?
for _ in $(seq 50); do kill -0 $reader 2>/dev/null || break; sleep 0.1; done
if kill -0 $reader 2>/dev/null; then
  for fd in /proc/[0-9]*/fd/*; do
    [ "$(readlink "$fd" 2>/dev/null)" = "$output" ] && echo "${fd#/proc/}"
  done | cut -d/ -f1 | sort -u | while read -r pid; do
    [ "$pid" = "$reader" ] || echo "with-test-servers: still running after the test ended: $pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" >&2
  done || true
fi
exit $status
