#!/usr/bin/env bash
# Our drive beside gocryptfs and cryfs, every backing folder on tmpfs, in one run: sequential
# write and read of a 1 GiB file (dd, 1 MiB blocks, MB/s) and the creation of 500 small files
# (files/s), for the local disk (1+0 on one back end) and for a disk of 4+2 fragments over
# three local back ends, each of our figures divided by gocryptfs's and by cryfs's. Three
# rounds, interleaved, give medians. Writes end with fsync; reads come after a fresh mount of
# each, with the page cache dropped, so none serves them from what the write left in memory.
# Then the peak memory of our mount process (VmHWM) while a 3 GiB file is copied onto it, for
# both disks. Prints figures; never fails on a time. Needs root (FUSE mounts, dropping the page
# cache); skips when FUSE, gocryptfs or cryfs is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ! -r /dev/fuse || ! -w /dev/fuse ]]; then
  echo "mount_vs_gocryptfs: /dev/fuse cannot be opened, skipped"
  exit 0
fi
for tool in gocryptfs cryfs; do
  if ! command -v "$tool" >/dev/null; then
    echo "mount_vs_gocryptfs: $tool is not installed (scripts/install-deps.sh), skipped"
    exit 0
  fi
done

build=${VELMORA_BENCH_BUILD:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target velmora-mount-disk >/dev/null
program="$PWD/$build/velmora-mount/velmora-mount-disk"

rounds=3
work=$(mktemp -d /dev/shm/velmora-bench-XXXXXX)
pid=""
mnt=""
cleanup() {
  if [[ -n $pid ]]; then
    fusermount3 -u -q "$mnt" 2>/dev/null || true
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# One random source: its first GiB is the file of the timed runs, the whole of it the 3 GiB copy.
head -c 3G /dev/urandom >"$work/source"
mkdir "$work/small"
for i in $(seq 1 500); do head -c 4096 /dev/urandom >"$work/small/$i"; done

megabytes=1073.741824  # 1 GiB in MB
now() { date +%s.%N; }
rate() { awk -v n="$1" -v s="$2" -v e="$3" 'BEGIN { printf "%.1f", n / (e - s) }'; }

wait_for_mount() {
  for _ in $(seq 1 200); do
    mountpoint -q "$1" && return 0
    sleep 0.05
  done
  echo "mount_vs_gocryptfs: $1 did not come up" >&2
  return 1
}

# <name>_up <backing folder> sets pid and mnt; down unmounts whichever is up and waits for it.
velmora_up() {
  local fifo="$1.ready"
  rm -f "$fifo" && mkfifo "$fifo"
  "$program" "$1/data" "$1/root" B: "${layout[@]}" >"$fifo" &
  pid=$!
  read -r _ <"$fifo"
  mnt="$1/root/B"
}
local_up() { layout=(); velmora_up "$1"; }
spread_up() { layout=(--redundancy=4+2 --backends=3); velmora_up "$1"; }
velmora_down() { kill "$pid"; wait "$pid" || true; pid=""; }

gocryptfs_up() {
  mkdir -p "$1/cipher" "$1/plain"
  [[ -f $1/cipher/gocryptfs.conf ]] || gocryptfs -init -q -extpass "echo bench" "$1/cipher"
  gocryptfs -f -q -nosyslog -extpass "echo bench" "$1/cipher" "$1/plain" &
  pid=$!
  mnt="$1/plain"
  wait_for_mount "$mnt"
}
cryfs_up() {
  mkdir -p "$1/cipher" "$1/plain"
  echo bench | CRYFS_FRONTEND=noninteractive CRYFS_NO_UPDATE_CHECK=true \
    cryfs -f "$1/cipher" "$1/plain" >/dev/null 2>&1 &
  pid=$!
  mnt="$1/plain"
  wait_for_mount "$mnt"
}
fuse_down() { fusermount3 -u "$mnt"; wait "$pid" || true; pid=""; }

# measure <up> <down>: prints "write read small" for a fresh backing folder.
measure() {
  local up=$1 down=$2 dir t0 t1 write read small
  dir=$(mktemp -d "$work/fs-XXXXXX")
  $up "$dir"
  t0=$(now)
  dd if="$work/source" of="$mnt/big" bs=1M count=1024 conv=fsync status=none
  t1=$(now)
  write=$(rate "$megabytes" "$t0" "$t1")
  t0=$(now); cp -r "$work/small" "$mnt/small"; t1=$(now)
  small=$(rate 500 "$t0" "$t1")
  $down
  sync; echo 3 >/proc/sys/vm/drop_caches
  $up "$dir"
  t0=$(now); dd if="$mnt/big" of=/dev/null bs=1M status=none; t1=$(now)
  read=$(rate "$megabytes" "$t0" "$t1")
  cmp -s -n 1073741824 "$work/source" "$mnt/big" || echo "$up: the file read back differs" >&2
  $down
  rm -rf "$dir"
  echo "$write $read $small"
}

# peak_memory <up>: "MiB/s peak-MiB" of copying the 3 GiB source onto the drive.
peak_memory() {
  local dir t0 t1 copy kib
  dir=$(mktemp -d "$work/fs-XXXXXX")
  $1 "$dir"
  t0=$(now); cp "$work/source" "$mnt/copy"; t1=$(now)
  copy=$(rate "$((3 * 1024)).0" "$t0" "$t1")
  kib=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
  velmora_down
  rm -rf "$dir"
  echo "$copy $((kib / 1024))"
}

systems=(local spread gocryptfs cryfs)
declare -A ups=([local]=local_up [spread]=spread_up [gocryptfs]=gocryptfs_up [cryfs]=cryfs_up)
declare -A downs=([local]=velmora_down [spread]=velmora_down [gocryptfs]=fuse_down
  [cryfs]=fuse_down)
declare -A writes reads smalls
for round in $(seq 1 "$rounds"); do
  for system in "${systems[@]}"; do
    read -r w r s <<<"$(measure "${ups[$system]}" "${downs[$system]}")"
    writes[$system]+="$w "
    reads[$system]+="$r "
    smalls[$system]+="$s "
  done
done

median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# figures <metric> <system>: that system's figures of the metric, one per round.
figures() {
  case $1 in
    write) echo "${writes[$2]}" ;;
    read) echo "${reads[$2]}" ;;
    small) echo "${smalls[$2]}" ;;
  esac
}

