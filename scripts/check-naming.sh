#!/usr/bin/env bash
# The naming rules of .clang-tidy over the library sources (not tests, bench
# or demo). A configure-only tree with unity batches gives one compile
# command per batch of up to 32 sources, so each header is parsed once per
# batch, not once per source (a third less time than batches of eight);
# the header filter reports what the batches include from the library
# folders. Any warning fails the step.
# Without the precompiled headers of the build trees, so that a source that
# does not include what it uses fails here too.
# Usage: scripts/check-naming.sh [build folder] (default build-naming)
set -uo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-naming}
jobs=$(nproc)
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUNEL_UNITY=ON -DDUNEL_UNITY_BATCH=32 -DDUNEL_BUILD_BENCH=OFF -DDUNEL_PCH=OFF \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null || exit 1
folders='foundation|generics|orn|formula|block|controls|customprops|indicators|clients|shell'
batches=$(python3 - "$dir" <<'EOF'
import json, re, sys
for entry in json.load(open(sys.argv[1] + "/compile_commands.json")):
    f = entry["file"]
    # The libraries' own batches: not those of test programs, fuzzers or the demo.
    if "/Unity/" in f and not re.search(r"(_tests|_fuzz[^/]*|dunel_demo)\.dir/", f):
        print(f)
EOF
)
[ -n "$batches" ] || { echo "No unity batches in $dir"; exit 1; }
out=$(xargs -P "$jobs" -n 1 clang-tidy -p "$dir" --quiet --header-filter="^$PWD/($folders)/" <<<"$batches" 2>/dev/null |
  grep -E '(warning|error):' | sort -u)
if [ -n "$out" ]; then
  echo "$out"
  echo "$(wc -l <<<"$out") names break the naming rules (.clang-tidy)"
  exit 1
fi
echo "The library sources follow the naming rules"
