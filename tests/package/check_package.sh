#!/usr/bin/env bash
# The Debian package as a user gets it: built with CPack from the build folder, its control data
# and contents checked, extracted into a scratch root (no system-wide install), and the extracted
# server and CLI run from there with a scratch home: the first start lays out the user's
# configuration, a document is signed and verified, and SIGTERM ends the service and its daemon;
# the audit trail in the application folder holds the signing and checks.
# usage: check_package.sh BUILD_DIR
set -euo pipefail
build_dir=$1
work=$(mktemp -d)
server_pid=""
cleanup() {
  [[ -n "$server_pid" ]] && kill -9 "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check_package: $*" >&2; exit 1; }

(cd "$build_dir" && cpack -G DEB -B "$work/out" >/dev/null)
deb=$(ls "$work"/out/qv-signature_*_amd64.deb)
info=$(dpkg-deb -I "$deb")
for field in "Package: qv-signature" "Architecture: amd64" "libcurl4" "libssl3" "libzip4" "libspdlog" "libpugixml1v5"; do
  grep -q "$field" <<<"$info" || fail "control data lacks $field: $info"
done
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/qv-signature-server ./usr/bin/qv-sign ./usr/bin/qv-devoes-init \
            ./usr/lib/qv-signature/qv-signature-server ./usr/lib/qv-signature/qv-oes \
            ./usr/lib/qv-signature/libqv-devoes.so ./usr/lib/systemd/user/qv-signature.service \
            ./usr/share/qv-signature/examples/config.toml; do
  grep -q " $path\$" <<<"$contents" || fail "the package lacks $path"
done

root="$work/root"
dpkg -x "$deb" "$root"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$root/usr/bin/qv-signature-server" -p "$port" >"$work/server.txt" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null -X POST "http://127.0.0.1:$port/oesList" && break
  sleep 0.1
done
config="$HOME/.config/qv-signature/config.toml"
[[ -f "$config" ]] || fail "no configuration laid out: $(cat "$work/server.txt")"
grep -q '^key = "9081726354453627"' "$config" && fail "the laid-out configuration has the public key"
grep -q "^socket = \"$XDG_RUNTIME_DIR/qv-signature/qv-oes.sock\"" "$config" || fail "the socket is not under XDG_RUNTIME_DIR"
[[ -S "$XDG_RUNTIME_DIR/qv-signature/qv-oes.sock" ]] || fail "the daemon's socket is missing"
[[ -f "$HOME/.local/state/qv-signature/logs/qv-signature-server.log" ]] || fail "no log under the state folder"
daemon=$(cat "$XDG_RUNTIME_DIR/qv-signature/qv-oes.sock.pid")

cp "$root/usr/share/qv-signature/examples/sample.ofd" "$work/sample.ofd"
"$root/usr/bin/qv-sign" sign "$work/sample.ofd" --server "http://127.0.0.1:$port" --provider dev --seal demo \
  --page 1 --x 150 --y 230 --out "$work/signed.ofd" >"$work/sign.txt" 2>&1 || fail "signing failed: $(cat "$work/sign.txt")"
# The package's demo store has no development root: its signatures are intact, not trusted.
"$root/usr/bin/qv-sign" verify "$work/signed.ofd" --intact-is-enough >"$work/verify.txt" 2>&1 || fail "verify failed: $(cat "$work/verify.txt")"
grep -q "Doc_0/Signs/Sign_0/Signature.xml: intact" "$work/verify.txt" || fail "not intact: $(cat "$work/verify.txt")"
trail="$HOME/.local/share/qv-signature/audit/seals.jsonl"
grep -q "^file = \"$trail\"" "$config" || fail "the audit trail is not in the application folder"
grep -q '"outcome":"signed"' "$trail" || fail "the signing has no record in $trail"

kill -TERM "$server_pid"
for _ in $(seq 100); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$server_pid" 2>/dev/null && fail "the server did not stop on SIGTERM"
wait "$server_pid" || fail "the server stopped with status $?"
server_pid=""
kill -0 "$daemon" 2>/dev/null && fail "the daemon $daemon outlived its server"
[[ -e "$XDG_RUNTIME_DIR/qv-signature/qv-oes.sock" ]] && fail "the socket was left behind"
"$root/usr/bin/qv-sign" audit verify >"$work/audit.txt" 2>&1 || fail "the audit trail does not hold: $(cat "$work/audit.txt")"
echo "check_package: $(basename "$deb") builds, installs into a scratch root, signs, verifies and audits"
