#!/usr/bin/python3
"""Start-up figures of the program beside a minimal Qt Quick window (the floor), measured in the
same run under the same X server. Started by run.sh, one phase per desktop session:

  prepare  signs in once through the accessibility tree and closes the program, leaving a
           stored session in this session's home and keyring
  measure  cold starts of the program and the floor under both scene graphs (Qt's default,
           OpenGL, and the software one the program picks where OpenGL runs on the CPU, as
           under Xvfb), in turn, and appends their figures to --out:
             mapped  spawn → the top-level window mapped (X MapNotify)
             frame   spawn → the first frame on screen: the program and the floor note their
                     frames in VANTREL_FRAME_LOG (the program with the gate shown); a program
                     that does not falls back to its buffer swaps (a preloaded probe of
                     glXSwapBuffers, OpenGL only)
             screen_frame  spawn → the first frame showing the screen (the login gate, or the
                     wide or compact shell); the floor's one screen is in its first frame.
                     The program holds its splash at least 500 ms from the start of its boot
                     by design, so its screens come at the earliest that long after the boot
             ready   spawn → the screen's controls in the accessibility tree (the login form,
                     the home screen's power button, the floor's rectangle); only with --a11y
             rss     peak resident memory over the run (the child's rusage)
  report   prints medians and the targets beside each floor: start ≤ floor + 150 ms (the
           screens: floor + the 500 ms splash hold + 150 ms), peak RSS ≤ 1.3 × floor
"""
import argparse
import json
import os
import select
import signal
import statistics
import subprocess
import sys
import time

from Xlib import X, display

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))


def journey_modules():
    sys.path.insert(0, os.path.join(SOURCE, "tests", "journey"))
    import a11y
    import journey
    return a11y, journey


class MapWatch:
    """Reports when a top-level window of a given process is mapped, from the X server's own
    MapNotify events on the root window (no window manager here)."""

    def __init__(self):
        self.d = display.Display()
        self.root = self.d.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.pid_atom = self.d.intern_atom("_NET_WM_PID")
        self.d.sync()

    def wait(self, pid, deadline):
        while time.monotonic() < deadline:
            while self.d.pending_events():
                e = self.d.next_event()
                if e.type != X.MapNotify:
                    continue
                at = time.monotonic()
                try:
                    prop = e.window.get_full_property(self.pid_atom, X.AnyPropertyType)
                    geo = e.window.get_geometry()
                except Exception:
                    continue
                if prop and prop.value and prop.value[0] == pid and geo.width > 1:
                    return at
            select.select([self.d.fileno()], [], [], 0.05)
        return None

    def drain(self):
        while self.d.pending_events():
            self.d.next_event()


def spawn(argv, swap_log, frame_log, a11y_on, probe):
    env = dict(os.environ)
    env["LD_PRELOAD"] = probe
    env["VANTREL_SWAP_LOG"] = swap_log
    env["VANTREL_FRAME_LOG"] = frame_log
    if a11y_on:
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    else:
        env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", None)
        env["NO_AT_BRIDGE"] = "1"
        env["QT_ACCESSIBILITY"] = "0"
    return subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def swaps(path):
    try:
        with open(path) as f:
            return [float(line) for line in f if line.strip()]
    except OSError:
        return []


def frames(path):
    """The program's own frame log: (seconds, gate) per frame."""
    try:
        with open(path) as f:
            return [(float(p[0]), p[1] if len(p) > 1 else "-") for p in (line.split() for line in f) if p]
    except OSError:
        return []


SCREEN_GATES = {"login": {"login"}, "home": {"wide", "compact"}}


def end(proc):
    """SIGTERM (the program's own way out), then the child's peak RSS in KiB."""
    proc.send_signal(signal.SIGTERM)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            proc.returncode = os.waitstatus_to_exitcode(status)
            return usage.ru_maxrss
        time.sleep(0.02)
    proc.kill()
    _, _, usage = os.wait4(proc.pid, 0)
    return usage.ru_maxrss


