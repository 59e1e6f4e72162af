#!/usr/bin/env bash
# The server's memory around one /download of a package with one change pending, for packages of
# 10, 50 and 100 MB (incompressible entries): resident memory before, the peak during the answer
# (VmHWM, reset just before), and resident memory 1 s after; each against the package's size.
# Then the same around one /read of a 200 MiB entry (QV_READ_MB), against the entry's size.
#   bench/download_memory.sh [sizes in MB...]
# QV_BENCH_BIN names another folder of programs (a baseline build) to measure instead.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(10 50 100)
[[ -n "${QV_BENCH_BIN:-}" ]] || "$root/scripts/build" >/dev/null
bin=${QV_BENCH_BIN:-$root/build/bin}

work=$(mktemp -d)
server_pid=
trap 'kill "$server_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
status_kb() { awk -v field="$1:" '$1 == field {print $2}' "/proc/$server_pid/status"; }

for mb in "${sizes[@]}"; do
  python3 - "$work/doc$mb.ofd" "$mb" <<'PY'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("OFD.xml", '<ofd:OFD xmlns:ofd="http://www.ofdspec.org/2016"><ofd:DocBody><ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>')
    for i in range(int(sys.argv[2])):
        z.writestr(f"Doc_0/Res/image_{i}.png", os.urandom(1 << 20))
PY
  package_kb=$(($(stat -c %s "$work/doc$mb.ofd") / 1024))
  # A fresh server for each size, so that one size's peak does not hide the next one's.
  port=$(free_port)
  server_program="$bin/qv-signature-server" start_server "$work" "$port"
  session=$(post "$port" /open "f=$(encipher "$work/doc$mb.ofd")" | decipher)
  u=$(encipher "$session")
  post "$port" /write "u=$u&f=$(encipher OFD.xml)&v=$(encipher '<ofd:OFD changed="1"/>')" >/dev/null
  sleep 0.5
  echo 5 >"/proc/$server_pid/clear_refs"  # VmHWM from now on
  before=$(status_kb VmRSS)
  start=$(date +%s.%N)
  post "$port" /download "u=$u" >"$work/answer"
  elapsed=$(echo "$(date +%s.%N) - $start" | bc)
  peak=$(status_kb VmHWM)
  sleep 1
  after=$(status_kb VmRSS)
  answer_kb=$(($(stat -c %s "$work/answer") / 1024))
  kill "$server_pid"; wait "$server_pid" 2>/dev/null || true
  rm -f "$work/answer"
  awk -v mb="$mb" -v p="$package_kb" -v b="$before" -v h="$peak" -v a="$after" -v t="$elapsed" -v r="$answer_kb" 'BEGIN {
    printf "download %3d MB package: %.2f s, answer %d MB; RSS before %d MB, peak %d MB (%.2fx the package; target 2x + 32 MB = %d MB), 1 s after %d MB (%+d MB over before)\n",
      mb, t, r / 1024, b / 1024, h / 1024, h / p, (2 * p + 32768) / 1024, a / 1024, (a - b) / 1024 }'
done

# One /read of a large entry (zeros: a small package), answered in pieces from the one copy the
# content cache holds.
read_mb=${QV_READ_MB:-200}
python3 - "$work/entry.ofd" "$read_mb" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("OFD.xml", '<ofd:OFD xmlns:ofd="http://www.ofdspec.org/2016"><ofd:DocBody><ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>')
    with z.open("Doc_0/Res/big.bin", "w") as entry:
        for _ in range(int(sys.argv[2])):
            entry.write(bytes(1 << 20))
PY
port=$(free_port)
server_program="$bin/qv-signature-server" start_server "$work" "$port"
session=$(post "$port" /open "f=$(encipher "$work/entry.ofd")" | decipher)
u=$(encipher "$session")
sleep 0.5
echo 5 >"/proc/$server_pid/clear_refs"
before=$(status_kb VmRSS)
start=$(date +%s.%N)
post "$port" /read "u=$u&f=$(encipher Doc_0/Res/big.bin)" >"$work/answer"
elapsed=$(echo "$(date +%s.%N) - $start" | bc)
peak=$(status_kb VmHWM)
kill "$server_pid"; wait "$server_pid" 2>/dev/null || true
awk -v mb="$read_mb" -v b="$before" -v h="$peak" -v t="$elapsed" 'BEGIN {
  printf "read %3d MB entry: %.2f s; RSS before %d MB, peak %d MB (%+d MB over before: the entry + %d MB; target + 32 MB)\n",
    mb, t, b / 1024, h / 1024, (h - b) / 1024, (h - b) / 1024 - mb }'
