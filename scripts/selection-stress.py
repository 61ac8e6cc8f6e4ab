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
import signal
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

_spec = importlib.util.spec_from_file_location("close_stress", os.path.join(ROOT, "scripts", "close-stress.py"))
close_stress = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(close_stress)
Reader, wait_for, keep = close_stress.Reader, close_stress.wait_for, close_stress.keep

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
                if line.startswith("DUNEL-PROBE: dialog ") and not line.startswith("DUNEL-PROBE: dialog gone")
                and not line.startswith("DUNEL-PROBE: dialog text")]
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
    parser.add_argument("--load", type=int, default=0, help="busy loops beside the program")
    parser.add_argument("--cpus", default="", help="cores to pin to, e.g. 0,1")
    parser.add_argument("--display", default="", help="an X server to run on (default: a new Xvfb each run)")
    parser.add_argument("--out", default="", help="folder for what failed runs said (default: a temporary one)")
    return close_stress.run_each(parser.parse_args(), one_run, "selection")


if __name__ == "__main__":
    sys.exit(main())
