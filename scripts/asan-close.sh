#!/usr/bin/env bash
# The close paths of the whole program under AddressSanitizer and
# UndefinedBehaviorSanitizer: builds the program, the demonstration's data
# maker, the simulated controller and the record probe with both sanitizers
# (clang, a tree of its own: build-asan-program unless named), then closes
# the real program in each way at each moment of scripts/close-stress.py:
# its window, SIGTERM, two SIGTERMs, the display lost (a real Xvfb killed
# under it, also with a step of the close reaching it), the display, the
# controller and a SIGTERM at once; right after
# the controller came back, while it is away, while recording. Every report
# a sanitizer writes (of the program, the controller or the data maker)
# lands in one folder; the script fails when there is one, or when a close
# does not end as a close must (status 0, the recording whole).
#
#   scripts/asan-close.sh [TREE]
#
# DUNEL_ASAN_CLOSE_RUNS (default 2) runs each case; DUNEL_JOBS (default 3)
# compile jobs. Not part of test.sh: a sanitized build of the whole program,
# its visual libraries included, costs more than the test command can spend.
set -uo pipefail
cd "$(dirname "$0")/.."
tree=${1:-build-asan-program}
runs=${DUNEL_ASAN_CLOSE_RUNS:-2}
jobs=${DUNEL_JOBS:-3}

echo "== Build ($tree: address and undefined-behaviour sanitizers, clang, the whole program) =="
cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDUNEL_SANITIZE=address,undefined \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null || exit 1
cmake --build "$tree" -j "$jobs" --target dunel dunel-demodata dunel-simcontroller dunel_recordprobe || exit 1

reports=$(mktemp -d /tmp/dunel-asan-close-XXXXXX)
# Leaks are looked for too; a report ends the process with an error, and
# every report goes into its own file of the folder.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:log_path=$reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"

status=0
run_case() { # way moment [more options]
  echo "== $1 at $2 ${3:-} ($runs runs) =="
  python3 scripts/close-stress.py --build "$tree" --runs "$runs" --way "$1" --moment "$2" --records 10 \
    --hang 120 --out "$reports/$1-$2${3:-}" ${3:-} | tail -3 || status=1
}
for moment in reconnected lost recording; do
  for way in window signal signal2; do run_case "$way" "$moment"; done
done
for way in display display-all; do run_case "$way" recording; done
run_case display recording --reach-display

found=$(find "$reports" -maxdepth 1 -name 'asan.*' -o -maxdepth 1 -name 'ubsan.*' | sort)
echo "== Sanitizer reports: $(grep -c . <<<"$found") =="
for file in $found; do
  echo "---- $file"
  head -60 "$file"
done
[ -z "$found" ] || status=1
echo "Reports and the stacks of hangs, if any, in $reports"
exit $status
