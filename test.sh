#!/usr/bin/env bash
# Installs what is missing, checks the order in which the libraries include
# one another and the naming rules of the library sources, builds
# everything but the benchmarks (no test runs them) and runs every test:
# the full build, then
# the non-visual libraries again under AddressSanitizer and
# UndefinedBehaviorSanitizer (built with clang, so that the same tree holds
# the libFuzzer programs), the concurrent code under ThreadSanitizer (the
# foundation with its local time, the collections and events, the XML arena,
# the data model, the formula engines,
# the controller link with its connection and work threads and port search,
# the rules' asynchronous actions and the firmware package scanner), and a
# short libFuzzer run of every reader of outside input.
set -uo pipefail
cd "$(dirname "$0")"
failed=()
# A step the rest cannot do without: name every failed step, then stop.
give_up() {
  failed+=("$1")
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
}
./scripts/install-deps.sh || give_up "installing the packages (scripts/install-deps.sh)"

echo "== Layering check (the order of the libraries, no include circles) =="
python3 scripts/check-layers.py || give_up "layering check"

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/testing/tsan.supp"
status=0

echo "== Naming check (the naming rules of .clang-tidy over the library sources) =="
scripts/check-naming.sh build-naming || { status=1; failed+=("naming check"); }

# build <dir> "<targets or empty for all>" <cmake args...>
# A warning in the project's own sources is an error here (the compilers'
# -Werror; the system's headers are not ours and say nothing).
build() {
  local dir=$1 targets=$2; shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@" >/dev/null || return 1
  local log
  log=$(cmake --build "$dir" -j "$jobs" ${targets:+--target $targets} 2>&1)
  local rc=$?
  grep -E 'warning:|error:' <<<"$log" | head -40
  [ $rc -eq 0 ] || { tail -40 <<<"$log"; echo "Build failed in $dir"; return 1; }
}

# Most tests wait (on the simulated lines, their timers, the programs they
# start): the three trees' tests run side by side, each with two per core,
# which keeps two cores busy where one tree after another left them half
# idle. A tree that has measured no test yet starts its long ones first,
# by the costs kept in testing/test-costs/ (ctest keeps its own after).
# Each tree's log is printed once its run has ended.
start_tests() { # dir, extra ctest args...; the run's pid goes to tests_pid
  local dir=$1; shift
  local costs="$dir/Testing/Temporary/CTestCostData.txt"
  if [ ! -e "$costs" ] && [ -e "testing/test-costs/$dir.txt" ]; then
    mkdir -p "$(dirname "$costs")" && cp "testing/test-costs/$dir.txt" "$costs"
  fi
  (cd "$dir" && ctest --output-on-failure -j $((2 * jobs)) --timeout 600 "$@") >"$dir/tests.log" 2>&1 &
  tests_pid=$!
}
end_tests() { # dir, pid, title
  local rc=0
  wait "$2" || rc=$?
  echo "== Tests ($3) =="
  cat "$1/tests.log"
  if [ $rc -ne 0 ]; then
    status=1
    failed+=("tests in $1: $(tr '\n' ' ' < "$1/Testing/Temporary/LastTestsFailed.log" 2>/dev/null)")
  fi
}

echo "== Build (release) =="
build build "" -DCMAKE_BUILD_TYPE=Release || give_up "build (release)"
echo "== Build (address and undefined-behaviour sanitizers, clang: non-visual libraries and the fuzzers of outside input) =="
build build-asan "all dunel_fuzzers" -DCMAKE_BUILD_TYPE=Debug -DDUNEL_NONVISUAL_ONLY=ON -DDUNEL_SANITIZE=address,undefined \
  -DDUNEL_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ || give_up "build (address and undefined-behaviour sanitizers)"
echo "== Build (thread sanitizer: foundation, collections, events, XML, data model, formulas, controller link, rules, packages) =="
build build-tsan "foundation_tests generics_collections_tests generics_events_tests foundation_xml_tests orn_model_tests formula_tests formula_difftool block_tests orn_rules_tests orn_firmware_tests" \
  -DCMAKE_BUILD_TYPE=Debug -DDUNEL_NONVISUAL_ONLY=ON -DDUNEL_SANITIZE=thread || give_up "build (thread sanitizer)"

# Each fuzzer runs a short bounded smoke from its seed corpus: small valid
# inputs made by the program's own writers (testing/fuzzseeds_main.cpp)
# while the fuzzers are built, in build-asan/fuzz-seeds/<fuzzer>. What the
# run finds beyond them goes to a temporary folder. A run lasts its time
# whatever else runs, so one fuzzer per core at a time; their reports in
# the list's order.
fuzz_seconds=${DUNEL_FUZZ_SECONDS:-10}
reports=$(mktemp -d)
fuzz_one() { # fuzzer, report file; what failed goes to <report>.failed
  local fuzzer=$1 report=$2 name seeds fuzz_dir
  name=$(basename "$fuzzer")
  echo "== Fuzzing smoke run ($name, ${fuzz_seconds} s) ==" >"$report"
  seeds=build-asan/fuzz-seeds/$name
  if [ ! -d "$seeds" ]; then
    echo "The fuzzer $name has no seed corpus: give it one in testing/fuzzseeds_main.cpp" >>"$report"
    echo "seed corpus of fuzzer $name" >>"$report.failed"; seeds=
  fi
  fuzz_dir=$(mktemp -d)
  if "$fuzzer" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -print_final_stats=1 "$fuzz_dir" $seeds >"$fuzz_dir.log" 2>&1; then
    grep -E '^(Done|stat::number_of_executed_units)' "$fuzz_dir.log" >>"$report"
  else
    { tail -60 "$fuzz_dir.log"; echo "The fuzzer $name found a fault"; } >>"$report"
    echo "fuzzer $name" >>"$report.failed"
  fi
  rm -rf "$fuzz_dir" "$fuzz_dir.log"
}
fuzz_report() { # report file
  cat "$1"
  if [ -e "$1.failed" ]; then
    status=1; mapfile -t -O ${#failed[@]} failed <"$1.failed"
  fi
}
mapfile -t fuzzers < <(grep -v '^$' build-asan/fuzzers.txt)
pids=()
next=0
for ((i = 0; i < ${#fuzzers[@]}; i++)); do
  if [ $((i - next)) -ge "$jobs" ]; then
    wait "${pids[next]}"; fuzz_report "$reports/$next"; next=$((next + 1))
  fi
  fuzz_one "${fuzzers[i]}" "$reports/$i" &
  pids[i]=$!
done
for ((; next < ${#fuzzers[@]}; next++)); do
  wait "${pids[next]}"; fuzz_report "$reports/$next"
done
rm -rf "$reports"

echo "== Tests of the three trees, side by side =="
start_tests build-tsan -L "^(foundation|generics_collections|generics_events|foundation_xml|orn_model|formula|block|orn_rules|orn_firmware)$"
tsan_tests=$tests_pid
start_tests build-asan
asan_tests=$tests_pid
start_tests build
release_tests=$tests_pid
end_tests build-tsan "$tsan_tests" "thread sanitizer"
end_tests build-asan "$asan_tests" "address and undefined-behaviour sanitizers"
end_tests build "$release_tests" "release"
# The end of the log is what a CI summary shows: name every failed step there.
if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
else
  echo "All builds, tests and fuzzing smoke runs passed"
fi
exit $status
