#!/usr/bin/env python3
"""Stops a recording of the real program, takes its controller away and brings
it back, again and again, and checks that the stop lasts.

Each run: the demonstration's program (built in BUILD) starts on the
simulated controller, on an X server of its own (a new Xvfb each run, or
--display), and records (the record probe starts the recording). At
--records records the probe presses "Остановить". Once the recording's save
has landed, the controller goes (--way pulled: its process ends and its port
with it, as with a pulled cable; --way quiet: the controller is stopped with
SIGSTOP and answers nothing, as on a quiet line) for --away seconds and comes
back; once the program says it back ("Восстановлено соединение с блоком"),
--watch seconds pass and the program is closed with SIGTERM.

A run passes when the program recorded nothing after the stop (the probe
saw no record more), ended with status 0, and its data file holds as many
records at the end as it held once the stop's save had landed.

With --way reconnect, connect or restore the controller stays; after the
stop the technician acts instead: "Обновить подключение", the port chosen in
"Подключение к блоку", or "Восстановить блок" with the first restore point
of the archive. The act polls as a first connection does, and records
nothing: the run passes when the program polls once the controller is back
from the act ("Восстановлено соединение с блоком"), recorded nothing after
the stop, ended with status 0, and its data file holds at the end what it
held once the stop's save had landed.

  scripts/stop-stress.py --build build --runs 10
  scripts/stop-stress.py --build build --runs 10 --way quiet --load 2 --cpus 0,1
  scripts/stop-stress.py --build build --runs 3 --way restore

--load N runs N busy loops beside the program; --cpus pins the program, the
controller and the loops to those cores. Needs the targets dunel,
dunel-demodata, dunel-simcontroller and dunel_recordprobe.
"""

import argparse
import importlib.util
import os
import signal
import struct
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The demonstration's program, its controller, the probe's reader and the X
# server: as the close stress runs them.
_spec = importlib.util.spec_from_file_location("close_stress", os.path.join(ROOT, "scripts", "close-stress.py"))
close_stress = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(close_stress)
Reader, wait_for, keep = close_stress.Reader, close_stress.wait_for, close_stress.keep


def data_files(folder):
    return [os.path.join(path, name) for path, _, names in os.walk(os.path.join(folder, "data", "storage"))
            for name in names if name.lower().endswith(".d")]


def journals(folder):
    return [name for _, _, names in os.walk(os.path.join(folder, "data")) for name in names if ".d." in name]


def total_count(path):
    """The record count a data file's fields hold: the last four bytes of its
    "props" stream, in the container of named streams (count, then name,
    size and content of each)."""
    with open(path, "rb") as f:
        data = f.read()
    (count,) = struct.unpack_from("<H", data, 0)
    at = 2
    for _ in range(count):
        size = data[at]
        name = data[at + 1:at + 1 + size].decode("utf-8")
        at += 1 + size
        (length,) = struct.unpack_from("<I", data, at)
        at += 4
        if name == "props":
            (total,) = struct.unpack_from("<i", data, at + length - 4)
            return total
        at += length
    raise ValueError("no props in %s" % path)


def saved_count(folder):
    """The count of the one data file once no save of it is under way (no
    journal beside it), else None."""
    files = data_files(folder)
    if len(files) != 1 or journals(folder):
        return None
    try:
        return total_count(files[0])
    except (OSError, ValueError, struct.error):
        return None


def recorded_after(said, stopped_at):
    """The largest record count the probe said after the stop."""
    counts = [int(line.split()[-1]) for line in said.text.split("\n")[stopped_at:]
              if line.startswith("DUNEL-PROBE: recording ")]
    return max(counts, default=0)


# The technician's acts after the stop: the probe's command for each.
ACTS = {
    "reconnect": lambda demo: "reconnect",
    "connect": lambda demo: "connect " + os.path.join(demo.folder, "ttyDEMO"),
    "restore": lambda demo: "restore",
}


