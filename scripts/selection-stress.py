#!/usr/bin/env python3
"""Opens the firmware selection from the tool bar's package button of the
real program, takes its controller away, and checks that the selection is
withdrawn and nothing is programmed.

Each run: the demonstration's program (built in BUILD) starts on the
simulated controller, on an X server of its own (a new Xvfb each run, or
--display), and polls (the record probe records). The probe opens "Выбор
прошивки" from the tool bar. Then the controller goes: --way another puts
another vehicle's controller (another serial number and client) on the port,
as when the technician moves the cable to another car; --way pulled only
takes it away, as with a pulled cable. Should the selection still be open
--wait seconds later, the probe chooses its first package, as a technician
who did not notice would.

A run passes when the selection closed by itself before anything opened
over it, no programming window came up, and the program ended with status
0 on SIGTERM.

  scripts/selection-stress.py --build build --runs 4
  scripts/selection-stress.py --build build --runs 4 --way pulled

Needs the targets dunel, dunel-demodata, dunel-simcontroller and
dunel_recordprobe.
"""

import argparse
import importlib.util
import os
import shutil
import signal
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

_spec = importlib.util.spec_from_file_location("close_stress", os.path.join(ROOT, "scripts", "close-stress.py"))
close_stress = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(close_stress)
Demo, Reader, wait_for, start_display = (close_stress.Demo, close_stress.Reader, close_stress.wait_for,
                                         close_stress.start_display)

SELECTION = "Выбор прошивки"


def another_vehicle(args):
    """The demonstration's controller as another vehicle's: its serial number
    and client changed, the rest as it was."""
    changed = list(args)
    for i, arg in enumerate(changed[:-1]):
        if arg == "--serial":
            changed[i + 1] = "44454D4F4A000277"
        elif arg == "--client":
            changed[i + 1] = "XTA210990D0000277"
    return changed


def keep(demo, said, path):
    with open(path, "w", encoding="utf-8") as f:
        f.write(said.text)
        for folder, _, names in os.walk(os.path.join(demo.folder, "data", "log")):
            for name in sorted(names):
                with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as log:
                    f.write("\n---- %s ----\n%s" % (name, log.read()))


def one_run(demo, args, display, kept):
    demo.start_controller()
    program = demo.start_program(display)
    said = Reader(program.stderr)
    commands = os.path.join(demo.folder, "probe-commands")

    def command(text):
        with open(commands, "a", encoding="utf-8") as f:
            f.write(text + "\n")

    try:
        if not wait_for(lambda: said.has("DUNEL-PROBE: recording 5"), 120):
            return "no polling"
        command("select")
        if not wait_for(lambda: said.has("DUNEL-PROBE: dialog " + SELECTION), 30):
            return "the selection did not open"
        opened_at = len(said.text)
        demo.stop_controller()
        if args.way == "another":
            demo.sim_args = another_vehicle(demo.sim_args)
            demo.start_controller()
        withdrawn = wait_for(lambda: said.has("DUNEL-PROBE: dialog gone " + SELECTION), args.wait)
        if not withdrawn:
            command("choose")
            wait_for(lambda: said.has("DUNEL-PROBE: act choose"), 10)
            wait_for(lambda: said.has("DUNEL-PROBE: dialog Программирование"), 20)
        after = said.text[opened_at:]
        gone_at = after.find("DUNEL-PROBE: dialog gone " + SELECTION)
        # A window that came up while the selection was still open.
        over = [line for line in after[:gone_at if gone_at >= 0 else len(after)].split("\n")
                if line.startswith("DUNEL-PROBE: dialog ") and not line.startswith("DUNEL-PROBE: dialog gone")]
        programmed = "DUNEL-PROBE: dialog Программирование" in after
        program.send_signal(signal.SIGTERM)
        try:
            code = program.wait(timeout=60)
        except subprocess.TimeoutExpired:
            keep(demo, said, kept)
            return "close hung"
        outcome = []
        if not withdrawn:
            outcome.append("not withdrawn")
        if over:
            outcome.append("opened over it: " + ", ".join(line[len("DUNEL-PROBE: dialog "):] for line in over))
        if programmed:
            outcome.append("programmed")
        if code != 0:
            outcome.append("status %d" % code)
        if outcome:
            keep(demo, said, kept)
        return "; ".join(outcome) or "ok"
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
        demo.stop_controller()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=4)
    parser.add_argument("--way", choices=["another", "pulled"], default="another")
    parser.add_argument("--wait", type=float, default=20, help="seconds the selection has to close by itself")
    parser.add_argument("--display", default="", help="an X server to run on (default: a new Xvfb each run)")
    parser.add_argument("--out", default="", help="folder for what failed runs said (default: a temporary one)")
    args = parser.parse_args()
    out = args.out or tempfile.mkdtemp(prefix="dunel-selection-stress-")
    os.makedirs(out, exist_ok=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    results = {}
    for index in range(args.runs):
        folder = tempfile.mkdtemp(prefix="dunel-selection-demo-")
        server, display = (None, args.display) if args.display else start_display()
        demo = None
        try:
            demo = Demo(args.build, folder, "")
            outcome = one_run(demo, args, display, os.path.join(out, "run-%d.txt" % (index + 1)))
        finally:
            if demo:
                demo.stop_controller()
            if server and server.poll() is None:
                server.kill()
                server.wait()
            shutil.rmtree(folder, ignore_errors=True)
        results[outcome] = results.get(outcome, 0) + 1
        print("run %d: %s" % (index + 1, outcome), flush=True)
    print("runs: %d; %s" % (args.runs, ", ".join("%s: %d" % kv for kv in sorted(results.items()))))
    print("what failed runs said: %s" % out)
    return 0 if results.get("ok", 0) == args.runs else 1


if __name__ == "__main__":
    sys.exit(main())