def ready_check(kind, a11y, journey):
    if kind.startswith("floor"):
        return lambda s: s.has(a11y.LABEL, "floor")
    if kind == "login":
        return lambda s: s.has(a11y.FIELD, "Enter your API key") and s.has(a11y.BUTTON, "Continue")
    return lambda s: journey.power_button(s, "Connect") is not None


def one_run(kind, argv, args, watch, a11y, journey, work, n):
    swap_log = os.path.join(work, f"swaps-{kind}-{n}.txt")
    frame_log = os.path.join(work, f"frames-{kind}-{n}.txt")
    for path in (swap_log, frame_log):
        if os.path.exists(path):
            os.remove(path)
    watch.drain()
    t0 = time.monotonic()
    proc = spawn(argv, swap_log, frame_log, args.a11y, args.probe)
    deadline = t0 + 60
    mapped = watch.wait(proc.pid, deadline)
    row = {"kind": kind, "mapped": None if mapped is None else (mapped - t0) * 1000}
    if args.a11y:
        # The same tree walk for every program, every 20 ms.
        check = ready_check(kind, a11y, journey)
        ready, acc = None, None
        while time.monotonic() < deadline and proc.poll() is None:
            acc = acc or a11y.application(proc.pid)
            if acc is not None and check(a11y.snapshot(acc)):
                ready = time.monotonic()
                break
            time.sleep(0.02)
        row["ready"] = None if ready is None else (ready - t0) * 1000
        time.sleep(1.0)
    else:
        # Long enough for either program to settle on its screen (the sign-in round trip to the
        # simulator included); the figure of interest is the peak.
        time.sleep(args.linger)
    noted = frames(frame_log)
    times = [t for t, _ in noted] or swaps(swap_log)
    row["frame"] = (times[0] - t0) * 1000 if times else None
    if kind.startswith("floor"):
        row["screen_frame"] = row["frame"]  # its one screen is in its first frame
    elif noted:
        shown = [t for t, gate in noted if gate in SCREEN_GATES[kind]]
        row["screen_frame"] = (shown[0] - t0) * 1000 if shown else None
    elif row.get("ready") is not None:
        # A program that notes no frames: its screen's first frame came at the latest with the
        # first swap after the screen was seen in the accessibility tree.
        seen = t0 + row["ready"] / 1000
        after = [t for t in times if t >= seen]
        row["screen_frame"] = (after[0] - t0) * 1000 if after else None
    row["rss_kib"] = end(proc)
    return row


def measure(args):
    a11y, journey = journey_modules() if args.a11y else (None, None)
    app = [args.app, "--service-origin", os.environ["VANTREL_SIM_API"], "--ca-file",
           os.environ["VANTREL_SIM_CA"], "--ip-info", os.environ["VANTREL_SIM_IPINFO"]]
    watch = MapWatch()
    rows = []
    for n in range(args.rounds):
        order = [("floor", [args.floor]), ("floor-sw", [args.floor, "--software"]),
                 ("floor-svc", [args.floor, "--software", "--services"]), (args.screen, app)]
        order = order[n % 4:] + order[:n % 4]
        for kind, argv in order:
            row = one_run(kind, argv, args, watch, a11y, journey, args.work, n)
            row.update(screen=args.screen, a11y=args.a11y, round=n)
            rows.append(row)
            print("  " + json.dumps(row), flush=True)
    with open(args.out, "a") as f:
        for r in rows:
            f.write(json.dumps(r) + "\n")


def prepare(args):
    a11y, journey = journey_modules()
    ns = argparse.Namespace(app=args.app, source=SOURCE, work=args.work, size=(1100, 780), shots="",
                            stages=[])
    j = journey.Journey(ns)
    try:
        j.start()
        j.program.accessible()
        j.program.window()
        j.program.size = (1100, 780)
        j.wait("the login screen", j.on_login)
        j.stage_signin(screenshots=False)
        j.stage_plan()
        how = j.program.close_window()
        code = j.program.wait_exit()
        print(f"stored session ready (closed by {how}, exit {code})")
    finally:
        j.finish()


