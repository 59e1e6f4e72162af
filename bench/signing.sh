#!/usr/bin/env bash
# Whole-program benchmark of signing: documents of 10, 100 and 1000 pages (pages replicated from a
# fixture) signed through the daemon with digests one after another and by parallel workers, and
# through one-shot child processes. Prints the total time, the time per protected entry, and the
# share of it spent outside the provider's own digest work (SM3 of the same bytes, measured here).
#   bench/signing.sh [page counts...]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
counts=("${@:-10 100 1000}")
[[ $# -gt 0 ]] || counts=(10 100 1000)
"$root/scripts/build" >/dev/null
fixtures="$root/tests/fixtures/ofd"

dev_provider_folder

for n in "${counts[@]}"; do
  python3 - "$fixtures/one-page.ofd" "$work/doc$n.ofd" "$n" <<'PY'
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
done

# run_case LABEL PROVIDER DIGEST_METHOD PAGES
run_case() {
  local label=$1 provider=$2 method=$3 n=$4
  local port
  port=$(free_port)
  cat >"$work/config.toml" <<TOML
[server]
ip = "127.0.0.1"
port = "$port"
[base]
digest_method = $method
digest_per_thread_record_num = 30
[log]
log_config_file = "log.xml"
[oes.daemon]
providers = [["dev", "Dev", "false"]]
[oes.subprocess]
providers = [["child", "Child"]]
TOML
  echo '<logging level="error"><rotating-file path="server.log"/></logging>' >"$work/log.xml"
  (cd "$work" && exec ./qv-signature-server -c config.toml) &
  server_pid=$!
  for _ in $(seq 100); do curl -s -o /dev/null -X POST "http://127.0.0.1:$port/oesList" && break; sleep 0.05; done
  cp "$work/doc$n.ofd" "$work/signing.ofd"
  local session task u progress start elapsed
  session=$(post "$port" /open "f=$(encipher "$work/signing.ofd")" | decipher)
  u=$(encipher "$session")
  post "$port" /sealList "u=$u&sp=$(encipher "$provider")" >/dev/null  # the daemon connected and warm
  start=$(date +%s.%N)
  task=$(post "$port" /signSeal "u=$u&d=$(encipher 0)&p=$(encipher 1000)&i=$(encipher demo)&x=$(encipher 10)&y=$(encipher 10)&b=$(encipher false)&sp=$(encipher "$provider")" | decipher)
  while :; do
    progress=$(post "$port" /signProgress "u=$u&t=$(encipher "$task")" | decipher)
    [[ "$progress" == 100 || "$progress" == -* ]] && break
    sleep 0.02
  done
  elapsed=$(echo "$(date +%s.%N) - $start" | bc)
  kill "$server_pid"; wait "$server_pid" 2>/dev/null || true
  local entries=$((n + 4))  # pages, OFD.xml, Document.xml, PublicRes.xml, the new seal
  local sm3
  sm3=$(python3 -c "
import time, zipfile, subprocess
z = zipfile.ZipFile('$work/doc$n.ofd'); data = b''.join(z.read(n) for n in z.namelist() if not n.endswith('/'))
open('$work/all.bin','wb').write(data)")
  local t0 t1
  t0=$(date +%s.%N); openssl dgst -sm3 "$work/all.bin" >/dev/null; t1=$(date +%s.%N)
  printf "%-34s %5d pages: progress %4s, %7.3f s, %7.2f ms per entry, outside the provider's digest work: %5.1f%%\n" \
    "$label" "$n" "$progress" "$elapsed" "$(echo "$elapsed * 1000 / $entries" | bc -l)" \
    "$(echo "100 * (1 - ($t1 - $t0) / $elapsed)" | bc -l)"
}

for n in "${counts[@]}"; do
  run_case "daemon, one after another" dev 0 "$n"
  run_case "daemon, parallel workers (30 each)" dev 1 "$n"
  if [[ $n -le 100 || -n "${QV_BENCH_CHILDREN_ALL:-}" ]]; then
    run_case "child processes" child 0 "$n"
  fi
done
