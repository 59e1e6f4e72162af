#!/usr/bin/env bash
# What the audit trail costs a signing: a 10-page document signed through the daemon by a service
# that keeps the trail ([audit] file, a record written and flushed before progress 100) and by one
# that does not (file = ""), in alternating rounds of the same run. Each round's figure is the
# median of its signings (bench/sign_once.mjs, timed from /signSeal to progress 100).
#   bench/audit.sh [rounds] [signings per round] [pages]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
rounds=${1:-5}
signings=${2:-20}
pages=${3:-10}
[[ -n "${QV_BENCH_BIN:-}" ]] || "$root/scripts/build" >/dev/null

dev_provider_folder
server_program=./qv-signature-server  # the folder of the trail is the program's
pages_document "$root/tests/fixtures/ofd/one-page.ofd" "$work/doc.ofd" "$pages"

# round FILE OUT: appends to OUT the median seconds of one signing, with [audit] file = FILE.
round() {
  local port timed
  port=$(free_port)
  start_server "$work" "$port" "[oes]
socket = \"$work/oes.sock\"
[oes.daemon]
providers = [[\"dev\", \"Dev\", \"false\"]]
[audit]
file = \"$1\"" >/dev/null
  timed=$(node "$root/bench/sign_once.mjs" "$port" "$work/doc.ofd" dev 1000 "$signings")
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=
  [[ $timed == *'"progress":100'* ]] || { echo "a signing ended badly: $timed" >&2; exit 1; }
  echo "$timed" | sed -E 's/.*"seconds":([0-9.e-]+).*/\1/' >>"$2"
}

: >"$work/off.txt"
: >"$work/on.txt"
for _ in $(seq "$rounds"); do
  round "" "$work/off.txt"
  round "audit/seals.jsonl" "$work/on.txt"
done
off=$(median <"$work/off.txt")
on=$(median <"$work/on.txt")
records=$(grep -c '"event":"signing"' "$work/audit/seals.jsonl")
printf "%d-page signing, median of %d rounds of %d: without the trail %.2f ms (%.1f signings/s), with it %.2f ms (%.1f signings/s, %d records)\n" \
  "$pages" "$rounds" "$signings" "$(echo "$off * 1000" | bc -l)" "$(echo "1 / $off" | bc -l)" \
  "$(echo "$on * 1000" | bc -l)" "$(echo "1 / $on" | bc -l)" "$records"
printf "cost of the trail: %+.1f%% of a signing (target: under 10%%)\n" "$(echo "($on / $off - 1) * 100" | bc -l)"
