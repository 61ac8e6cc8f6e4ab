#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it (under a
# virtual display when there is no display); with "--demo", on a simulated
# controller.
set -euo pipefail
cd "$(dirname "$0")"
# "--demo": the program with a simulated controller and a demonstration
# package, for trying it without a controller (scripts/demo.sh).
if [ "${1:-}" = "--demo" ]; then
  shift
  exec ./scripts/demo.sh "$@"
fi
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target dunel
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a ./build/shell/dunel "$@"
fi
exec ./build/shell/dunel "$@"
