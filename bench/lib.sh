# Shared by the benchmark scripts: a server started in a scratch folder, and the client side of
# the argument cipher done with the openssl command-line tool.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
key=9081726354453627
key_hex=$(printf '%s' "$key" | xxd -p)

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# encipher TEXT: the form value of TEXT (AES-ECB, Base64, percent-escaped).
encipher() {
  printf '%s' "$1" | openssl enc -aes-128-ecb -K "$key_hex" -nosalt | base64 -w0 |
    sed 's/+/%2B/g; s/\//%2F/g; s/=/%3D/g'
}

# decipher: the plain content of the envelope on standard input.
decipher() {
  sed -E 's/^<qv l="[0-9]*">(.*)<\/qv>$/\1/' | base64 -d | openssl enc -d -aes-128-ecb -K "$key_hex" -nosalt
}

# start_server WORKDIR PORT [EXTRA_TOML]: starts qv-signature-server there, logging to server.log
# at info level. $server_program, when set, is the program to start (as seen from WORKDIR).
start_server() {
  local work=$1 port=$2
  cat >"$work/config.toml" <<TOML
[server]
ip = "127.0.0.1"
port = "$port"
[log]
log_config_file = "log.xml"
${3:-}
TOML
  echo '<logging level="info"><rotating-file path="server.log" max-size="1073741824" max-files="1"/></logging>' >"$work/log.xml"
  (cd "$work" && exec "${server_program:-${QV_BENCH_BIN:-$root/build/bin}/qv-signature-server}" -c config.toml) &
  server_pid=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null -X POST "http://127.0.0.1:$port/oesList" && return 0
    sleep 0.05
  done
  echo "server did not start" >&2
  return 1
}

# post PORT ROUTE FORM: the envelope the route answers.
post() {
  curl -s -X POST -H 'Content-Type: application/x-www-form-urlencoded' --data-binary "$3" \
    "http://127.0.0.1:$1$2"
}

# median of the numbers on standard input
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# dev_provider_folder: makes $work, a scratch folder removed on exit (with the server and the
# daemon stopped), holding links to the server and qv-oes, a demo seal store, and an oes.toml with
# the development provider as "dev" and as "child". Sets $work, $bin and $server_pid.
dev_provider_folder() {
  work=$(mktemp -d)
  server_pid=
  trap 'kill "$server_pid" 2>/dev/null || true; pkill -x qv-oes 2>/dev/null || true; rm -rf "$work"' EXIT
  bin="${QV_BENCH_BIN:-$root/build/bin}"
  ln -s "$bin/qv-signature-server" "$bin/qv-oes" "$work/"
  "$bin/qv-devoes-init" -id demo "$work/seals" >/dev/null
  echo '<logging level="error"><rotating-file path="oes.log"/></logging>' >"$work/oes-log.xml"
  cat >"$work/oes.toml" <<TOML
[log]
log_config_file = "$work/oes-log.xml"
[oes]
providers = [["dev", "Dev", "$bin/libqv-devoes.so", "$work/seals"], ["child", "Child", "$bin/libqv-devoes.so", "$work/seals"]]
TOML
}

# pages_document SOURCE TARGET COUNT: a document of COUNT pages, each a copy of the one page of
# SOURCE (IDs 1000, 1001, ...).
pages_document() {
  python3 - "$1" "$2" "$3" <<'PY'
import re, sys, zipfile
source, target, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
with zipfile.ZipFile(source) as z:
    entries = {name: z.read(name) for name in z.namelist() if not name.endswith("/")}
page = entries.pop("Doc_0/Pages/Page_0/Content.xml")
document = entries.pop("Doc_0/Document.xml").decode()
pages = "".join(f'<ofd:Page ID="{1000 + i}" BaseLoc="Pages/Page_{i}/Content.xml"/>' for i in range(count))
document = re.sub(r"<ofd:Pages>.*</ofd:Pages>", "<ofd:Pages>" + pages + "</ofd:Pages>", document, flags=re.S)
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
    for name, content in entries.items():
        z.writestr(name, content)
    z.writestr("Doc_0/Document.xml", document)
    for i in range(count):
        z.writestr(f"Doc_0/Pages/Page_{i}/Content.xml", page)
PY
}
