#!/usr/bin/env bash
# Whole-program benchmarks of the document routes, each against a baseline measured in the same
# run:
#   (a) /read of a 4 KiB entry, requests per second, against nginx serving a 4 KiB static file,
#       both without keep-alive;
#   (b) /save of a ~50 MB package with one entry changed, against cp of the same file and cp
#       followed by sync (medians of seven, interleaved);
#   (c) /download of that package (with the change pending), against cp.
#   bench/documents.sh [seconds]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
duration=${1:-10}
[[ -n "${QV_BENCH_BIN:-}" ]] || "$root/scripts/build" >/dev/null
command -v nginx >/dev/null || { apt-get install -y -qq nginx-light >/dev/null 2>&1 || apt-get install -y -qq nginx >/dev/null; }

work=$(mktemp -d)
trap 'kill "$server_pid" "$nginx_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
server_pid= nginx_pid=
port=$(free_port)
start_server "$work" "$port"

# A small document with a 4 KiB entry, and a ~50 MB one of 50 incompressible 1 MiB resources.
python3 - "$work" <<'PY'
import os, sys, zipfile
work = sys.argv[1]
with zipfile.ZipFile(os.path.join(work, "small.ofd"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("OFD.xml", '<ofd:OFD xmlns:ofd="http://www.ofdspec.org/2016"><ofd:DocBody><ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>')
    z.writestr("Doc_0/Res/entry4k.xml", os.urandom(2048).hex())
with zipfile.ZipFile(os.path.join(work, "large.ofd"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("OFD.xml", '<ofd:OFD xmlns:ofd="http://www.ofdspec.org/2016"><ofd:DocBody><ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>')
    for i in range(50):
        z.writestr(f"Doc_0/Res/image_{i}.png", os.urandom(1 << 20))
open(os.path.join(work, "entry4k.xml"), "w").write(os.urandom(2048).hex())
PY

echo "== (a) /read of a 4 KiB entry, one request per connection, ${duration}s, 32 connections"
session=$(post "$port" /open "f=$(encipher "$work/small.ofd")" | decipher)
cat >"$work/read.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.headers["Connection"] = "close"
wrk.body = "u=$(encipher "$session")&f=$(encipher Doc_0/Res/entry4k.xml)"
LUA
read_rps=$(wrk -t2 -c32 -d"${duration}s" -s "$work/read.lua" "http://127.0.0.1:$port/read" |
  awk '/Requests\/sec/ {print $2}')
nginx_port=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
error_log $work/nginx/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path $work/nginx; proxy_temp_path $work/nginx; fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
  server { listen 127.0.0.1:$nginx_port; root $work; }
}
CONF
nginx -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
sleep 0.5
nginx_rps=$(wrk -t2 -c32 -d"${duration}s" -H 'Connection: close' "http://127.0.0.1:$nginx_port/entry4k.xml" |
  awk '/Requests\/sec/ {print $2}')
kill "$nginx_pid"
echo "qv /read: $read_rps req/s; nginx static: $nginx_rps req/s; nginx/qv = $(awk -v a="$nginx_rps" -v b="$read_rps" 'BEGIN {printf "%.2f", a/b}')x"

echo "== (b) /save of a $(($(stat -c %s "$work/large.ofd") / 1000000)) MB package with one entry changed, against cp"
session=$(post "$port" /open "f=$(encipher "$work/large.ofd")" | decipher)
u=$(encipher "$session")
post "$port" /write "u=$u&f=$(encipher OFD.xml)&v=$(encipher '<ofd:OFD warm="1"/>')" >/dev/null
post "$port" /save "u=$u" >/dev/null  # warm-up, not counted
for i in 1 2 3 4 5 6 7; do
  post "$port" /write "u=$u&f=$(encipher OFD.xml)&v=$(encipher "<ofd:OFD n=\"$i\"/>")" >/dev/null
  start=$(date +%s.%N)
  post "$port" /save "u=$u" >/dev/null
  echo "$(date +%s.%N) - $start" | bc >>"$work/save.times"
  start=$(date +%s.%N)
  cp "$work/large.ofd" "$work/copy.ofd"
  echo "$(date +%s.%N) - $start" | bc >>"$work/cp.times"
  rm -f "$work/copy.ofd"
  start=$(date +%s.%N)
  cp "$work/large.ofd" "$work/copy.ofd"
  sync "$work/copy.ofd"
  echo "$(date +%s.%N) - $start" | bc >>"$work/sync.times"
  rm -f "$work/copy.ofd"
done
save=$(median <"$work/save.times"); cp_time=$(median <"$work/cp.times")
sync_time=$(median <"$work/sync.times")
echo "cp followed by sync: ${sync_time}s (a save flushes the new package to disk before it replaces the old one)"
echo "save: ${save}s; cp: ${cp_time}s; save/cp = $(awk -v a="$save" -v b="$cp_time" 'BEGIN {printf "%.2f", a/b}')x"
echo "save/(cp + sync) = $(awk -v a="$save" -v b="$sync_time" 'BEGIN {printf "%.2f", a/b}')x (target 1.3x)"

echo "== (c) /download of that package with a change pending"
post "$port" /write "u=$u&f=$(encipher OFD.xml)&v=$(encipher '<ofd:OFD pending="1"/>')" >/dev/null
post "$port" /download "u=$u" >/dev/null  # warm-up, not counted
for i in 1 2 3 4 5; do
  start=$(date +%s.%N)
  post "$port" /download "u=$u" >/dev/null
  echo "$(date +%s.%N) - $start" | bc >>"$work/download.times"
done
download=$(median <"$work/download.times")
echo "download: ${download}s; cp: ${cp_time}s; download/cp = $(awk -v a="$download" -v b="$cp_time" 'BEGIN {printf "%.2f", a/b}')x"