# table <our system> <title>
table() {
  local ours=$1 row metric o g c
  echo "$2 (medians of $rounds rounds)"
  printf "  %-28s %10s %10s %10s %8s %8s\n" "" velmora gocryptfs cryfs "vs goc" "vs cryfs"
  for row in "write:sequential write 1 GiB MB/s" "read:sequential read 1 GiB MB/s" \
    "small:500 small files files/s"; do
    metric=${row%%:*}
    o=$(median "$(figures "$metric" "$ours")")
    g=$(median "$(figures "$metric" gocryptfs)")
    c=$(median "$(figures "$metric" cryfs)")
    printf "  %-28s %10s %10s %10s %8s %8s\n" "${row#*:}" "$o" "$g" "$c" "$(ratio "$o" "$g")" \
      "$(ratio "$o" "$c")"
  done
}

table local "local disk, 1+0 on one back end"
table spread "disk of 4+2 over three local back ends"
echo "peak memory of the mount copying a 3 GiB file (cp)"
read -r copy peak <<<"$(peak_memory local_up)"
printf "  %-40s %8s MiB/s   VmHWM %6s MiB\n" "local disk, 1+0" "$copy" "$peak"
read -r copy peak <<<"$(peak_memory spread_up)"
printf "  %-40s %8s MiB/s   VmHWM %6s MiB\n" "4+2 over three back ends" "$copy" "$peak"
