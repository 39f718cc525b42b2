#!/usr/bin/env bash
# Our drive beside gocryptfs and cryfs, every backing folder on tmpfs, in one run: sequential
# write and read of a 1 GiB file (dd, 1 MiB blocks, MB/s) and the creation of 500 small files
# (files/s), copied at once and then written one by one with an fsync each before its close, as
# a program that must keep every file does, for the local disk (1+0 on one back end) and for a disk of 4+2 fragments over
# three local back ends, each of our figures divided by gocryptfs's and by cryfs's. Three
# rounds, interleaved, give medians. Beside each speed, the processor time the stage took of the
# file system's process and of the reader or writer (seconds per GiB, per 500 files for the small
# files), from the same run: on a shared machine speeds swing, processor time stays. Writes end
# with fsync; reads come after a fresh mount of
# each, with the page cache dropped, so none serves them from what the write left in memory.
# Then the peak memory of our mount process (VmHWM) while a 3 GiB file is copied onto it, for
# both disks, and where our fsyncs' time goes: one more fsync'd copy on each disk, its mean time
# per fsync in each stage of the fsync path as the mount counts it (VELMORA_FSYNC_STAGES), and
# the format's floor of one fsync (bench-fsync-floor, on the same tmpfs) beside the mean time of
# one fsync of gocryptfs.
# Then the cold read beside its floor: what the cipher, the fragment files' reads and the 4+2
# rebuild cost on this machine (bench-cold-read-floor), and the FUSE path alone, timed in each
# round right after the cold read: the file's last 24 MiB, which our drive's plaintext cache
# holds then, read again and again with the page cache dropped, 1 GiB in all (not on cryfs); the
# reader's figure leaves out its drops of the page cache.
# Prints figures; never fails on a time. Needs root (FUSE mounts, dropping the page cache); skips
# when FUSE, gocryptfs or cryfs is missing. A drive that does not come up, a copy that fails or a
# file read back unlike its source stops the bench with a message, before any figure is printed.
#
#   VELMORA_BENCH_BUILD  the build folder, relative to the checkout or absolute (build/release)
#   VELMORA_BENCH_JOBS   build jobs (as many as cores)
#   VELMORA_BENCH_CPUS   a core list for taskset: every mount, copy and read runs on those cores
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

fail() {
  echo "mount_vs_gocryptfs: $1; no figures" >&2
  exit 1
}

