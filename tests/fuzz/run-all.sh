#!/usr/bin/env bash
# Builds every fuzz target with clang 19 (libFuzzer, ASan, UBSan) into build-fuzz/ and runs each for
# the given number of seconds on a working copy of its corpus:
#   tests/fuzz/run-all.sh 600               every target for ten minutes
#   tests/fuzz/run-all.sh 1800 json rrule   only these
#   tests/fuzz/run-all.sh --merge [target…] minimise what the runs found into tests/fuzz/corpus-<target>/
# At most FUZZ_JOBS (4) fuzzers run at once, each a single process at nice 19. Logs go to
# build-fuzz/logs/<target>.log, crashes, leaks and time-outs to build-fuzz/findings/<target>/; the
# script ends non-zero when any target found something. A finding worth keeping is copied into the
# target's corpus as finding-<what>, which `make test` replays.
set -euo pipefail
# Read whole before it runs (a function), so editing the script cannot change a run under way.
main() {
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${FUZZ_BUILD:-$root/build-fuzz}
all=(json records base64 request ical rrule pop3 smtp address pop3_index imap render)

usage() { sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
[ $# -ge 1 ] || usage
merge=0
if [ "$1" = --merge ]; then merge=1; else seconds=$1; [[ $seconds =~ ^[0-9]+$ ]] || usage; fi
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")
for t in "${targets[@]}"; do
  [[ " ${all[*]} " == *" $t "* ]] || { echo "unknown target: $t (targets: ${all[*]})" >&2; exit 2; }
done

# Per target: longest input and the dictionary where the format has keywords.
options() {
  local t=$1 max=16384 dict=
  case $t in
    json) dict=json.dict; max=65536 ;;
    records | pop3_index) dict=records.dict ;;
    request) dict=request.dict ;;
    ical | rrule) dict=ical.dict; [ "$t" = ical ] && max=65536 ;;
    pop3) dict=pop3.dict; max=65536 ;;
    smtp) dict=smtp.dict ;;
    address) dict=address.dict; max=1024 ;;
    imap) dict=imap.dict; max=65536 ;;
    render) dict=mime.dict; max=262144 ;;
  esac
  echo "-max_len=$max${dict:+ -dict=$root/tests/fuzz/$dict}"
}

export CCACHE_DIR=${CCACHE_DIR:-/work/.ccache} CCACHE_BASEDIR=${CCACHE_BASEDIR:-/work}
launcher=()
command -v ccache > /dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
mkdir -p "$out"
# One build at a time in the folder, should two runs start together.
exec 9> "$out/.build.lock"
flock 9
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DCMAKE_BUILD_TYPE=Debug -DTAVIMO_FUZZ=ON -DTAVIMO_BUILD_TESTS=OFF -DTAVIMO_BUILD_SHELL=OFF "${launcher[@]}" > /dev/null
nice -n 19 ninja -C "$out" -j "${FUZZ_BUILD_JOBS:-4}" -l 10 "${targets[@]/#/fuzz_}"
flock -u 9

# GMime's and GLib's one-time set-up keeps a few allocations for the process's life.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/fuzz/lsan.supp:print_suppressions=0}
# Stack traces with names (clang 19 ships without its own symbolizer here).
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && command -v llvm-symbolizer > /dev/null; then
  export ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer)
fi

if [ $merge = 1 ]; then
  for t in "${targets[@]}"; do
    kept=$root/tests/fuzz/corpus-$t work=$out/corpus-$t
    [ -d "$work" ] || { echo "$t: no runs to merge"; continue; }
    # Named inputs (real seeds, findings) stay; of the rest, a smallest set that reaches every edge
    # they do not.
    tmp=$(mktemp -d)
    find "$kept" -maxdepth 1 -type f -regextype posix-extended ! -regex '.*/[0-9a-f]{40}' -exec cp {} "$tmp"/ \;
    "$out/fuzz_$t" -set_cover_merge=1 -use_counters=0 $(options "$t") "$tmp" "$kept" "$work" > "$out/logs/$t-merge.log" 2>&1
    find "$kept" -maxdepth 1 -type f -regextype posix-extended -regex '.*/[0-9a-f]{40}' -delete
    cp -n "$tmp"/* "$kept"/
    rm -rf "$tmp"
    echo "$t: $(ls "$kept" | wc -l) inputs, $(cat "$kept"/* | wc -c) bytes"
  done
  exit 0
fi

mkdir -p "$out/logs"
run() {
  local t=$1
  mkdir -p "$out/corpus-$t" "$out/findings/$t"
  cp -n "$root/tests/fuzz/corpus-$t"/* "$out/corpus-$t"/ 2> /dev/null || true
  nice -n 19 "$out/fuzz_$t" $(options "$t") -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$out/findings/$t/" "$out/corpus-$t" > "$out/logs/$t.log" 2>&1
}
declare -A status
pids=()
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "${FUZZ_JOBS:-4}" ]; do wait -n || true; done
  echo "$(date -u +%H:%M:%S) $t: running for $seconds s (log: $out/logs/$t.log)"
  run "$t" &
  pids+=($!)
done
found=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  wait "${pids[$i]}" && status[$t]=ok || status[$t]=finding
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$out/logs/$t.log" | tail -1 || true)
  artifacts=$(ls "$out/findings/$t" 2> /dev/null | wc -l)
  [ "${status[$t]}" = ok ] && [ "$artifacts" = 0 ] || found=1
  echo "$t: ${status[$t]}, $artifacts finding(s); ${done_line:-no DONE line, see the log}"
done
exit $found
}
main "$@"
