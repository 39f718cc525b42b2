#!/usr/bin/env bash
# Our drive beside gocryptfs, both with their backing folders on tmpfs: sequential write and
# read of a 1 GiB file (MB/s) and the creation of 500 small files (files/s), with our figure
# divided by gocryptfs's. Reads come after a fresh mount of each, so neither serves them from
# what the write left in memory. Prints figures; never fails on a time. Needs root (FUSE
# mounts, dropping the page cache); skips when FUSE or gocryptfs is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ! -r /dev/fuse || ! -w /dev/fuse ]]; then
  echo "mount_vs_gocryptfs: /dev/fuse cannot be opened, skipped"
  exit 0
fi
if ! command -v gocryptfs >/dev/null; then
  echo "mount_vs_gocryptfs: gocryptfs is not installed (scripts/install-deps.sh), skipped"
  exit 0
fi

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target velmora-mount-disk >/dev/null
program="$PWD/$build/velmora-mount/velmora-mount-disk"

work=$(mktemp -d /dev/shm/velmora-bench-XXXXXX)
ours_pid=""
cleanup() {
  [[ -n $ours_pid ]] && kill "$ours_pid" 2>/dev/null && wait "$ours_pid" 2>/dev/null || true
  fusermount3 -u -q "$work/gocryptfs-plain" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

head -c 1G /dev/urandom >"$work/big"
mkdir "$work/small"
for i in $(seq 1 500); do head -c 4096 /dev/urandom >"$work/small/$i"; done

megabytes=1073.741824  # 1 GiB in MB
now() { date +%s.%N; }
rate() { awk -v n="$1" -v s="$2" -v e="$3" 'BEGIN { printf "%.1f", n / (e - s) }'; }

ours_up() {
  local fifo="$work/ready"
  rm -f "$fifo" && mkfifo "$fifo"
  "$program" "$work/velmora-data" "$work/velmora-root" B: >"$fifo" &
  ours_pid=$!
  read -r _ <"$fifo"
  ours_mnt="$work/velmora-root/B"
}
ours_down() { kill "$ours_pid"; wait "$ours_pid" || true; ours_pid=""; }

gocryptfs_up() {
  mkdir -p "$work/gocryptfs-plain"
  gocryptfs -q -nosyslog -extpass "echo bench" "$work/gocryptfs-cipher" "$work/gocryptfs-plain"
  gocryptfs_mnt="$work/gocryptfs-plain"
}
gocryptfs_down() { fusermount3 -u "$work/gocryptfs-plain"; }

# measure <name> <up> <down> <mount variable>: prints "write read small" figures
measure() {
  local up=$2 down=$3 var=$4 t0 t1 write read small
  $up
  local mnt=${!var}
  t0=$(now); cp "$work/big" "$mnt/big"; t1=$(now)
  write=$(rate "$megabytes" "$t0" "$t1")
  t0=$(now); cp -r "$work/small" "$mnt/small"; t1=$(now)
  small=$(rate 500 "$t0" "$t1")
  $down
  sync; echo 3 >/proc/sys/vm/drop_caches
  $up
  mnt=${!var}
  t0=$(now); cat "$mnt/big" >/dev/null; t1=$(now)
  read=$(rate "$megabytes" "$t0" "$t1")
  cmp -s "$work/big" "$mnt/big" || echo "$1: the file read back differs" >&2
  $down
  echo "$write $read $small"
}

mkdir "$work/gocryptfs-cipher"
gocryptfs -init -q -extpass "echo bench" "$work/gocryptfs-cipher"

read -r ow orr os <<<"$(measure velmora ours_up ours_down ours_mnt)"
read -r gw grr gs <<<"$(measure gocryptfs gocryptfs_up gocryptfs_down gocryptfs_mnt)"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
printf "%-28s %12s %12s %8s\n" "" velmora gocryptfs ratio
printf "%-28s %12s %12s %8s\n" "sequential write 1 GiB MB/s" "$ow" "$gw" "$(ratio "$ow" "$gw")"
printf "%-28s %12s %12s %8s\n" "sequential read 1 GiB MB/s" "$orr" "$grr" "$(ratio "$orr" "$grr")"
printf "%-28s %12s %12s %8s\n" "500 small files files/s" "$os" "$gs" "$(ratio "$os" "$gs")"
