#!/usr/bin/env bash
# Keeping a web site in step over loopback to vsftpd: palomir-cli sync next to
# `lftp -e "mirror -R --parallel=5"` and `sitecopy --update`, on the same server and the same
# local tree, in one run. The site: 3,000 pages of 1 to 30 KB in 100 folders and 8 files of
# 16 MB (make_tree.py). Three phases, each client into its own remote folder:
#   initial   every file goes up
#   no change nothing changed (best of a few rounds)
#   1%        30 pages rewritten, 10 added, 5 deleted (best of a few rounds, other pages each)
# Each figure is the wall time of the client's command (initial upload and no change: the best
# of a few rounds, each initial round into an empty folder from a fresh client state); after
# each phase every server copy is compared with the local tree. The commands each client sends are counted from vsftpd's
# protocol log and given per uploaded file.
#
# Run as root after scripts/build (scripts/setup installs vsftpd, lftp and sitecopy):
#   bench/syncrun/run_syncrun_bench.sh
# Environment: SYNC_BENCH_DIR (where the trees go, default /var/tmp: a disk, as a user's site
# and data files are), SYNC_BENCH_ROUNDS (rounds of the initial and no-change phases, default 3),
# PALOMIR_BUILD_DIR (default build/).
#
# Settings that make the three do the same work: binary transfers for every client (vsftpd keeps
# a text-mode upload as it arrives, with CR LF), palomir-cli with --remote-only delete so that
# files deleted locally go from the server as sitecopy deletes them. lftp's mirror -R does not
# delete (it would need --delete); its server copy keeps the 5 deleted pages.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${PALOMIR_BUILD_DIR:-$top/build}
rounds=${SYNC_BENCH_ROUNDS:-3}
cli=$build/program/palomir-cli
for tool in "$cli" /usr/sbin/vsftpd lftp sitecopy; do
  if [ ! -x "$tool" ] && ! command -v "$tool" >/dev/null; then
    echo "run_syncrun_bench: $tool is missing (scripts/setup, scripts/build)" >&2
    exit 1
  fi
done

