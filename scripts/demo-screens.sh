#!/usr/bin/env bash
# The demonstration's road (the test DemoRoad of build/demo/dunel_demo_tests)
# on a virtual X display of 1280 x 800 instead of offscreen: the program's
# window is drawn by the X server and the screenshots are of the screen.
# They land in build/demo/pictures/ (demo-live.png: the dashboard live;
# demo-archive.png: the recording replayed); with "--docs" they are also
# copied to docs/ for the README.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target dunel_demo_tests
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" \
  build/demo/dunel_demo_tests --gtest_filter='DemoRoad.TheProgramsJobOverTheSimulatedController'
if [ "${1:-}" = "--docs" ]; then
  mkdir -p docs
  cp build/demo/pictures/demo-live.png build/demo/pictures/demo-archive.png docs/
fi
