#!/usr/bin/env python3
"""Closes the real program again and again at a moment of the connection's
work and says how long each close took.

Each run: the demonstration's program (built in BUILD) starts on the
simulated controller and records (the record probe starts the recording).
At the moment (--moment):
  reconnected  the controller goes (as with a pulled cable) and comes back;
               the close comes right after the program says so
               ("Восстановлено соединение с блоком");
  lost         the controller goes; the close comes once the program says
               so ("Блок отключён");
  recording    the close comes after --records records;
  waiting      the line is slow (the controller answers at --pace baud), and
               the close comes while the wait window of the start of polling,
               «Получение данных из блока», is up.
The close (--way): SIGTERM ("signal"); SIGTERM and a second one 50 ms later
("signal2"); the window's close button ("window"); the X server the program
runs on (a new Xvfb each run) killed alone ("display"), or at the same
moment as the controller and with a SIGTERM to the program, as a logout may
end them ("display-all").

The program must end with status 0 and the recording saved whole: no
journal of it left beside it. A close that does not end within --hang
seconds is a hang: the stacks of all the program's threads are written
(gdb -p, "thread apply all bt") into the --out folder, and the program is
killed. A close slower than --slow seconds, or one that failed, leaves what
the probe said and the program's log there.

  scripts/close-stress.py --build build --runs 100 --way signal
  scripts/close-stress.py --build build --runs 20 --way signal2 --load 2 --cpus 0,1
  scripts/close-stress.py --build build --runs 10 --way window --moment waiting --display :N

--load N runs N busy loops beside the program; --cpus pins the program, the
controller and the loops to those cores; --display :N runs the program on
that X server instead of offscreen (the display ways start their own);
--reach-display has a step of the close reach the X server after it went.
--disk-hang S holds every file's save (the probe's "hold") from just before
the close for S seconds, as a disk that does not answer, then lets go: the
run fails unless the close's window said what it waits for ("уже S с")
meanwhile and the main thread never stood still over 50 ms from the close
to the end (the probe's stretches); each run says its longest stretch.
Needs the targets dunel, dunel-demodata, dunel-simcontroller and
dunel_recordprobe.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Reader(threading.Thread):
    """Collects what a process writes to a stream."""

    def __init__(self, stream):
        super().__init__(daemon=True)
        self.stream = stream
        self.text = ""
        self.lock = threading.Lock()
        self.start()

    def run(self):
        for line in iter(self.stream.readline, b""):
            with self.lock:
                self.text += line.decode("utf-8", "replace")

    def has(self, needle):
        with self.lock:
            return needle in self.text


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.02)
    return condition()


def pinned(cmd, cpus):
    return (["taskset", "-c", cpus] if cpus else []) + cmd


class Demo:
    def __init__(self, build, folder, cpus):
        self.build = build
        self.folder = folder
        self.cpus = cpus
        subprocess.run([os.path.join(build, "demo/dunel-demodata"), "--sources", os.path.join(ROOT, "demo"), "--out",
                        folder, "--link", os.path.join(folder, "ttyDEMO")], check=True, stdout=subprocess.DEVNULL)
        shutil.copy(os.path.join(build, "shell/dunel"), os.path.join(folder, "dunel"))
        with open(os.path.join(folder, "sim/args"), encoding="utf-8") as f:
            self.sim_args = [line for line in f.read().split("\n") if line]
        self.sim = None

    def start_controller(self):
        self.stop_controller()
        self.sim = subprocess.Popen(pinned([os.path.join(self.build, "testing/dunel-simcontroller")] + self.sim_args,
                                           self.cpus), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.sim.stdout.readline()

    def stop_controller(self):
        sim, self.sim = self.sim, None
        if sim and sim.poll() is None:
            sim.terminate()
            sim.wait()

    def start_program(self, display):
        env = dict(os.environ)
        runtime = os.path.join(self.folder, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env["XDG_RUNTIME_DIR"] = runtime
        env["LD_PRELOAD"] = os.path.join(self.build, "testing/libdunel_recordprobe.so")
        env["DUNEL_PROBE_COMMANDS"] = os.path.join(self.folder, "probe-commands")
        if os.path.exists(env["DUNEL_PROBE_COMMANDS"]):
            os.remove(env["DUNEL_PROBE_COMMANDS"])
        if display:
            env["QT_QPA_PLATFORM"] = "xcb"
            env["DISPLAY"] = display
        else:
            env["QT_QPA_PLATFORM"] = "offscreen"
        return subprocess.Popen(pinned([os.path.join(self.folder, "dunel"), "-P"], self.cpus), env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def keep(demo, said, path):
    """What the probe said and the program's log, into path for a look."""
    with open(path, "w", encoding="utf-8") as f:
        f.write(said.text)
        for folder, _, names in os.walk(os.path.join(demo.folder, "data", "log")):
            for name in sorted(names):
                with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as log:
                    f.write("\n---- %s ----\n%s" % (name, log.read()))