def median(rows, kind, field, **match):
    values = [r[field] for r in rows if r["kind"] == kind and r.get(field) is not None
              and all(r.get(k) == v for k, v in match.items())]
    return (statistics.median(values), len(values)) if values else (None, 0)


# The floors: Qt's default scene graph (OpenGL; on the software rasteriser here) and the
# software scene graph, the one the program picks on such a machine (like for like).
# The third adds what any client of a web service here needs before its first screen (TLS
# backend, session bus, Qt Quick Controls): what no program of this kind can get below.
FLOORS = (("floor", "GL floor"), ("floor-sw", "software floor"), ("floor-svc", "software floor + services"))
# The program's screens come after its splash, held at least this long by design.
SPLASH_HOLD_MS = 500


def report(args):
    with open(args.out) as f:
        rows = [json.loads(line) for line in f if line.strip()]
    print("start-up benchmark (medians; ms from spawn; both floors measured in the same sessions)")
    lines = []
    for screen in ("login", "home"):
        for a11y_on in (False, True):
            fields = ("mapped", "frame", "screen_frame", "ready") if a11y_on else ("mapped", "frame", "screen_frame")
            mode = "accessibility on" if a11y_on else "accessibility off"
            for field in fields:
                app, n = median(rows, screen, field, a11y=a11y_on)
                if app is None:
                    continue
                # The screen itself cannot come before the splash hold ends.
                hold = SPLASH_HOLD_MS if field in ("screen_frame", "ready") else 0
                parts = []
                for kind, name in FLOORS:
                    fl, m = median(rows, kind, field, a11y=a11y_on, screen=screen)
                    if fl is None:
                        continue
                    extra = app - fl - hold
                    verdict = "within" if extra <= 150 else "OVER"
                    parts.append(f"{name} {fl:5.0f} → {extra:+5.0f} ms {verdict}")
                held = f" (beyond the {hold} ms hold)" if hold else ""
                lines.append(f"  {screen:5s} {field:12s} ({mode:17s}): program {app:5.0f}{held}; " + "; ".join(parts)
                             + f"  (n={n})")
    for screen in ("login", "home"):
        app, n = median(rows, screen, "rss_kib", a11y=False)
        if app is None:
            continue
        parts = []
        for kind, name in FLOORS:
            fl, m = median(rows, kind, "rss_kib", a11y=False, screen=screen)
            if fl is None:
                continue
            ratio = app / fl
            verdict = "within" if ratio <= 1.3 else "OVER"
            parts.append(f"{name} {fl / 1024:5.1f} MiB → {ratio:4.2f}× {verdict}")
        lines.append(f"  {screen:5s} peak RSS     (accessibility off): program {app / 1024:5.1f} MiB; " + "; ".join(parts)
                     + f"  (n={n})")
    print("\n".join(lines))
    print("  targets: start ≤ floor + 150 ms (screens: beyond the splash hold), peak RSS ≤ 1.3 × floor;\n"
          "  the program draws with the software scene graph here, so the software floor is like for like.\n"
          "  mapped: window mapped; frame: the window's first frame (the program's splash);\n"
          "  screen_frame: the first frame showing the screen (the program's own frame log; without\n"
          "  one, the first swap after ready, an upper bound);\n"
          "  ready: the screen's controls readable in the accessibility tree (walked every 20 ms).")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("phase", choices=["prepare", "measure", "report"])
    ap.add_argument("--app")
    ap.add_argument("--floor")
    ap.add_argument("--probe")
    ap.add_argument("--work", default="/tmp")
    ap.add_argument("--out")
    ap.add_argument("--screen", choices=["login", "home"], default="login")
    ap.add_argument("--a11y", action="store_true")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--linger", type=float, default=4.0)
    args = ap.parse_args()
    {"prepare": prepare, "measure": measure, "report": report}[args.phase](args)


if __name__ == "__main__":
    main()
