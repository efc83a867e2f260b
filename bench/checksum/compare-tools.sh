#!/usr/bin/env bash
# Times md5sum and python3's zlib.crc32 on the same 64 MiB of data as checksum_bench, so the
# figures can be set side by side. Best of five runs each; the file is read from the page cache.
# Usage: bench/checksum/compare-tools.sh [build folder]   (runs checksum_bench too when built)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-${PALOMIR_BUILD_DIR:-$top/build}}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work/data" <<'PY'
import random, subprocess, sys, time, zlib
path = sys.argv[1]
size = 64 << 20
random.seed(42)
with open(path, "wb") as f:
    f.write(random.randbytes(size))
data = open(path, "rb").read()  # also warms the page cache

def best(run):
    times = []
    for _ in range(5):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)

t = best(lambda: subprocess.run(["md5sum", path], check=True, stdout=subprocess.DEVNULL))
print(f"md5sum (whole process)   {size / t / 1e6:8.0f} MB/s")
t = best(lambda: zlib.crc32(data))
print(f"python3 zlib.crc32       {size / t / 1e6:8.0f} MB/s (zlib {zlib.ZLIB_RUNTIME_VERSION})")
PY

if [ -x "$build/bench/checksum/checksum_bench" ]; then
  "$build/bench/checksum/checksum_bench" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true 2>/dev/null | grep -E '_median '
else
  echo "checksum_bench not built in $build (scripts/build builds it)"
fi
