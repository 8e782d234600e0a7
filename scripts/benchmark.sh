#!/usr/bin/env bash
# Measures what a repair costs, side by side with what it cannot avoid.
#
#   scripts/benchmark.sh           full run, prints every figure
#   scripts/benchmark.sh --smoke   tiny sizes, 3 repetitions: awk and lmtpatch
#                                  agree, the core does not allocate
#   scripts/benchmark.sh --publish the full run, then its results and plot
#                                  replace the committed docs/performance-results.md
#                                  and docs/performance-scaling.png
#
# It builds its own copies of lmtpatch with the presets bench (build-bench/,
# linked dynamically as by default) and bench-static (build-bench-static/,
# LMT_STATIC=ON), and floors in C:
#   floor_start   a static program that starts and exits;
#   floor_repair  a static program making only the system calls a plain safe
#                 repair needs (read both files, create, write, fsync, close,
#                 rename, fsync the directory, write the console text), no
#                 parsing;
#   floor_secure  every call a secure safe repair needs and no other (see
#                 bench/floor_secure.c), built static and with the shared C
#                 library, so that each shipped program is timed against the
#                 floor of its own linking, in pairs run in turn.
# The results name the commit they were measured on, and whether the program
# sources differed from it; the packaging stage refuses published results
# whose program sources are not those of the tree it checks.
# The awk script bench/repair.awk does the same repair and must give the same
# record bytes. Results go to standard output and to build-bench/bench-results.md;
# the full run also draws build-bench/performance-scaling.png. Nothing outside
# the build folders is written.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

smoke=0
publish=0
case "${1:-}" in
--smoke) smoke=1 ;;
--publish) publish=1 ;;
"") ;;
*) echo "usage: scripts/benchmark.sh [--smoke | --publish]" >&2 && exit 2 ;;
esac
started=$SECONDS

build=$root/build-bench
tools=$build/bench-tools
results=$build/bench-results.md
mkdir -p "$tools"

# ---- Tools ---------------------------------------------------------------------

awk_bin=$(command -v mawk || command -v gawk || command -v awk)
export LC_ALL=C

say() { printf '%s\n' "$*" | tee -a "$results"; }
: >"$results"
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo 2>/dev/null | head -1)
say "# Benchmark results"
say ""
say "  $(date -u '+%Y-%m-%d %H:%M UTC'), ${cpu:-unknown CPU}, $(nproc) cores, $(uname -sr)," \
  "$(${CXX:-g++} --version | head -1), $("$awk_bin" -W version 2>/dev/null | head -1 || echo awk)"
say "  lmtpatch: the shared C library, as in the Debian package (preset bench);" \
  "lmtpatch-static: fully static, as in the tarball (preset bench-static)"
# The commit measured, and whether the sources of the program differed from
# it (the paths are those the packaging stage compares with its own tree).
read -ra sources <<<"$(python3 scripts/lib/check-docs.py --program-sources)"
if commit=$(git rev-parse --verify -q HEAD 2>/dev/null); then
  if [[ -z "$(git status --porcelain --untracked-files=all -- "${sources[@]}")" ]]; then
    say "  measured on commit $commit, program sources clean"
  else
    say "  measured on commit $commit, program sources modified"
  fi
else
  say "  measured on no commit (not a git checkout)"
fi

cmake --preset bench >/dev/null
cmake --build "$build" --target lmtpatch >/dev/null
lmt=$build/lmtpatch
lmt_static=""
if ((!smoke)); then
  cmake --preset bench-static >/dev/null
  cmake --build "$root/build-bench-static" --target lmtpatch >/dev/null
  lmt_static=$root/build-bench-static/lmtpatch
fi
# The micro-benchmarks exist where Google Benchmark is installed.
core_bench=""
if cmake --build "$build" --target help | grep -q '^core_bench:'; then
  cmake --build "$build" --target core_bench >/dev/null
  core_bench=$build/tests/bench/core_bench
