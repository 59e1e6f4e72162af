#!/usr/bin/env bash
# Whole-program benchmark: /oesList requests per second and latency through qv-signature-server,
# one request per connection (the server closes every connection after its answer), with wrk.
#   bench/oeslist.sh [seconds] [connections]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
duration=${1:-10}
connections=${2:-32}
"$root/scripts/build" >/dev/null

work=$(mktemp -d)
trap 'kill "$server_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/config.toml" <<TOML
[server]
ip = "127.0.0.1"
port = "$port"
[log]
log_config_file = "log.xml"
[oes.daemon]
providers = [["dev", "Development seal provider"], ["vendor", "Vendor"]]
TOML
cat >"$work/log.xml" <<'XML'
<logging level="info"><rotating-file path="server.log" max-size="104857600" max-files="1"/></logging>
XML
cat >"$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.headers["Connection"] = "close"
LUA

(cd "$work" && exec "$root/build/bin/qv-signature-server" -c config.toml) &
server_pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null -X POST "http://127.0.0.1:$port/oesList" && break
  sleep 0.05
done

echo "/oesList, ${duration}s, $connections connections, one request per connection:"
wrk -t2 -c"$connections" -d"${duration}s" --latency -s "$work/post.lua" "http://127.0.0.1:$port/oesList" |
  grep -E 'Requests/sec|Latency|50%|90%|99%|requests in|Socket errors|Non-2xx'