work=$(mktemp -d "${SYNC_BENCH_DIR:-/var/tmp}/palomir-sync-bench.XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"  # the server's account must reach its root folder
mkdir -p "$work/local" "$work/root/palomir" "$work/root/lftp" "$work/root/sitecopy" "$work/server" "$work/logs"
echo "making the site (3,000 pages in 100 folders, 8 files of 16 MB)..."
/usr/bin/python3 "$top/bench/syncrun/make_tree.py" create "$work/local"
chown -R ftp "$work/root" 2>/dev/null || chown -R nobody "$work/root"

/usr/bin/python3 "$top/tests/ftp/vsftpd_server.py" "$work/root" "$work/server" --protocol-log >"$work/ready" &
server_pid=$!
for _ in $(seq 100); do grep -q ready "$work/ready" 2>/dev/null && break; sleep 0.1; done
port=$(awk '/ready/ {print $2}' "$work/ready")
[ -n "$port" ] || { echo "run_syncrun_bench: vsftpd did not start" >&2; exit 1; }
protocol_log=$work/server/vsftpd.log
touch "$protocol_log"

# A client's state before its first run: its remote folder empty; palomir-cli with a fresh home
# (binary transfers, the site defined and its database built); sitecopy told by --init that the
# server holds nothing.
export PALOMIR_SITE_PASSWORD=secret
home=$work/home
reset_palomir() {
  rm -rf "$home"
  "$cli" --home "$home" options set sync-transfer-mode binary >/dev/null
  "$cli" --home "$home" site add --name bench --host 127.0.0.1 --port "$port" --user palomir --passive \
    --local-root "$work/local" --remote-root /palomir >/dev/null
}
reset_lftp() { :; }
reset_sitecopy() { sitecopy -r "$work/sitecopyrc" -p "$work/sitecopy-store" --init bench >/dev/null 2>&1 || true; }
reset() {
  find "$work/root/$1" -mindepth 1 -delete
  "reset_$1"
}

mkdir -m 700 "$work/sitecopy-store"
cat >"$work/sitecopyrc" <<EOF
site bench
  server 127.0.0.1
  port $port
  username palomir
  password secret
  local $work/local
  remote /sitecopy
  protocol ftp
EOF
chmod 600 "$work/sitecopyrc"

run_palomir() { "$cli" --home "$home" sync bench --yes --remote-only delete; }
run_lftp() {
  lftp -u palomir,secret -p "$port" \
    -e "set ftp:ssl-allow no; set ftp:passive-mode on; mirror -R --parallel=5 $work/local /lftp; bye" 127.0.0.1
}
run_sitecopy() { sitecopy -r "$work/sitecopyrc" -p "$work/sitecopy-store" --update bench; }
clients=(palomir lftp sitecopy)

commands_logged() { grep -c "FTP command:" "$protocol_log" || true; }

# Runs one client once: sets $seconds and $commands; the output goes to the logs folder.
measure() {
  local client=$1 phase=$2 before after t0 t1
  sync  # what the previous run wrote is on disk before the clock starts
  before=$(commands_logged)
  t0=$(date +%s.%N)
  if ! "run_$client" >"$work/logs/$client-$phase.log" 2>&1; then
    echo "run_syncrun_bench: $client failed in phase $phase:" >&2
    tail -5 "$work/logs/$client-$phase.log" >&2
    exit 1
  fi
  t1=$(date +%s.%N)
  after=$(commands_logged)
  seconds=$(echo "$t1 - $t0" | bc)
  commands=$((after - before))
}

# "same", or how the server copy of a client differs from the local tree.
compare() {
  local copy=$work/root/$1 missing extra differ
  missing=$(diff -rq "$work/local" "$copy" | grep -c "^Only in $work/local" || true)
  extra=$(diff -rq "$work/local" "$copy" | grep -c "^Only in $copy" || true)
  differ=$(diff -rq "$work/local" "$copy" | grep -c "^Files " || true)
  if [ "$missing$extra$differ" = "000" ]; then echo "same"; else echo "$missing missing, $extra extra, $differ differ"; fi
}

declare -A result per_file
report_phase() {
  local phase=$1 files=$2 client
  for client in "${clients[@]}"; do
    printf '  %-10s %8s s   %6s commands per uploaded file   server copy: %s\n' "$client" \
      "${result[$client]}" "${per_file[$client]:--}" "$(compare "$client")"
  done
}

echo
echo "initial upload (3,008 files, 128 MiB + 46 MiB; best of $rounds)"
for client in "${clients[@]}"; do
  best=
  for _ in $(seq "$rounds"); do
    reset "$client"
    measure "$client" initial
    if [ -z "$best" ] || [ "$(echo "$seconds < $best" | bc)" = 1 ]; then best=$seconds; fi
  done
  result[$client]=$(printf '%.3f' "$best")
  per_file[$client]=$(echo "scale=2; $commands / 3008" | bc)
done
report_phase initial 3008

echo
echo "no change (best of $rounds)"
for client in "${clients[@]}"; do
  best=
  for _ in $(seq "$rounds"); do
    measure "$client" nochange
    if [ -z "$best" ] || [ "$(echo "$seconds < $best" | bc)" = 1 ]; then best=$seconds; fi
  done
  result[$client]=$(printf '%.3f' "$best")
  per_file[$client]="$commands commands in all,"
done
report_phase nochange 0

echo
echo "1% changed (30 pages rewritten, 10 added, 5 deleted; best of $rounds, other pages each round)"
declare -A best_changed commands_changed
for round in $(seq "$rounds"); do
  /usr/bin/python3 "$top/bench/syncrun/make_tree.py" change "$work/local" "$round"
  for client in "${clients[@]}"; do
    measure "$client" changed
    if [ -z "${best_changed[$client]:-}" ] || [ "$(echo "$seconds < ${best_changed[$client]}" | bc)" = 1 ]; then
      best_changed[$client]=$seconds
      commands_changed[$client]=$commands
    fi
  done
done
for client in "${clients[@]}"; do
  result[$client]=$(printf '%.3f' "${best_changed[$client]}")
  per_file[$client]=$(echo "scale=2; ${commands_changed[$client]} / 40" | bc)
done
report_phase changed 40