fi
cc=${CC:-gcc}
$cc -O2 -static -o "$tools/floor_start" bench/floor_start.c
$cc -O2 -static -o "$tools/floor_repair" bench/floor_repair.c
$cc -O2 -Wall -Wextra -Werror -static -o "$tools/floor_secure-static" bench/floor_secure.c
$cc -O2 -Wall -Wextra -Werror -o "$tools/floor_secure" bench/floor_secure.c
$cc -O2 -o "$tools/timerun" bench/timerun.c
$cc -O2 -shared -fPIC -o "$tools/alloc_count.so" bench/alloc_count.c

# ---- Scratch folders -------------------------------------------------------------

# Timings run on a memory file system where there is one, so that fsync costs
# nothing and the figures show the programs, not the disk; one line repeats
# the example on the disk.
if [[ -d /dev/shm && -w /dev/shm ]]; then
  scratch=$(mktemp -d /dev/shm/lmtpatch-bench.XXXXXX)
else
  scratch=$(mktemp -d "$build/scratch.XXXXXX")
fi
disk=$(mktemp -d "$build/disk.XXXXXX")
trap 'rm -rf "$scratch" "$disk"' EXIT
pristine=$scratch/pristine
mkdir -p "$pristine"
cp examples/bbs/SFDOORS.DAT "$pristine/SFDOORS.DAT"

awk_cmd=("$awk_bin" -f "$root/bench/repair.awk" -v record=SFDOORS.DAT)

# Runs timerun; its lines land in the array rows. A program that fails stops
# the benchmark.
timed() {
  "$tools/timerun" "$@" >"$scratch/timed.txt"
  mapfile -t rows <"$scratch/timed.txt"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ms() { awk -v us="$1" 'BEGIN { printf "%.3f", us / 1000 }'; }
verdict() { awk -v v="$1" -v limit="$2" -v dir="$3" \
  'BEGIN { ok = dir == "le" ? v <= limit : v >= limit; print ok ? "pass" : "short" }'; }

# ---- Same record bytes from lmtpatch and awk ------------------------------------

failures=0

# Runs one program on a copy of folder $1, leaves the record in file $3 and
# what it showed in $3.console.
repair_copy() {
  local from=$1 who=$2 out=$3 dir
  dir=$(mktemp -d "$scratch/agree.XXXXXX")
  cp "$from"/* "$dir/"
  if [[ "$who" == awk ]]; then
    (cd "$dir" && "${awk_cmd[@]}" >"$out.console")
  else
    (cd "$dir" && "$who" SFDOORS.DAT >"$out.console")
  fi
  cp "$dir/SFDOORS.DAT" "$out"
  rm -rf "$dir"
}

# The merge's own console lines: those between the "Searching" line and the
# empty line before "Updating", without the CR of each line end.
merge_lines() {
  tr -d '\r' <"$1" | awk '/^LmtPatch Searching/ { on = 1; next } /^LmtPatch Updating/ { on = 0 }
    on { line[++n] = $0 } END { if (n > 0 && line[n] == "") n--; for (i = 1; i <= n; i++) print line[i] }'
}

# Both must write the same record and report the same steps on the way.
agree() {
  local folder=$1 label=$2
  repair_copy "$folder" "$lmt" "$scratch/by-lmtpatch"
  repair_copy "$folder" awk "$scratch/by-awk"
  if ! cmp -s "$scratch/by-lmtpatch" "$scratch/by-awk"; then
    say "  $label: RECORDS DIFFER"
    diff <(od -c "$scratch/by-lmtpatch") <(od -c "$scratch/by-awk") | head -20
    failures=$((failures + 1))
  elif ! diff <(merge_lines "$scratch/by-lmtpatch.console") "$scratch/by-awk.console" \
    >"$scratch/steps.diff"; then
    say "  $label: same record bytes, STEPS DIFFER"
    head -20 "$scratch/steps.diff"
    failures=$((failures + 1))
  else
    say "  $label: same record bytes and the same $(wc -l <"$scratch/by-awk.console") merge lines"
  fi
}

# A folder whose DAILYLMT.DAT and record hold the awkward cases: a level
# without a comma, a hexadecimal level, a level with a blank after it, a
# level beyond 16 bits, values at and past the 32-bit limits, values that
# saturate, repeated keys, short items, LF and CR line ends, a negative
# record value, and a mark 26 that ends the file.
make_edge_folder() {
  local dir=$1
  mkdir -p "$dir"
  cp examples/bbs/SFDOORS.DAT "$dir/SFDOORS.DAT"
  printf '%s\r\n' 50 ',DLPD=1' '50 ,KB=9' '$32,DLPD=70000,KB=3000000' \
    '50,DLPD=-5,K,,KB=-268435456,KB=1x' '+50,dlpd=3,DLPD= 7,KB=' '50,KB=2147483647' \
    '50,KB=2147483648,DLPD=$0000FFFF' '50,KB=-$80000000' '65586,KB=1' '50,DLPD=-32768' \
    '50,DLPD=$123456789' $'\t50,KB=5' >"$dir/DAILYLMT.DAT"
  printf '50,KB=12\n50,DLPD=40000\r50,DLPD=$8000\n50,KB=$10\x1a50,KB=99\r\n' >>"$dir/DAILYLMT.DAT"
  # The record with LF line ends and a negative file count.
  sed -e 's/\r$//' -e '25s/.*/-32768/' examples/bbs/SFDOORS.DAT >"$dir/SFDOORS.DAT"
}

if ((smoke)); then
  sizes=(16 4096)
  reps_for() { echo 3; }
else
  sizes=(256 65536 1000000)
  reps_for() { case $1 in 256) echo 201 ;; 65536) echo 41 ;; *) echo 9 ;; esac; }
