#!/usr/bin/env bash
# Load: 500 idle connections held open while concurrent sessions open a document, read and write
# entries, sign page 1 through the daemon, download and close, for 60 s. Prints the load figures
# (requests per second, latency percentiles per route, errors) and the server's resident memory
# every 5 s, with its growth after a 15 s warm-up.
#   bench/load.sh [seconds] [sessions] [idle connections]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
seconds=${1:-60}
sessions=${2:-16}
idle=${3:-500}
"$root/scripts/build" >/dev/null
ulimit -n 4096

dev_provider_folder
cp "$root/tests/fixtures/ofd/one-page.ofd" "$work/document.ofd"
port=$(free_port)
# Started from the scratch folder, so that it starts the qv-oes beside it, which reads oes.toml there.
server_program=./qv-signature-server
start_server "$work" "$port" '[oes.daemon]
providers = [["dev", "Dev"]]'
sleep 1  # the daemon's start

rss() { awk '/^VmRSS/ {print $2}' "/proc/$server_pid/status"; }
(
  for ((t = 0; t <= seconds; t += 5)); do
    echo "$t $(rss)"
    sleep 5
  done
) >"$work/memory.txt" &
sampler=$!
node "$root/bench/load.mjs" "$port" "$work/document.ofd" "$seconds" "$sessions" "$idle" | tee "$work/load.json"
wait "$sampler" || true

echo "server resident memory (KiB) every 5 s:"
awk '{printf "  %3ss %7d\n", $1, $2}' "$work/memory.txt"
awk -v warm=15 '$1 == warm {w = $2} {last = $2} END {if (w) printf "growth after the %ds warm-up: %+d KiB (%+.1f%%)\n", warm, last - w, 100 * (last - w) / w}' "$work/memory.txt"
echo "server log errors: $(grep -c "\[error\]" "$work/server.log" || true)"
grep "\[error\]" "$work/server.log" | sed "s/^/  /" | head -5
