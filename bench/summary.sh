#!/usr/bin/env bash
# Every fast-path figure in one run, each next to its baseline measured in the same run, with the
# ratio and the target: the IPC round trip against a plain Unix-socket ping-pong, the seal list
# through the daemon against that ping-pong, signings of 1 to 1000 pages against SM3 of the same
# bytes, /download memory against the package's size, /download and /save of a 52 MB package
# against cp and cp + sync, /read against nginx. Takes two to three minutes.
#   bench/summary.sh
# QV_BENCH_BIN names another folder of programs (a baseline build) to measure instead; it must hold
# ipc_bench and oes_paths_bench too.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
[[ -n "${QV_BENCH_BIN:-}" ]] || "$root/scripts/build" >/dev/null
bin=${QV_BENCH_BIN:-$root/build/bin}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

echo "measuring (IPC, daemon, signing, download memory, documents)..." >&2
"$bin/ipc_bench" --benchmark_min_time=1 --benchmark_out="$out/ipc.json" \
  --benchmark_out_format=json >/dev/null 2>&1
"$bin/oes_paths_bench" --benchmark_filter=SealListDaemon --benchmark_min_time=1 \
  --benchmark_out="$out/paths.json" --benchmark_out_format=json >/dev/null 2>&1
QV_BENCH_NO_CHILDREN=1 "$here/signing.sh" 1 10 100 1000 >"$out/signing.txt" 2>/dev/null
"$here/download_memory.sh" 10 50 100 >"$out/memory.txt" 2>/dev/null
"$here/documents.sh" 5 >"$out/documents.txt" 2>/dev/null

python3 - "$out" <<'PY'
import json, re, sys
out = sys.argv[1]
def bench(path, name):
    for b in json.load(open(f"{out}/{path}"))["benchmarks"]:
        if b["name"].startswith(name):
            return b["real_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1}[b["time_unit"]]
    raise SystemExit(f"no figure for {name}")
rows = []
def row(what, figure, baseline, ratio, target):
    rows.append((what, figure, baseline, ratio, target))

ping = bench("ipc.json", "BM_UnixSocketPingPong")
ipc = bench("ipc.json", "BM_IpcRoundTrip")
row("IPC round trip, 100 bytes", f"{ipc*1e6:.1f} us", f"ping-pong {ping*1e6:.1f} us", f"{ipc/ping:.2f}x", "<= 2.5x")
seal = bench("paths.json", "BM_SealListDaemon")
row("seal list through the daemon", f"{seal*1e3:.3f} ms", f"ping-pong {ping*1e6:.1f} us", f"{seal/ping:.1f}x", "<= 0.3 ms")

signing = open(f"{out}/signing.txt").read()
for mode, label in (("one after another", "sequential"), ("parallel workers", "parallel")):
    for m in re.finditer(rf"daemon, {mode}.*?(\d+) pages: progress +(-?\d+), +([\d.]+) s.*?SM3 of the bytes +([\d.]+) ms", signing):
        pages, progress, seconds, sm3 = m.group(1), m.group(2), float(m.group(3)), float(m.group(4)) / 1000
        target = {"sequential": "<= 0.5 s", "parallel": "<= 0.25 s"}[label] if pages == "1000" else ""
        row(f"signing {pages} pages, {label} digests", f"{seconds:.3f} s" + ("" if progress == "100" else f" (progress {progress})"),
            f"SM3 {sm3*1000:.2f} ms", f"{seconds/max(sm3, 1e-6):.0f}x", target)

for m in re.finditer(r"download +(\d+) MB package: ([\d.]+) s.*?RSS before (\d+) MB, peak (\d+) MB \(([\d.]+)x the package; target 2x \+ 32 MB = (\d+) MB\), 1 s after (\d+) MB \(([+-]\d+) MB", open(f"{out}/memory.txt").read()):
    mb, seconds, before, peak, ratio, target, after, grown = m.groups()
    row(f"/download {mb} MB, peak RSS", f"{peak} MB", f"package {mb} MB", f"{ratio}x", f"<= {target} MB")
    row(f"/download {mb} MB, RSS 1 s after", f"{after} MB", f"before {before} MB", f"{grown} MB", "<= +32 MB")

documents = open(f"{out}/documents.txt").read()
read = re.search(r"qv /read: ([\d.]+) req/s; nginx static: ([\d.]+) req/s", documents)
row("/read 4 KiB, no keep-alive", f"{float(read.group(1)):.0f} req/s", f"nginx {float(read.group(2)):.0f} req/s",
    f"{float(read.group(1))/float(read.group(2)):.2f}x", ">= 0.75x")
sync = float(re.search(r"cp followed by sync: ([\d.]+)s", documents).group(1))
save = re.search(r"save: ([\d.]+)s; cp: ([\d.]+)s", documents)
row("/save 52 MB, one entry changed", f"{float(save.group(1)):.3f} s", f"cp + sync {sync:.3f} s", f"{float(save.group(1))/sync:.2f}x", "<= 1.3x")
download = re.search(r"download: ([\d.]+)s; cp: ([\d.]+)s", documents)
row("/download 52 MB, a change pending", f"{float(download.group(1)):.3f} s", f"cp {float(download.group(2)):.3f} s",
    f"{float(download.group(1))/float(download.group(2)):.2f}x", "<= 2.5x")

widths = [max(len(r[i]) for r in rows + [("what", "figure", "baseline", "ratio", "target")]) for i in range(5)]
for r in [("what", "figure", "baseline", "ratio", "target")] + rows:
    print("  ".join(cell.ljust(width) for cell, width in zip(r, widths)).rstrip())
PY