fi

say "## Record bytes: lmtpatch against awk ($(basename "$awk_bin"))"
agree examples/bbs "example"
make_edge_folder "$scratch/edge"
agree "$scratch/edge" "awkward cases"
for n in "${sizes[@]}"; do
  mkdir -p "$scratch/size-$n"
  cp examples/bbs/SFDOORS.DAT "$scratch/size-$n/"
  "$awk_bin" -v lines="$n" -f bench/gen_limits.awk >"$scratch/size-$n/DAILYLMT.DAT"
  agree "$scratch/size-$n" "$n lines"
done

# ---- Heap ----------------------------------------------------------------------

# The symbols an archive uses but does not define, less the program's own
# (namespace lmt) and the compiler's helpers, mangled.
foreign_references() {
  nm -u "$1" | awk '$1 == "U" { print $2 }' |
    grep -v -e '^_ZN3lmt' -e '^_ZNK3lmt' -e '^_GLOBAL_OFFSET_TABLE_$' \
      -e '^mem\(cpy\|set\|move\)$' -e '^__stack_chk_fail$' | sort -u || true
}

say ""
say "## Heap allocations"
# No core object may refer to anything outside the program but the compiler's
# own helpers: then it cannot reach malloc or operator new at all.
foreign=$(foreign_references "$build/liblmtcore.a")
if [[ -z "$foreign" ]]; then
  say "  core library: no reference outside the program (no malloc, no operator new)"
  core_static=pass
else
  say "  core library refers to: $(echo "$foreign" | c++filt | paste -sd ',')"
  core_static=short
fi
heap_status=pass
# LD_PRELOAD splits its list at blanks and colons, so the counting library is
# preloaded from a copy in a folder whose path holds neither.
preload=$scratch/preload
if [[ "$preload" == *[[:space:]:]* ]]; then
  preload=$(mktemp -d /tmp/lmtpatch-preload.XXXXXX)
  trap 'rm -rf "$scratch" "$disk" "$preload"' EXIT
