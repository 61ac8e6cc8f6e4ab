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
# With "--docs" the first two are also copied to docs/ for the README.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target dunel_demo_tests
LANG=C LC_ALL=C QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" \
  build/demo/dunel_demo_tests \
  --gtest_filter='DemoRoad.TheProgramsJobOverTheSimulatedController:DemoRoad.TheScreensATechnicianReads'
if [ "${1:-}" = "--docs" ]; then
  mkdir -p docs
  cp build/demo/pictures/demo-live.png build/demo/pictures/demo-archive.png docs/
fi
