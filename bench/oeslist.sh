#!/usr/bin/env bash
# Whole-program benchmark: /oesList requests per second and latency through qv-signature-server,
# one request per connection (the server closes every connection after its answer), with wrk.
#   bench/oeslist.sh [seconds] [connections]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
duration=${1:-10}
connections=${2:-32}
"$root/scripts/build" >/dev/null

work=$(mktemp -d)
server_pid=
trap 'kill "$server_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
port=$(free_port)
start_server "$work" "$port" '[oes.daemon]
providers = [["dev", "Development seal provider"], ["vendor", "Vendor"]]'
cat >"$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.headers["Connection"] = "close"
LUA

echo "/oesList, ${duration}s, $connections connections, one request per connection:"
wrk -t2 -c"$connections" -d"${duration}s" --latency -s "$work/post.lua" "http://127.0.0.1:$port/oesList" |
  grep -E 'Requests/sec|Latency|50%|90%|99%|requests in|Socket errors|Non-2xx'
