#!/usr/bin/env bash
# The zip benchmark: a report's files (a log of report texts, its XML-sized
# text, the program's pictures and a DLL for binary data) packed by
# ZipFilesToSend (ZipBench.exe, under Wine) and by Info-ZIP's `zip -9`
# (native), each RUNS times; prints both medians and the ratios of time and
# size (the goals: at most 1.2 and within 1 %).
#   bench/zip-bench.sh [RUNS]      (default 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
export KV_BUILD=${KV_BUILD:-$root/build}
"$root/tools/build.sh"
source "$root/tools/wine-env.sh"
"$root/tools/wine-prefix.sh" test start >/dev/null

out=$WINEPREFIX/drive_c/kvbench/zip
case "$out/" in "$KV_BUILD"/*) ;; *) echo "the files must lie in the build folder: $out" >&2; exit 1 ;; esac
rm -rf "$out" && mkdir -p "$out/files"
/usr/bin/python3 - "$out/files" <<'PY'
import random, sys
folder = sys.argv[1]
random.seed(7)
units = ["Main.cpp", "ScanThread.cpp", "CleanTargets.cpp", "FunctionUnit.cpp", "MessageLoop.cpp"]
lines = []
for report in range(40):
    lines.append("OspreyLog 6.0.23\r\n\r\nException:\r\n" + "-" * 54)
    lines.append("  2.2 Address        : %08X" % random.randrange(0x401000, 0x800000))
    lines.append("  2.6 Message        : Access violation at address %08X" % random.randrange(1 << 32))
    for frame in range(60):
        lines.append("|%08X|Kestrelvane.exe|%-16s|%-12s|%-20s|%d[%d]|" % (
            random.randrange(0x401000, 0x800000), random.choice(units), "TClass%d" % random.randrange(30),
            "Procedure%d" % random.randrange(500), random.randrange(2000), random.randrange(40)))
    for row in range(16):
        lines.append("%08X: %08X   %08X: %s" % (random.randrange(1 << 32), random.randrange(1 << 32),
                     random.randrange(1 << 32), " ".join("%02X" % random.randrange(256) for _ in range(16))))
open(folder + "/Kestrelvane.elf", "w", newline="").write("\r\n".join(lines) + "\r\n")
xml = ['<Line Address="%08X" Module="Kestrelvane.exe" Unit="%s" Procedure="Procedure%d"/>'
       % (random.randrange(1 << 32), random.choice(units), random.randrange(500)) for _ in range(20000)]
open(folder + "/Kestrelvane.xml", "w", newline="").write("\r\n".join(xml) + "\r\n")
PY
cp "$root"/resources/pictures/*.png "$out/files/" 2>/dev/null || true
cp /usr/lib/i386-linux-gnu/wine/i386-windows/user32.dll "$out/files/user32.dll"
( cd "$out/files" && for f in *; do echo "C:\\kvbench\\zip\\files\\$f"; done ) > "$out/files.txt"

ours=$("$root/tools/wine-run.sh" "$KV_BUILD/bin/ZipBench.exe" 'C:\kvbench\zip\files.txt' 'C:\kvbench\zip\ours.zip' "$runs")
echo "$ours"
/usr/bin/python3 - "$out" "$runs" "$ours" <<'PY'
import os, re, statistics, subprocess, sys, time
out, runs, ours = sys.argv[1], int(sys.argv[2]), sys.argv[3]
files = sorted(os.listdir(out + "/files"))
times = []
for run in range(runs + 1):
    if os.path.exists(out + "/zip9.zip"):
        os.remove(out + "/zip9.zip")
    start = time.perf_counter()
    subprocess.run(["zip", "-9", "-j", "-X", "-q", out + "/zip9.zip"] + [out + "/files/" + f for f in files], check=True)
    if run:
        times.append(time.perf_counter() - start)
size = os.path.getsize(out + "/zip9.zip")
median = statistics.median(times)
print("zip -9: %d files, median %.1f ms (min %.1f, max %.1f), %d bytes" % (
    len(files), median * 1000, min(times) * 1000, max(times) * 1000, size))
mine = float(re.search(r"median ([0-9.]+) ms", ours).group(1)) / 1000
mine_size = int(re.search(r"(\d+) bytes", ours).group(1))
print("ratio time ZipFilesToSend / zip -9: %.2f (goal: at most 1.2)" % (mine / median))
print("ratio size ZipFilesToSend / zip -9: %.4f (goal: within 1 %%)" % (mine_size / size))
PY