fi
mkdir -p "$preload"
cp "$tools/alloc_count.so" "$preload/alloc_count.so"
for folder in examples/bbs "$scratch/size-${sizes[1]}"; do
  dir=$(mktemp -d "$scratch/heap.XXXXXX")
  cp "$folder"/* "$dir/"
  (cd "$dir" && LMT_ALLOC_LOG="$scratch/alloc.log" LD_PRELOAD="$preload/alloc_count.so" \
    "$lmt" SFDOORS.DAT >/dev/null)
  line=$(python3 bench/alloc_owner.py "$scratch/alloc.log" "$lmt" "$build/liblmtcore.a") ||
    heap_status=short
  say "  $(basename "$folder") ($(wc -l <"$folder/DAILYLMT.DAT") limits lines): $line"
  rm -rf "$dir"
done
[[ "$core_static" == short ]] && heap_status=short

# ---- Wall time and memory --------------------------------------------------------

reps=$(reps_for 256)
say ""
say "## The bundled example: median wall time of $reps runs (fork, exec, wait)"
cp examples/bbs/DAILYLMT.DAT "$scratch/size-example-DAILYLMT.DAT"
mkdir -p "$scratch/example"
cp examples/bbs/* "$scratch/example/"
names=(floor_start floor_repair lmtpatch)
cmds=(-- "$tools/floor_start" -- "$tools/floor_repair" SFDOORS.DAT -- "$lmt" SFDOORS.DAT)
if [[ -n "$lmt_static" ]]; then
  names+=(lmtpatch-static)
  cmds+=(-- "$lmt_static" SFDOORS.DAT)
fi
names+=(awk)
cmds+=(-- "${awk_cmd[@]}")
timed "$reps" "$scratch/example" "$pristine/SFDOORS.DAT" "${cmds[@]}"
declare -A median rss
for i in "${!names[@]}"; do
  read -r med _min maxrss _ <<<"${rows[$i]}"
  median[${names[$i]}]=$med
  rss[${names[$i]}]=$maxrss
  say "$(printf '  %-16s %9s ms   peak %6s KB' "${names[$i]}" "$(ms "$med")" "$maxrss")"
done
say "  lmtpatch / floor_start:         $(ratio "${median[lmtpatch]}" "${median[floor_start]}")"
say "  lmtpatch / floor_repair:        $(ratio "${median[lmtpatch]}" "${median[floor_repair]}")"
if [[ -n "$lmt_static" ]]; then
  say "  lmtpatch-static / floor_start:  $(ratio "${median[lmtpatch-static]}" "${median[floor_start]}")"
  say "  lmtpatch-static / floor_repair: $(ratio "${median[lmtpatch-static]}" "${median[floor_repair]}")"
fi
say "  awk / lmtpatch:                 $(ratio "${median[awk]}" "${median[lmtpatch]}")"

# ---- Against the secure floor, in pairs --------------------------------------------

# The system calls of one run on a copy of folder $1 (strace -f -c; the total
# line reads: 100.00 seconds usecs calls [errors] total).
calls_of() {
  local dir
  dir=$(mktemp -d "$scratch/strace.XXXXXX")
  cp "$1"/* "$dir/"
  shift
  (cd "$dir" && strace -f -c -o "$scratch/strace.txt" "$@" >/dev/null)
  rm -rf "$dir"
  awk '$NF == "total" { print $4 }' "$scratch/strace.txt"
}

# Each shipped program against the secure floor of its own linking: the two
# run in turn, round by round (in reverse order every other round), and the
# figure is the median over the rounds of the program's time divided by the
# floor's in the same round.
if ((smoke)); then
  pair_reps=3 disk_pair_reps=3
else
  pair_reps=1001 disk_pair_reps=201
fi
pair_programs=(lmtpatch)
[[ -n "$lmt_static" ]] && pair_programs=(lmtpatch-static lmtpatch)
declare -A pair_ratio
fs_disk=$(df -T "$disk" | awk 'NR == 2 { print $2 }')
say ""
say "## Against the secure floor: medians of A/B pairs (fork, exec, wait)"
say "  floor_secure: every system call a secure safe repair of the example needs, and no other (bench/floor_secure.c)"
say "  calls: system calls of one run (strace -f -c); faults: median page faults of a run"
say "$(printf '  %-15s %-21s %10s %6s %6s %11s %6s %6s %7s %6s' program "file system" floor calls faults program calls faults ratio pairs)"
mkdir -p "$disk/example"
cp examples/bbs/* "$disk/example/"
for program in "${pair_programs[@]}"; do
  if [[ "$program" == lmtpatch-static ]]; then
    exe=$lmt_static floor=$tools/floor_secure-static
  else
    exe=$lmt floor=$tools/floor_secure
  fi
  floor_calls=$(calls_of examples/bbs "$floor" SFDOORS.DAT)
  program_calls=$(calls_of examples/bbs "$exe" SFDOORS.DAT)
  for where in memory disk; do
    if [[ "$where" == memory ]]; then
      dir=$scratch/example n=$pair_reps label="memory ($(df -T "$scratch" | awk 'NR == 2 { print $2 }'))"
    else
      dir=$disk/example n=$disk_pair_reps label="disk ($fs_disk)"
    fi
    timed "$n" "$dir" "$pristine/SFDOORS.DAT" -- "$floor" SFDOORS.DAT -- "$exe" SFDOORS.DAT
    read -r floor_med _ _ _ floor_faults <<<"${rows[0]}"
    read -r program_med _ _ paired program_faults <<<"${rows[1]}"
    pair_ratio[$program-$where]=$(awk -v r="$paired" 'BEGIN { printf "%.3f", r }')
    say "$(printf '  %-15s %-21s %7s ms %6s %6s %8s ms %6s %6s %6sx %6s' "$program" "$label" \
      "$(ms "$floor_med")" "$floor_calls" "$floor_faults" "$(ms "$program_med")" "$program_calls" \
      "$program_faults" "${pair_ratio[$program-$where]}" "$n")"
  done
done

say ""
say "## Time and peak memory against the size of DAILYLMT.DAT (median wall time)"
say "$(printf '  %9s %9s %11s %11s %8s %11s %8s %11s %8s %8s %8s' lines bytes floor_repair lmtpatch \
  "peak KB" static "peak KB" awk "peak KB" awk/lmt awk/stat)"
plot=$scratch/scaling.dat
: >"$plot"
awk_faster_ok=pass
awk_faster_static_ok=pass
declare -A size_rss
for n in "${sizes[@]}"; do
  reps=$(reps_for "$n")
  size_cmds=(-- "$lmt" SFDOORS.DAT -- "${awk_cmd[@]}" -- "$tools/floor_repair" SFDOORS.DAT)
  [[ -n "$lmt_static" ]] && size_cmds+=(-- "$lmt_static" SFDOORS.DAT)
  timed "$reps" "$scratch/size-$n" "$pristine/SFDOORS.DAT" "${size_cmds[@]}"
  read -r lmed _ lrss _ <<<"${rows[0]}"
  read -r amed _ arss _ <<<"${rows[1]}"
  read -r fmed _ _ _ <<<"${rows[2]}"
  size_rss[$n]=$lrss
  r=$(ratio "$amed" "$lmed")
  # From 65,536 lines on the input is the work, not the start of a process.
  ((n < 65536)) || [[ $(verdict "$r" 3 ge) == pass ]] || awk_faster_ok=short
  static_ms="-" srss="-" rs="-"
  if [[ -n "$lmt_static" ]]; then
    read -r smed _ srss _ <<<"${rows[3]}"
    static_ms="$(ms "$smed") ms"
    rs=$(ratio "$amed" "$smed")
    ((n < 65536)) || [[ $(verdict "$rs" 3 ge) == pass ]] || awk_faster_static_ok=short
  fi
  say "$(printf '  %9s %9s %8s ms %8s ms %8s %11s %8s %8s ms %8s %8s %8s' "$n" \
    "$(stat -c %s "$scratch/size-$n/DAILYLMT.DAT")" "$(ms "$fmed")" "$(ms "$lmed")" "$lrss" "$static_ms" "$srss" \
    "$(ms "$amed")" "$arss" "$r" "$rs")"
  echo "$n $(ms "$lmed") $(ms "$amed") ${static_ms% ms} $(ms "$fmed")" >>"$plot"
done
first=${size_rss[${sizes[0]}]}
middle=${size_rss[${sizes[-2]}]}
last=${size_rss[${sizes[-1]}]}
# Peak memory counts as independent of the size when the largest file costs
# no more than 64 KB above the one before it, and no more than 128 KB above
# the smallest: the 64 KiB read-ahead is only touched whole once the file
# outgrows it, and the rest is page-granular noise.
rss_ok=$(awk -v a="$first" -v b="$middle" -v c="$last" \
  'BEGIN { print c - b <= 64 && c - a <= 128 ? "pass" : "short" }')

if ((smoke)); then
  if [[ -n "$core_bench" ]]; then
    "$core_bench" --benchmark_min_time=0.01 >/dev/null 2>&1 || {
      say "core_bench failed"
      failures=$((failures + 1))
    }
  fi
  say ""
  if ((failures > 0)) || [[ "$heap_status" != pass ]]; then
    say "smoke: FAILED ($failures failures, heap: $heap_status)"
    exit 1
  fi
  bench_note="core_bench runs"
  [[ -z "$core_bench" ]] && bench_note="core_bench is not built (no Google Benchmark)"
  say "smoke: awk and lmtpatch agree on every case; the core allocates nothing; $bench_note"
  exit 0
fi

# ---- System calls ----------------------------------------------------------------

say ""
say "## System calls per run (strace -f -c)"
declare -A calls
calls[floor_start]=$(calls_of examples/bbs "$tools/floor_start")
calls[floor_repair]=$(calls_of examples/bbs "$tools/floor_repair" SFDOORS.DAT)
calls[floor_secure-static]=$(calls_of examples/bbs "$tools/floor_secure-static" SFDOORS.DAT)
calls[floor_secure]=$(calls_of examples/bbs "$tools/floor_secure" SFDOORS.DAT)
calls[lmtpatch]=$(calls_of examples/bbs "$lmt" SFDOORS.DAT)
calls[lmtpatch-static]=$(calls_of examples/bbs "$lmt_static" SFDOORS.DAT)
calls[awk]=$(calls_of examples/bbs "${awk_cmd[@]}")
big=${sizes[-1]}
calls_big=$(calls_of "$scratch/size-$big" "$lmt" SFDOORS.DAT)
calls_big_floor=$(calls_of "$scratch/size-$big" "$tools/floor_repair" SFDOORS.DAT)
for name in floor_start floor_repair floor_secure-static lmtpatch-static floor_secure lmtpatch awk; do
  say "$(printf '  %-19s %6s' "$name" "${calls[$name]}")"
done
say "  the job beyond starting and exiting (floor_start's ${calls[floor_start]}):" \
  "floor_repair $((calls[floor_repair] - calls[floor_start])) (a plain safe repair)," \
  "floor_secure-static $((calls[floor_secure-static] - calls[floor_start])) (a secure one)," \
  "lmtpatch-static $((calls[lmtpatch-static] - calls[floor_start]))"
say "  at $big lines: lmtpatch $calls_big, floor_repair $calls_big_floor" \
  "(lmtpatch writes each console line as it ends, and one matching line in 256 adds about ten)"

# ---- Instructions ----------------------------------------------------------------

say ""
say "## Instructions for the example (valgrind --tool=callgrind)"
instructions_of() {
  local dir
  dir=$(mktemp -d "$scratch/cg.XXXXXX")
  cp examples/bbs/* "$dir/"
  (cd "$dir" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" >/dev/null 2>"$scratch/cg.txt")
  rm -rf "$dir"
  awk '/Collected/ { print $NF }' "$scratch/cg.txt"
}
declare -A instr
for name in floor_start floor_repair lmtpatch lmtpatch-static awk; do
  case $name in
  floor_start) instr[$name]=$(instructions_of "$tools/floor_start") ;;
  floor_repair) instr[$name]=$(instructions_of "$tools/floor_repair" SFDOORS.DAT) ;;
  lmtpatch) instr[$name]=$(instructions_of "$lmt" SFDOORS.DAT) ;;
  lmtpatch-static) instr[$name]=$(instructions_of "$lmt_static" SFDOORS.DAT) ;;
  awk) instr[$name]=$(instructions_of "${awk_cmd[@]}") ;;
  esac
  say "$(printf '  %-16s %12s' "$name" "${instr[$name]}")"
done
say "  lmtpatch-static / floor_repair: $(ratio "${instr[lmtpatch-static]}" "${instr[floor_repair]}")," \
  "lmtpatch / lmtpatch-static: $(ratio "${instr[lmtpatch]}" "${instr[lmtpatch-static]}")," \
  "awk / lmtpatch: $(ratio "${instr[awk]}" "${instr[lmtpatch]}")"

# ---- Binary sizes ----------------------------------------------------------------

say ""
say "## Built binaries"
com_size=""
for bin in build/lmtpatch build-bench/lmtpatch build-bench-static/lmtpatch \
  build-mingw-x64/lmtpatch.exe build-mingw-x86/lmtpatch.exe build-dos/LMTPATCH.COM; do
  if [[ -f "$bin" ]]; then
    size=$(stat -c %s "$bin")
    say "$(printf '  %-30s %9s bytes' "$bin" "$size")"
    [[ "$bin" == build-dos/LMTPATCH.COM ]] && com_size=$size
  else
    say "$(printf '  %-30s %9s' "$bin" "not built")"
  fi
done

# ---- Micro-benchmarks ------------------------------------------------------------

if [[ -n "$core_bench" ]]; then
  say ""
  say "## Core micro-benchmarks (Google Benchmark, in-memory host)"
  "$core_bench" --benchmark_min_time=0.2 2>/dev/null |
    awk '/^BM_/ { print "  " $0 }' | tee -a "$results"
fi

# ---- Targets ---------------------------------------------------------------------

say ""
say "## Targets"
for where in memory disk; do
  line="  <= 1.10x the secure floor of its linking ($where, median of pairs):"
  for program in lmtpatch-static lmtpatch; do
    r=${pair_ratio[$program-$where]}
    line+=" $program ${r}x $(verdict "$r" 1.10 le)"
    [[ "$program" == lmtpatch-static ]] && line+=","
  done
  say "$line"
done
say "  >= 3x faster than awk from 65536 lines on: lmtpatch $awk_faster_ok, lmtpatch-static $awk_faster_static_ok"
say "  peak memory independent of DAILYLMT.DAT size: ${first} KB, ${middle} KB, ${last} KB, $rss_ok"
say "  no heap allocation by the core: $heap_status"
if [[ -n "$com_size" ]]; then
  say "  LMTPATCH.COM <= 16 KB: $com_size bytes $(verdict "$com_size" 16384 le)"
else
  say "  LMTPATCH.COM <= 16 KB: not built yet"
fi
((failures == 0)) || say "  RECORD MISMATCHES: $failures"
say ""
say "## The run"
say "  the full benchmark took $((SECONDS - started)) s"

# ---- Plot ------------------------------------------------------------------------

if command -v gnuplot >/dev/null; then
  gnuplot <<EOF
set terminal pngcairo size 800,500 noenhanced
set output "$build/performance-scaling.png"
set title "Repair time against the size of DAILYLMT.DAT (median wall time)"
set xlabel "lines in DAILYLMT.DAT"
set ylabel "milliseconds"
set logscale xy
set grid
set key top left
plot "$plot" using 1:2 with linespoints lw 2 title "lmtpatch (shared C library, as in the .deb)", \
     "$plot" using 1:4 with linespoints lw 2 title "lmtpatch-static (fully static, as in the .tar.gz)", \
     "$plot" using 1:3 with linespoints lw 2 title "awk (bench/repair.awk, $(basename "$awk_bin"))", \
     "$plot" using 1:5 with linespoints lw 1 dt 2 title "floor: system calls only"
EOF
  say ""
  say "plot: build-bench/performance-scaling.png"
fi

# The results as a Markdown page: headings stay, each section's lines go in
# a text block.
awk -v mark="<!-- Written by scripts/benchmark.sh; scripts/benchmark.sh --publish copies it to docs/. -->" '
  BEGIN { print mark; print "" }
  /^#/ { if (open) { print "```"; print "" } open = 0; print; print ""; next }
  /^$/ { if (open) { print "```"; print "" } open = 0; next }
  { if (!open) print "```text"; open = 1; sub(/^  /, ""); print }
  END { if (open) print "```" }' "$results" >"$results.tmp"
mv "$results.tmp" "$results"

if ((publish)); then
  ((failures == 0)) || { echo "benchmark: not published: the records differ" >&2; exit 1; }
  cp "$results" docs/performance-results.md
  cp "$build/performance-scaling.png" docs/performance-scaling.png
  echo "benchmark: docs/performance-results.md and docs/performance-scaling.png updated; commit them"
fi
((failures == 0))