def run_each(args, one_run, prefix):
    """Runs one_run(demo, args, display, kept) --runs times, each in a
    demonstration folder of its own, on an X server of its own (a new Xvfb,
    or --display), beside --load busy loops pinned to --cpus; kept is where
    a failed run keeps what it said (in --out). Prints each outcome and the
    tally; 0 when every run was "ok"."""
    out = args.out or tempfile.mkdtemp(prefix="dunel-%s-stress-" % prefix)
    os.makedirs(out, exist_ok=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    loops = [subprocess.Popen(pinned(["sh", "-c", "while :; do :; done"], args.cpus)) for _ in range(args.load)]
    results = {}
    try:
        for index in range(args.runs):
            folder = tempfile.mkdtemp(prefix="dunel-%s-demo-" % prefix)
            server, display = (None, args.display) if args.display else start_display()
            demo = None
            try:
                demo = Demo(args.build, folder, args.cpus)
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
    finally:
        for loop in loops:
            loop.kill()
    print("runs: %d; %s" % (args.runs, ", ".join("%s: %d" % kv for kv in sorted(results.items()))))
    print("what failed runs said: %s" % out)
    return 0 if results.get("ok", 0) == args.runs else 1


def stacks(pid):
    result = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "set pagination off", "-ex",
                             "thread apply all bt"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    return result.stdout.decode("utf-8", "replace")


def start_display():
    """An Xvfb of its own (it picks a free display number and says it)."""
    server = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    number = server.stdout.readline().decode().strip()
    if not number:
        raise RuntimeError("Xvfb did not start")
    return server, ":" + number


def one_run(demo, args, index, out):
    server = None
    display = args.display
    if args.way.startswith("display"):
        server, display = start_display()
    try:
        return run_program(demo, args, index, out, display, server)
    finally:
        if server and server.poll() is None:
            server.kill()
            server.wait()


def run_program(demo, args, index, out, display, server):
    if args.moment == "waiting":
        demo.sim_args += ["--pace", str(args.pace)]
    demo.start_controller()
    if args.disk_hang:
        os.environ["DUNEL_PROBE_STRETCHES"] = "50"
    program = demo.start_program(display)
    if args.reach_display:
        with open(os.path.join(demo.folder, "probe-commands"), "a", encoding="utf-8") as f:
            f.write("display dunel.desktop.xml\n")
    said = Reader(program.stderr)
    try:
        if args.moment == "waiting":
            if not wait_for(lambda: said.has("DUNEL-PROBE: waiting Получение данных из блока"), 120):
                return "no wait window", None
        elif not wait_for(lambda: said.has("DUNEL-PROBE: recording %d" % args.records), 120):
            return "no recording", None
        if args.moment in ("reconnected", "lost"):
            demo.stop_controller()
            if not wait_for(lambda: said.has("DUNEL-PROBE: message Блок отключён"), 60):
                return "loss not seen", None
        if args.moment == "reconnected":
            demo.start_controller()
            if not wait_for(lambda: said.has("DUNEL-PROBE: message Восстановлено соединение с блоком"), 60):
                return "reconnect not seen", None
        if args.disk_hang:
            with open(os.path.join(demo.folder, "probe-commands"), "a", encoding="utf-8") as f:
                f.write("hold \n")
        with said.lock:
            before_close = len(said.text)
        began = time.monotonic()
        if args.way == "window":
            with open(os.path.join(demo.folder, "probe-commands"), "a", encoding="utf-8") as f:
                f.write("close\n")
        elif args.way == "display":
            server.kill()
        elif args.way == "display-all":
            program.send_signal(signal.SIGTERM)
            server.kill()
            demo.stop_controller()
        else:
            program.send_signal(signal.SIGTERM)
            if args.way == "signal2":
                time.sleep(0.05)
                if program.poll() is None:
                    program.send_signal(signal.SIGTERM)
        said_wait = None
        if args.disk_hang:
            said_wait = wait_for(lambda: said.has("(уже %d с)" % args.disk_hang), args.disk_hang + 5)
            wait_for(lambda: False, max(0.0, args.disk_hang - (time.monotonic() - began)))
            with open(os.path.join(demo.folder, "probe-commands"), "a", encoding="utf-8") as f:
                f.write("release\n")
        try:
            code = program.wait(timeout=args.hang)
        except subprocess.TimeoutExpired:
            path = os.path.join(out, "hang-%d.txt" % index)
            with open(path, "w", encoding="utf-8") as f:
                f.write(stacks(program.pid))
                f.write("\n---- probe ----\n" + said.text)
            program.kill()
            program.wait()
            return "hang (stacks in %s)" % path, None
        took = time.monotonic() - began
        journals = [name for _, _, names in os.walk(os.path.join(demo.folder, "data")) for name in names
                    if ".d." in name]
        stood = None
        if args.disk_hang:
            with said.lock:
                after = said.text[before_close:]
            stood = max([int(line.split()[2]) for line in after.split("\n")
                         if line.startswith("DUNEL-PROBE: stretch ")] or [0])
        if code != 0 or journals or took > args.slow or (args.disk_hang and (not said_wait or stood > 50)):
            keep(demo, said, os.path.join(out, "run-%d.txt" % index))
        if code != 0 or journals:
            return "status %d%s" % (code, ", journal left" if journals else ""), took
        if args.disk_hang:
            print("longest stretch %d ms; the window said the wait: %s" % (stood, "yes" if said_wait else "no"))
            if not said_wait:
                return "the wait not said", took
            if stood > 50:
                return "stood still over 50 ms", took
        return "ok", took
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
        demo.stop_controller()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--way", choices=["signal", "signal2", "window", "display", "display-all"], default="signal")
    parser.add_argument("--moment", choices=["reconnected", "lost", "recording", "waiting"], default="reconnected",
                        help="close right after the reconnect, while the controller is away, while recording "
                             "(after --records records), or while the wait window is up on a slow line")
    parser.add_argument("--pace", type=int, default=2400, help="the slow line's baud rate (--moment waiting)")
    parser.add_argument("--records", type=int, default=5)
    parser.add_argument("--hang", type=float, default=60, help="seconds after which a close counts as hung")
    parser.add_argument("--slow", type=float, default=5, help="seconds after which a close's log is kept in --out")
    parser.add_argument("--reach-display", action="store_true",
                        help="a step of the close reaches the X server through Xlib (the probe's round trip before "
                             "the desktop file is saved)")
    parser.add_argument("--disk-hang", type=int, default=0,
                        help="seconds every save is held from just before the close, as a disk that does not answer")
    parser.add_argument("--load", type=int, default=0, help="busy loops beside the program")
    parser.add_argument("--cpus", default="", help="cores to pin to, e.g. 0,1")
    parser.add_argument("--display", default="", help="an X server to run on instead of offscreen")
    parser.add_argument("--out", default="", help="folder for the stacks of hangs (default: a temporary one)")
    args = parser.parse_args()
    # Ended by a signal, the busy loops and the run's processes go too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    out = args.out or tempfile.mkdtemp(prefix="dunel-close-stress-")
    os.makedirs(out, exist_ok=True)
    loops = [subprocess.Popen(pinned(["sh", "-c", "while :; do :; done"], args.cpus)) for _ in range(args.load)]
    results = {}
    times = []
    try:
        for index in range(args.runs):
            folder = tempfile.mkdtemp(prefix="dunel-close-demo-")
            demo = None
            try:
                demo = Demo(args.build, folder, args.cpus)
                outcome, took = one_run(demo, args, index, out)
            finally:
                if demo:
                    demo.stop_controller()
                shutil.rmtree(folder, ignore_errors=True)
            results[outcome] = results.get(outcome, 0) + 1
            if took is not None:
                times.append(took)
            print("run %d: %s%s" % (index + 1, outcome, "" if took is None else " in %.2f s" % took), flush=True)
    finally:
        for loop in loops:
            loop.kill()
    print("runs: %d; %s" % (args.runs, ", ".join("%s: %d" % kv for kv in sorted(results.items()))))
    if times:
        print("close took: min %.2f s, max %.2f s" % (min(times), max(times)))
    print("stacks and statuses in %s" % out)
    return 0 if results.get("ok", 0) == args.runs else 1


if __name__ == "__main__":
    sys.exit(main())
