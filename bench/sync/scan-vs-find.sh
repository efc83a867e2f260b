#!/usr/bin/env bash
# The local scan on a tree of 100,000 files in 2,000 folders, next to the floor of one stat per
# file: `find DIR -printf '%T@ %s %p\n'`. Times are wall-clock seconds (best of 3 where the run
# can be repeated), memory the largest resident set (GNU time's %M, KiB). The tree is read from
# the page cache (find runs once before anything is timed).
# Usage: bench/sync/scan-vs-find.sh [build folder] [files] [folders]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-${PALOMIR_BUILD_DIR:-$top/build}}
files=${2:-100000}
folders=${3:-2000}
cli="$build/program/palomir-cli"
[ -x "$cli" ] || { echo "palomir-cli not built in $build (scripts/build)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
home="$work/home"

/usr/bin/python3 - "$tree" "$files" "$folders" <<'PY'
import os, sys
root, files, folders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
per = files // folders
# 40 sections holding the other folders; every folder holds the same number of files.
sections = min(40, folders)
for d in range(folders):
    if d < sections:
        folder = os.path.join(root, "section-%02d" % d)
    else:
        folder = os.path.join(root, "section-%02d" % (d % sections), "folder-%04d" % d)
    os.makedirs(folder, exist_ok=True)
    for f in range(per):
        with open(os.path.join(folder, "page-%03d.html" % f), "w") as out:
            out.write("<html>%d/%d</html>\n" % (d, f))
PY

measure() {  # label, repeats, command...: prints "label  seconds  KiB"
  local label=$1 repeats=$2
  shift 2
  local best="" mem=""
  for _ in $(seq "$repeats"); do
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err"; exit 1; }
    read -r t m <"$work/time"
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; mem=$m; fi
  done
  printf '%-34s %8s s %9s KiB\n' "$label" "$best" "$mem"
}

find "$tree" -printf '%T@ %s %p\n' >/dev/null
echo "tree: $(find "$tree" -type f | wc -l) files in $(find "$tree" -mindepth 1 -type d | wc -l) folders"
measure "find -printf (one stat per file)" 3 find "$tree" -printf '%T@ %s %p\n'
measure "site add: build" 1 "$cli" --home "$home" site add --name bench --host ftp.example.org \
  --anonymous --local-root "$tree"
echo "database: $(stat -c %s "$home/Data/bench.dat") bytes"
measure "refresh, nothing changed" 3 "$cli" --home "$home" refresh bench
/usr/bin/python3 - "$tree" "$files" <<'PY'
import os, sys, time
root, files = sys.argv[1], int(sys.argv[2])
touched = 0
now = time.time() + 10
for dirpath, _, names in os.walk(root):
    for name in sorted(names):
        touched += 1
        if touched % 100 == 0:
            os.utime(os.path.join(dirpath, name), (now, now))
PY
measure "refresh, 1% touched" 1 "$cli" --home "$home" refresh bench
measure "refresh after that, nothing changed" 3 "$cli" --home "$home" refresh bench