def one_run(demo, args, display, kept):
    demo.start_controller()
    program = demo.start_program(display)
    said = Reader(program.stderr)
    commands = os.path.join(demo.folder, "probe-commands")
    try:
        if not wait_for(lambda: said.has("DUNEL-PROBE: recording %d" % args.records), 120):
            return "no recording"
        with open(commands, "a", encoding="utf-8") as f:
            f.write("stop\n")
        if not wait_for(lambda: said.has("DUNEL-PROBE: stopped"), 30):
            return "stop not pressed"
        stopped_line = len(said.text.split("\n")) - 1
        # The stop's save has landed: the file holds its count, no journal beside it.
        if not wait_for(lambda: saved_count(demo.folder) is not None, 30):
            return "the stop's save not seen"
        at_stop = saved_count(demo.folder)
        back_said = "DUNEL-PROBE: message Восстановлено соединение с блоком"
        if args.way in ACTS:
            returns = said.text.count(back_said)
            with open(commands, "a", encoding="utf-8") as f:
                f.write(ACTS[args.way](demo) + "\n")
            if not wait_for(lambda: said.text.count(back_said) > returns, 90):
                return "the act's return not seen"
            # Polled as at a first connection (recording again is seen in the counts).
            if not wait_for(lambda: said.text.rfind("DUNEL-PROBE: work stopped") <
                            max(said.text.rfind("DUNEL-PROBE: work polling"), said.text.rfind("DUNEL-PROBE: work recording")), 30):
                return "not polled after the act"
        else:
            go, back = ((demo.stop_controller, demo.start_controller) if args.way == "pulled" else
                        (lambda: demo.sim.send_signal(signal.SIGSTOP), lambda: demo.sim.send_signal(signal.SIGCONT)))
            go()
            if not wait_for(lambda: said.has("DUNEL-PROBE: message Блок отключён"), 60):
                return "loss not seen"
            time.sleep(args.away)
            back()
            if not wait_for(lambda: said.has(back_said), 60):
                return "return not seen"
        time.sleep(args.watch)
        # The counter may still come to the record of the pass that was
        # under way at the stop (the file holds it too, or holds it without
        # its data); a record more than that is recording after the stop.
        probe_after = recorded_after(said, stopped_line)
        if probe_after and probe_after <= at_stop + 1:
            probe_after = 0
        program.send_signal(signal.SIGTERM)
        try:
            code = program.wait(timeout=60)
        except subprocess.TimeoutExpired:
            return "close hung"
        at_end = saved_count(demo.folder)
        print("    at the stop %d, at the end %s, probe after the stop %s" %
              (at_stop, at_end, probe_after or "nothing"), flush=True)
        if code != 0 or at_end != at_stop or probe_after:
            keep(demo, said, kept)
        if code != 0:
            return "status %d" % code
        if at_end != at_stop or probe_after:
            return "recorded after the stop"
        return "ok"
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
        if demo.sim and demo.sim.poll() is None:
            demo.sim.send_signal(signal.SIGCONT)
        demo.stop_controller()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--way", choices=["pulled", "quiet"] + sorted(ACTS), default="pulled")
    parser.add_argument("--records", type=int, default=10)
    parser.add_argument("--away", type=float, default=6, help="seconds the controller stays away")
    parser.add_argument("--watch", type=float, default=5, help="seconds watched once it is back")
    parser.add_argument("--load", type=int, default=0, help="busy loops beside the program")
    parser.add_argument("--cpus", default="", help="cores to pin to, e.g. 0,1")
    parser.add_argument("--display", default="", help="an X server to run on (default: a new Xvfb each run)")
    parser.add_argument("--out", default="", help="folder for what failed runs said (default: a temporary one)")
    return close_stress.run_each(parser.parse_args(), one_run, "stop")


if __name__ == "__main__":
    sys.exit(main())
