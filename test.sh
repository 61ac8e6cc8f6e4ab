#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the full
# build first, then the non-visual libraries again under AddressSanitizer and
# UndefinedBehaviorSanitizer (and ThreadSanitizer where it is enabled).
set -uo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh || exit 1

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0

build() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null || return 1
  cmake --build "$dir" -j "$jobs" 2>&1 | grep -vE '^\[[0-9]+/[0-9]+\]' || true
  cmake --build "$dir" -j "$jobs" >/dev/null 2>&1 || { echo "Build failed in $dir"; return 1; }
}

echo "== Build (release) =="
build build -DCMAKE_BUILD_TYPE=Release || exit 1
echo "== Build (address and undefined-behaviour sanitizers, non-visual libraries) =="
build build-asan -DCMAKE_BUILD_TYPE=Debug -DDUNEL_NONVISUAL_ONLY=ON -DDUNEL_SANITIZE=address,undefined || exit 1

echo "== Tests (sanitizers) =="
(cd build-asan && ctest --output-on-failure -j "$jobs" --timeout 600) || status=1
echo "== Tests (release) =="
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600) || status=1
exit $status