build=${VELMORA_BENCH_BUILD:-build/release}
[[ $build == /* ]] || build="$PWD/$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_BENCH=ON \
  >/dev/null
cmake --build "$build" -j "${VELMORA_BENCH_JOBS:-$(nproc)}" \
  --target velmora-mount-disk bench-fsync-floor bench-cold-read-floor >/dev/null
program="$build/velmora-mount/velmora-mount-disk"
[[ -x $program ]] || fail "$program was not built"
cold_floor_program="$build/bench/bench-cold-read-floor"
[[ -x $cold_floor_program ]] || fail "$cold_floor_program was not built"
# Every process the shell starts from here on inherits its cores, ours and theirs alike.
if [[ -n ${VELMORA_BENCH_CPUS:-} ]]; then
  taskset -c -p "$VELMORA_BENCH_CPUS" $$ >/dev/null || fail "taskset refused $VELMORA_BENCH_CPUS"
fi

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

# synced_copy <from> <to> [times]: each file of the folder written to a new one in <to>, fsync'd
# and closed before the next is opened, in one process, so that the figure is the file system's.
# Given a times file, writes there the mean µs of one fsync call.
synced_copy=(perl -e '
    use IO::Handle;
    use Time::HiRes qw(time);
    my ($from, $to, $times) = @ARGV;
    my ($synced, $fsyncs) = (0, 0);
    mkdir $to or die "$to: $!";
    opendir(my $folder, $from) or die "$from: $!";
    for my $name (grep { !/^\./ } readdir $folder) {
      open(my $in, "<:raw", "$from/$name") or die "$name: $!";
      my $bytes = do { local $/; <$in> };
      open(my $out, ">:raw", "$to/$name") or die "$name: $!";
      print $out $bytes or die "$name: $!";
      $out->flush or die "$name: $!";
      my $began = time;
      $out->sync or die "$name: $!";
      $synced += time - $began;
      $fsyncs++;
      close $out or die "$name: $!";
    }
    if (defined $times) {
      open(my $file, ">", $times) or die "$times: $!";
      printf $file "%.1f\n", 1e6 * $synced / $fsyncs;
    }')

# cpu_seconds <pid>: the user and system processor time the process has spent so far, all its
# threads together.
cpu_seconds() {
  awk -v tick="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%.2f", ($12 + $13) / tick }' \
    "/proc/$1/stat"
}

# timed <command...>: runs the reader or writer of one stage and sets started and ended (its wall
# clock), fs_cpu (the processor seconds the file system's process spent meanwhile) and client_cpu
# (the command's own).
timed() {
  local fs_before status=0
  fs_before=$(cpu_seconds "$pid")
  started=$(now)
  /usr/bin/time -f '%U %S' -o "$work/client-time" "$@" || status=$?
  ended=$(now)
  fs_cpu=$(awk -v a="$fs_before" -v b="$(cpu_seconds "$pid")" 'BEGIN { printf "%.2f", b - a }')
  client_cpu=$(awk 'END { printf "%.2f", $1 + $2 }' "$work/client-time")
  return "$status"
}

# spent <system> <metric>: keeps the processor times of the stage timed last.
spent() {
  fs_cpus[$1:$2]+="$fs_cpu "
  client_cpus[$1:$2]+="$client_cpu "
}

# Every step below runs in this shell, never in a command substitution, so that a failure ends
# the bench through the exit trap, which takes down the drive that is up.
wait_for_mount() {
  # cryfs derives its key with scrypt at every mount: on two busy cores that took over 10 s.
  for _ in $(seq 1 1200); do
    mountpoint -q "$1" && return 0
    sleep 0.05
  done
  fail "$1 did not come up"
}

# <name>_up <backing folder> sets pid and mnt; down unmounts whichever is up and waits for it.
velmora_up() {
  local fifo="$1.ready" line=""
  rm -f "$fifo" && mkfifo "$fifo"
  "$program" "$1/data" "$1/root" B: "${layout[@]}" >"$fifo" &
  pid=$!
  mnt="$1/root/B"
  read -r line <"$fifo" || true
  [[ $line == montato ]] || fail "our drive did not come up"
  mountpoint -q "$mnt" || fail "our drive is not mounted at $mnt"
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

# measure <system>: adds the system's write, read and small-file figures of one round, taken on
# a fresh backing folder, once both files read back as written.
measure() {
  local system=$1 dir write small synced read
  dir=$(mktemp -d "$work/fs-XXXXXX")
  ${ups[$system]} "$dir"
  timed dd if="$work/source" of="$mnt/big" bs=1M count=1024 conv=fsync status=none ||
    fail "$system: writing the 1 GiB file failed"
  write=$(rate "$megabytes" "$started" "$ended")
  spent "$system" write
  timed cp -r "$work/small" "$mnt/small" || fail "$system: copying the small files failed"
  small=$(rate 500 "$started" "$ended")
  spent "$system" small
  timed "${synced_copy[@]}" "$work/small" "$mnt/synced" ||
    fail "$system: writing the fsync'd small files failed"
  synced=$(rate 500 "$started" "$ended")
  spent "$system" synced
  ${downs[$system]}
  sync; echo 3 >/proc/sys/vm/drop_caches
  ${ups[$system]} "$dir"
  timed dd if="$mnt/big" of=/dev/null bs=1M status=none ||
    fail "$system: reading the 1 GiB file failed"
  read=$(rate "$megabytes" "$started" "$ended")
  spent "$system" read
  if [[ $system != cryfs ]]; then
    timed "$cold_floor_program" --reread "$mnt/big" $(((1024 - 24) << 20)) $((24 << 20)) \
      $((1 << 30)) >"$work/reread" || fail "$system: reading the file's end again failed"
    client_cpu=$(<"$work/reread")  # its reads' own, without the page cache's drops
    spent "$system" reread
  fi
  [[ $(stat -c %s "$mnt/big") == 1073741824 ]] || fail "$system: the file read back has another size"
  cmp -s -n 1073741824 "$work/source" "$mnt/big" || fail "$system: the file read back differs"
  diff -r -q "$work/small" "$mnt/small" >/dev/null || fail "$system: the small files read back differ"
  diff -r -q "$work/small" "$mnt/synced" >/dev/null ||
    fail "$system: the fsync'd small files read back differ"
  ${downs[$system]}
  rm -rf "$dir"
  writes[$system]+="$write "
  reads[$system]+="$read "
  smalls[$system]+="$small "
  synceds[$system]+="$synced "
}

# peak_memory <up> <title>: the MiB/s and peak MiB of copying the 3 GiB source onto our drive,
# stored in copies and peaks under the title.
peak_memory() {
  local dir t0 t1 kib
  dir=$(mktemp -d "$work/fs-XXXXXX")
  $1 "$dir"
  t0=$(now)
  cp "$work/source" "$mnt/copy" || fail "$2: copying the 3 GiB file failed"
  t1=$(now)
  copies[$2]=$(rate "$((3 * 1024)).0" "$t0" "$t1")
  kib=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
  cmp -s "$work/source" "$mnt/copy" || fail "$2: the 3 GiB copy reads back otherwise"
  peaks[$2]=$((kib / 1024))
  velmora_down
  rm -rf "$dir"
}

# fsync_stages <up> <title>: the fsync path's line of one fsync'd copy of the small files onto a
# disk that holds a copy of them already, stored in stages under the title.
fsync_stages() {
  local dir
  dir=$(mktemp -d "$work/fs-XXXXXX")
  VELMORA_FSYNC_STAGES="$dir.stages" $1 "$dir"
  cp -r "$work/small" "$mnt/small" || fail "$2: copying the small files failed"
  "${synced_copy[@]}" "$work/small" "$mnt/synced" || fail "$2: writing the fsync'd small files failed"
  velmora_down
  [[ -s $dir.stages ]] || fail "$2: the mount wrote no fsync stages"
  stages[$2]=$(cat "$dir.stages")
  rm -rf "$dir" "$dir.stages"
}

# gocryptfs_fsync: the mean µs of one of gocryptfs's fsyncs in the same copy, stored in
# gocryptfs_fsync_micros.
gocryptfs_fsync() {
  local dir
  dir=$(mktemp -d "$work/fs-XXXXXX")
  gocryptfs_up "$dir"
  cp -r "$work/small" "$mnt/small" || fail "gocryptfs: copying the small files failed"
  "${synced_copy[@]}" "$work/small" "$mnt/synced" "$dir.fsync" ||
    fail "gocryptfs: writing the fsync'd small files failed"
  fuse_down
  gocryptfs_fsync_micros=$(<"$dir.fsync")
  rm -rf "$dir" "$dir.fsync"
}

systems=(local spread gocryptfs cryfs)
declare -A ups=([local]=local_up [spread]=spread_up [gocryptfs]=gocryptfs_up [cryfs]=cryfs_up)
declare -A downs=([local]=velmora_down [spread]=velmora_down [gocryptfs]=fuse_down
  [cryfs]=fuse_down)
declare -A writes reads smalls synceds copies peaks stages fs_cpus client_cpus
for round in $(seq 1 "$rounds"); do
  for system in "${systems[@]}"; do measure "$system"; done
done
peak_titles=("local disk, 1+0" "4+2 over three back ends")
peak_memory local_up "${peak_titles[0]}"
peak_memory spread_up "${peak_titles[1]}"
fsync_stages local_up "${peak_titles[0]}"
fsync_stages spread_up "${peak_titles[1]}"
gocryptfs_fsync
"$build/bench/bench-fsync-floor" "$work/fsync-floor" >"$work/fsync-floor.txt" ||
  fail "the fsync floor failed"
mkdir "$work/cold-floor"
"$cold_floor_program" "$work/cold-floor" >"$work/cold-floor.txt" || fail "the floor's steps failed"
rm -rf "$work/cold-floor"

median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# figures <metric> <system>: that system's figures of the metric, one per round.
figures() {
  case $1 in
    write) echo "${writes[$2]}" ;;
    read) echo "${reads[$2]}" ;;
    small) echo "${smalls[$2]}" ;;
    synced) echo "${synceds[$2]}" ;;
  esac
}

# cpu <system> <metric>: the medians of the file system's and the client's processor seconds,
# as "fs+client".
cpu() {
  echo "$(median "${fs_cpus[$1:$2]}")+$(median "${client_cpus[$1:$2]}")"
}
# cpu_ratio <ours> <metric>: our processor seconds over gocryptfs's, both processes together.
cpu_ratio() {
  awk -v o="$(cpu "$1" "$2")" -v g="$(cpu gocryptfs "$2")" \
    'BEGIN { split(o, a, "+"); split(g, b, "+"); printf "%.2f", (a[1] + a[2]) / (b[1] + b[2]) }'
}

# table <our system> <title> [aims]: aims as "<metric>=<least ratio to gocryptfs's> ...".
table() {
  local ours=$1 row metric o g c aim
  local -A aims=()
  for aim in ${3:-}; do aims[${aim%%=*}]=${aim#*=}; done
  echo "$2 (medians of $rounds rounds)"
  printf "  %-38s %10s %10s %10s %8s %8s\n" "" velmora gocryptfs cryfs "vs goc" "vs cryfs"
  for row in "write:sequential write 1 GiB MB/s" "read:sequential read 1 GiB MB/s" \
    "small:500 small files files/s" "synced:500 small files, fsync each, files/s"; do
    metric=${row%%:*}
    o=$(median "$(figures "$metric" "$ours")")
    g=$(median "$(figures "$metric" gocryptfs)")
    c=$(median "$(figures "$metric" cryfs)")
    printf "  %-38s %10s %10s %10s %8s %8s%s\n" "${row#*:}" "$o" "$g" "$c" "$(ratio "$o" "$g")" \
      "$(ratio "$o" "$c")" "${aims[$metric]:+   (aim vs goc >= ${aims[$metric]})}"
    printf "  %-38s %10s %10s %10s %8s\n" "  processor s, fs+client" "$(cpu "$ours" "$metric")" \
      "$(cpu gocryptfs "$metric")" "$(cpu cryfs "$metric")" "$(cpu_ratio "$ours" "$metric")"
  done
  echo "  (processor seconds per GiB, per 500 files for the small files: the file system's"
  echo "  process + the reader or writer; their vs goc is ours over gocryptfs's, lower is less)"
}

table local "local disk, 1+0 on one back end"
table spread "disk of 4+2 over three local back ends" "read=1.50 small=1.20"
echo "peak memory of the mount copying a 3 GiB file (cp)"
for title in "${peak_titles[@]}"; do
  printf "  %-40s %8s MiB/s   VmHWM %6s MiB\n" "$title" "${copies[$title]}" "${peaks[$title]}"
done
echo "the fsync path, 500 fsync'd small files (mean µs per fsync in each stage)"
for title in "${peak_titles[@]}"; do
  printf "  %-40s %s\n" "$title" "${stages[$title]}"
done
cat "$work/fsync-floor.txt"
printf "  %-58s %8s\n" "gocryptfs, one fsync in the same copy" "$gocryptfs_fsync_micros"

# floor_row <title>: the seconds of the floor program's row of that title.
floor_row() { awk -v t="$1" 'index($0, t) { v = $NF } END { print v }' "$work/cold-floor.txt"; }
# sum <figures...>: their sum, each a number or "fs+client".
sum() { tr '+ ' '\n\n' <<<"$*" | awk '{ s += $1 } END { printf "%.2f", s }'; }
echo "the cold read beside its floor (processor seconds per GiB)"
sed 1d "$work/cold-floor.txt"
printf "  %-62s %s\n" "24 MiB read again and again, fs+client (medians)" \
  "1+0 $(cpu local reread), 4+2 $(cpu spread reread), gocryptfs $(cpu gocryptfs reread)"
echo "    (ours from the plaintext cache: the FUSE path alone; gocryptfs's its whole read)"
cipher=$(floor_row "cipher: the chunks opened")
local_floor=$(sum "$cipher" "$(floor_row "1+0: fragment files read")" "$(cpu local reread)")
spread_floor=$(sum "$cipher" "$(floor_row "4+2: the data fragments read")" "$(cpu spread reread)")
goc_read=$(sum "$(cpu gocryptfs read)")
printf "  %-62s %s\n" "floor: cipher + fragment reads + FUSE path, fs+client" \
  "1+0 $local_floor, 4+2 $spread_floor"
printf "  %-62s %s\n" "cold read, fs+client (medians)" \
  "1+0 $(sum "$(cpu local read)"), 4+2 $(sum "$(cpu spread read)"), gocryptfs $goc_read"
printf "  %-62s %s\n" "floor over gocryptfs's cold read" \
  "1+0 $(ratio "$local_floor" "$goc_read"), 4+2 $(ratio "$spread_floor" "$goc_read")"
