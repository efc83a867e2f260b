#!/usr/bin/env bash
# Download and upload of one 1 GiB file over loopback to vsftpd, in one run: palomir-cli and the
# FTP engine at several block sizes, next to curl and lftp, on the same server and the same file.
# Every transfer is checked byte for byte; each figure is the best of a few rounds.
#
# Run as root after scripts/build (scripts/setup installs vsftpd, curl and lftp):
#   bench/ftp/run_ftp_bench.sh
# Environment: FTP_BENCH_MIB (file size, default 1024), FTP_BENCH_ROUNDS (default 3),
# FTP_BENCH_DIR (where the files go, default /dev/shm), PALOMIR_BUILD_DIR (default build/).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${PALOMIR_BUILD_DIR:-$top/build}
mib=${FTP_BENCH_MIB:-1024}
rounds=${FTP_BENCH_ROUNDS:-3}
cli=$build/program/palomir-cli
engine=$build/bench/ftp/ftp_transfer_bench
for tool in "$cli" "$engine" /usr/sbin/vsftpd curl; do
  if [ ! -x "$tool" ] && ! command -v "$tool" >/dev/null; then
    echo "run_ftp_bench: $tool is missing (scripts/setup, scripts/build)" >&2
    exit 1
  fi
done
have_lftp=0
command -v lftp >/dev/null && have_lftp=1

# Both sides' files live in memory (FTP_BENCH_DIR, default /dev/shm), so that the disk's
# write-back, which lags behind from one transfer into the next, does not blur the comparison:
# what is measured is the work of the FTP programs themselves.
work=$(mktemp -d "${FTP_BENCH_DIR:-/dev/shm}/palomir-ftp-bench.XXXXXX")
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/root" "$work/server" "$work/local"
chmod 755 "$work"  # the server's account must reach its root folder
echo "making a ${mib} MiB file of random bytes..."
head -c "${mib}M" /dev/urandom >"$work/root/big.bin"
cp "$work/root/big.bin" "$work/local/up.bin"
chown -R ftp "$work/root" 2>/dev/null || chown -R nobody "$work/root"

/usr/bin/python3 "$top/tests/ftp/vsftpd_server.py" "$work/root" "$work/server" >"$work/ready" &
server_pid=$!
for _ in $(seq 100); do grep -q ready "$work/ready" 2>/dev/null && break; sleep 0.1; done
port=$(awk '/ready/ {print $2}' "$work/ready")
[ -n "$port" ] || { echo "run_ftp_bench: vsftpd did not start" >&2; exit 1; }
export PALOMIR_FTP_PASSWORD=secret
url=ftp://127.0.0.1:$port
bytes=$((mib * 1024 * 1024))

lftp_run() {
  lftp -u palomir,secret -p "$port" \
    -e "set ftp:ssl-allow no; set ftp:passive-mode on; set xfer:clobber on; $1; bye" 127.0.0.1
}

# Commands per direction: name|command. OUT is the local download target.
downloads=(
  "palomir-cli|$cli ftp ftp://palomir@127.0.0.1:$port get big.bin OUT"
  "engine 4 KiB blocks|$engine $port palomir get big.bin OUT 4096"
  "engine 64 KiB blocks|$engine $port palomir get big.bin OUT 65536"
  "engine 256 KiB blocks|$engine $port palomir get big.bin OUT 262144"
  "curl|curl -sS -o OUT --user palomir:secret $url/big.bin"
)
uploads=(
  "palomir-cli|$cli ftp ftp://palomir@127.0.0.1:$port put $work/local/up.bin up.bin"
  "engine 4 KiB blocks|$engine $port palomir put up.bin $work/local/up.bin 4096"
  "engine 64 KiB blocks|$engine $port palomir put up.bin $work/local/up.bin 65536"
  "engine 256 KiB blocks|$engine $port palomir put up.bin $work/local/up.bin 262144"
  "curl|curl -sS -T $work/local/up.bin --user palomir:secret $url/up.bin"
)
if [ $have_lftp = 1 ]; then
  downloads+=("lftp|lftp_run 'get big.bin -o OUT'")
  uploads+=("lftp|lftp_run 'put $work/local/up.bin -o up.bin'")
fi

# Runs one command; prints its MB/s, or FAILED.
measure() {
  local command=$1 check=$2
  local t0 t1
  t0=$(date +%s.%N)
  if ! eval "$command" >/dev/null 2>"$work/err"; then
    echo "FAILED: $(head -c 200 "$work/err")"
    return
  fi
  t1=$(date +%s.%N)
  if ! cmp -s "$check" "$work/root/big.bin"; then
    echo FAILED
    return
  fi
  awk -v b="$bytes" -v a="$t0" -v z="$t1" 'BEGIN { printf "%.0f MB/s", b / (z - a) / 1e6 }'
}

declare -A best
# Runs every command of one direction once, starting at a different one in each round so that
# no tool always follows the same neighbour.
run_set() {
  local direction=$1 round=$2
  shift 2
  local entries=("$@") entry name command check i
  for ((i = 0; i < ${#entries[@]}; i++)); do
    entry=${entries[$(((i + round) % ${#entries[@]}))]}
    name=${entry%%|*}
    command=${entry#*|}
    if [ "$direction" = get ]; then
      rm -f "$work/local/dl.bin" "$work/local/dl.bin.wtp"
      command=${command//OUT/$work/local/dl.bin}
      check=$work/local/dl.bin
    else
      rm -f "$work/root/up.bin"
      check=$work/root/up.bin
    fi
    local mbs
    mbs=$(measure "$command" "$check")
    printf '  %-5s %-22s %s\n' "$direction" "$name" "$mbs"
    mbs=${mbs% MB/s}
    if [ "${mbs#FAILED}" = "$mbs" ] && [ "${best[$direction $name]:-0}" -lt "$mbs" ]; then
      best[$direction $name]=$mbs
    fi
  done
}

sync
cat "$work/root/big.bin" >/dev/null  # both sides read from the page cache
for round in $(seq "$rounds"); do
  echo "round $round"
  run_set get "$round" "${downloads[@]}"
  run_set put "$round" "${uploads[@]}"
done

echo
echo "Best of $rounds rounds, ${mib} MiB over loopback to vsftpd (MB/s, 10^6 bytes per second):"
for direction in get put; do
  for name in "palomir-cli" "engine 4 KiB blocks" "engine 64 KiB blocks" "engine 256 KiB blocks" curl lftp; do
    value=${best[$direction $name]:-}
    [ -n "$value" ] && printf '  %-5s %-22s %6s\n' "$direction" "$name" "$value"
  done
  for peer in curl lftp; do
    p=${best[$direction $peer]:-}
    c=${best[$direction palomir-cli]:-}
    if [ -n "$p" ] && [ -n "$c" ]; then
      awk -v c="$c" -v p="$p" -v d="$direction" -v n="$peer" \
        'BEGIN { printf "  %-5s palomir-cli / %-8s %.2fx\n", d, n, c / p }'
    fi
  done
done
