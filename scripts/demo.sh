#!/usr/bin/env bash
# The program without a controller (./run.sh --demo). Builds what the
# demonstration needs, which also makes a program folder in the build tree
# (build/demo: the package DEMO-1 in "Прошивки"; the data folder "data" with
# a settings key and a packet code table made for this build tree and a
# desktop file whose work tab names the simulator's port), starts the
# simulated controller on a pseudo-terminal behind the link build/demo/ttyDEMO
# with the memory made for the package, then the program from that folder
# with "-P", and stops the simulator when the program ends.

set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

build=build
demo="$build/demo"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target dunel dunel-simcontroller dunel_demo_data

# The program started from build/demo with "-P" finds its data folder and
# its firmware folder there (a hard link: the program's folder is where it
# was started from); its work tab connects at start-up to the port of its
# desktop node and loads the package the controller reports. Without a
# display it runs under a virtual one.
ln -f "$build/shell/dunel" "$demo/dunel" 2>/dev/null || cp -f "$build/shell/dunel" "$demo/dunel"
start_program() {
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    xvfb-run -a "$demo/dunel" -P "$@"
  else
    "$demo/dunel" -P "$@"
  fi
}

mapfile -t sim_args < "$demo/sim/args"
# The simulator names its port on its first line once it serves. One that
# finds its link served by the simulator of a demonstration already running
# ends at once with code 3 and leaves that link alone: the program started
# below then hands over to the running one.
coproc SIM { exec "$build/testing/dunel-simcontroller" "${sim_args[@]}"; }
sim_pid=$SIM_PID
stop_simulator() {
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
}
trap stop_simulator EXIT
if read -r -t 30 port <&"${SIM[0]}"; then
  echo "Симулятор блока работает на порту $port"
else
  sim_status=0
  wait "$sim_pid" 2>/dev/null || sim_status=$?
  trap - EXIT
  if [ "$sim_status" -ne 3 ]; then
    echo "Симулятор блока не запустился" >&2
    exit 1
  fi
  echo "Симулятор блока уже работает для запущенной демонстрации"
fi

start_program "$@"
