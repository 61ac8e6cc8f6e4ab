#!/usr/bin/env bash
# The demonstration's roads (the tests DemoRoad of build/demo/dunel_demo_tests)
# on a virtual X display of 1280 x 800 instead of offscreen, under the C
# locale: the program's window is drawn by the X server and the screenshots
# are of the screen. They land in build/demo/pictures/:
#   demo-live.png            the dashboard live, recording
#   demo-archive.png         the recording replayed in the archive
#   demo-page2.png           the second page, reached through the tab switch
#   demo-customise.png       the tab switch's customisation form ("Параметры...")
#   demo-rules.png           the rules editor, opened as the rule picker from there
#   demo-balloon.png         a refused value's balloon at its edit box
#   demo-restore-points.png  the restore-point selection of "Восстановить блок"
#   demo-file-dialog.png     the file dialog of "Загрузить из файла"
#   demo-archive-select.png  the archive's choice of client, visit and recording
#   demo-read-only.png       a value box that only shows data, saying why
#   demo-long-counter.png    the tool bar with a long record counter
#   demo-load-unavailable.png "Загрузить..." saying where things are loaded
#   demo-menu.png            the command menu
#   demo-variables.png       the package's variables (none) in a window of that size
#   demo-user-config.png     the user and configuration dialog
#   demo-closed.png          the work tab after "Закрыть прошивку"
# With "--docs" the first two are also copied to docs/ for the README.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target dunel_demo_tests
LANG=C LC_ALL=C QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" \
  build/demo/dunel_demo_tests \
  --gtest_filter='DemoRoad.TheProgramsJobOverTheSimulatedController:DemoRoad.TheScreensATechnicianReads:DemoRoad.WhatATechnicianTripsOver'
if [ "${1:-}" = "--docs" ]; then
  mkdir -p docs
  cp build/demo/pictures/demo-live.png build/demo/pictures/demo-archive.png docs/
fi
