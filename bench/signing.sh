#!/usr/bin/env bash
# Whole-program benchmark of signing: documents of 1, 10, 100 and 1000 pages (pages replicated from
# a fixture) signed through the daemon with digests one after another and by parallel workers, and
# through one-shot child processes. Each signing is timed from /signSeal to progress 100, with the
# progress asked for every millisecond (bench/sign_once.mjs). Prints the total time, the time per
# protected entry, and the baseline: SM3 of the same bytes (openssl), measured here.
#   bench/signing.sh [page counts...]
# QV_BENCH_BIN names another folder of programs (a baseline build) to measure instead;
# QV_BENCH_NO_CHILDREN leaves out the child-process cases.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
counts=("$@")
[[ $# -gt 0 ]] || counts=(1 10 100 1000)
[[ -n "${QV_BENCH_BIN:-}" ]] || "$root/scripts/build" >/dev/null
fixtures="$root/tests/fixtures/ofd"

dev_provider_folder

for n in "${counts[@]}"; do
  pages_document "$fixtures/one-page.ofd" "$work/doc$n.ofd" "$n"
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
  local timed progress elapsed
  timed=$(node "$root/bench/sign_once.mjs" "$port" "$work/signing.ofd" "$provider" 1000)
  elapsed=$(echo "$timed" | sed -E 's/.*"seconds":([0-9.e-]+).*/\1/')
  progress=$(echo "$timed" | sed -E 's/.*"progress":(-?[0-9]+).*/\1/')
  kill "$server_pid"; wait "$server_pid" 2>/dev/null || true
  local entries=$((n + 4))  # pages, OFD.xml, Document.xml, PublicRes.xml, the new seal
  # SM3 of every entry's bytes, timed in-process (hashlib over OpenSSL): the provider's own work.
  local sm3
  sm3=$(python3 -c "
import hashlib, time, zipfile
z = zipfile.ZipFile('$work/doc$n.ofd')
parts = [z.read(name) for name in z.namelist() if not name.endswith('/')]
start = time.perf_counter()
for part in parts: hashlib.new('sm3', part).digest()
print(f'{time.perf_counter() - start:.6f}')")
  printf "%-34s %5d pages: progress %4s, %7.3f s, %7.3f ms per entry; SM3 of the bytes %7.3f ms\n" \
    "$label" "$n" "$progress" "$elapsed" "$(echo "$elapsed * 1000 / $entries" | bc -l)" \
    "$(echo "$sm3 * 1000" | bc -l)"
}

for n in "${counts[@]}"; do
  run_case "daemon, one after another" dev 0 "$n"
  run_case "daemon, parallel workers (30 each)" dev 1 "$n"
  if [[ -z "${QV_BENCH_NO_CHILDREN:-}" && ($n -le 100 || -n "${QV_BENCH_CHILDREN_ALL:-}") ]]; then
    run_case "child processes" child 0 "$n"
  fi
done
