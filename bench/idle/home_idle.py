#!/usr/bin/python3
"""CPU time of the real program on its connected home screen in the wide layout (window
1280×900), against the simulator, with a stored session. Started by home.sh inside a virtual X
server, a session bus with an unlocked keyring and an accessibility bus.

  prepare  signs in once through the accessibility tree, chooses the full-geo plan, notes where
           the power button is at 1280×900, and closes the program (the session stays stored)
  measure  per renderer: starts the program without accessibility, clicks the power button,
           waits until the desktop's proxy is set (connected), then measures the process's CPU
           time (all threads, the software rasteriser's included) and the frames it draws:
             disconnected  before the click, the window in front: glow and halo moving
             active     connected, the window in front: rings, glow and halo moving
             inactive   another window has the focus, this one still shows: ambient clock paused
             covered    a window over all of it has the focus
             minimised  the window unmapped, as a window manager does when it iconifies one
"""
import argparse
import json
import os
import signal
import subprocess
import sys
import time

from Xlib import X, display

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
WIDTH, HEIGHT = 1280, 900
PHASES = ("disconnected", "active", "inactive", "covered", "minimised")


def journey_modules():
    sys.path.insert(0, os.path.join(SOURCE, "tests", "journey"))
    import a11y
    import journey
    return a11y, journey


def app_argv(app):
    return [app, "--service-origin", os.environ["VANTREL_SIM_API"], "--ca-file", os.environ["VANTREL_SIM_CA"],
            "--ip-info", os.environ["VANTREL_SIM_IPINFO"]]


def prepare(args):
    a11y, journey = journey_modules()
    ns = argparse.Namespace(app=args.app, source=SOURCE, work=args.work, size=(WIDTH, HEIGHT), shots="",
                            stages=[])
    j = journey.Journey(ns)
    try:
        j.start()
        j.program.accessible()
        j.program.window()
        j.program.resize(WIDTH, HEIGHT)
        j.wait("the login screen", j.on_login)
        j.stage_signin(screenshots=False)
        j.stage_plan()
        time.sleep(1.5)  # the dashboard's entrance
        button = j.power("Connect")
        x, y, w, h = button.extents()
        with open(os.path.join(args.work, "power.json"), "w") as f:
            json.dump({"x": x + w // 2, "y": y + h // 2}, f)
        print(f"stored session ready; power button at {x + w // 2},{y + h // 2} ({w}×{h})", flush=True)
        j.program.close_window()
        j.program.wait_exit()
    finally:
        j.finish()


# ---- measuring -----------------------------------------------------------------------------


def task_times(pid):
    """CPU nanoseconds of each thread of the process (its scheduler statistics)."""
    out = {}
    base = f"/proc/{pid}/task"
    for tid in os.listdir(base):
        try:
            with open(f"{base}/{tid}/schedstat") as f:
                out[tid] = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return out


def cpu_between(before, after):
    """CPU nanoseconds spent between two samples; threads that ended meanwhile are counted up to
    the first sample only (reported)."""
    spent = sum(ns - before.get(tid, 0) for tid, ns in after.items())
    ended = [tid for tid in before if tid not in after]
    return spent, len(ended)


def lines(path):
    try:
        with open(path) as f:
            return [line.split() for line in f if line.strip()]
    except OSError:
        return []


class Desk:
    """The X side: the program's window, a small window and a covering one to take the focus."""

    def __init__(self):
        self.d = display.Display()
        self.root = self.d.screen().root
        depth = self.d.screen().root_depth
        self.small = self.root.create_window(WIDTH - 40, HEIGHT - 40, 40, 40, 0, depth,
                                             background_pixel=self.d.screen().black_pixel,
                                             override_redirect=True)
        self.cover = self.root.create_window(0, 0, WIDTH, HEIGHT, 0, depth,
                                             background_pixel=self.d.screen().black_pixel,
                                             override_redirect=True)

    def focus(self, window):
        self.d.set_input_focus(window, X.RevertToParent, X.CurrentTime)
        self.d.sync()

    def show(self, window):
        window.map()
        window.configure(stack_mode=X.Above)
        self.d.sync()

    def hide(self, window):
        window.unmap()
        self.d.sync()

    def program(self, wid):
        return self.d.create_resource_object("window", wid)


def find_window(pid, deadline):
    while time.monotonic() < deadline:
        r = subprocess.run(["xdotool", "search", "--all", "--pid", str(pid), "--name", "^Vantrel$"],
                           capture_output=True, text=True)
        ids = r.stdout.split()
        if ids:
            return int(ids[0])
        time.sleep(0.1)
    raise RuntimeError("no window named Vantrel appeared")


def proxy_mode():
    r = subprocess.run(["gsettings", "get", "org.gnome.system.proxy", "mode"], capture_output=True, text=True)
    return r.stdout.strip()


def wait_until(what, check, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.1)
    raise RuntimeError(f"{what}: not within {timeout:.0f} s")


def measure_renderer(args, renderer, power, desk, app=None, tag=None):
    app = app or args.app
    tag = tag or renderer or "default"
    name = tag.replace("/", "-")
    frame_log = os.path.join(args.work, f"frames-{name}.txt")
    swap_log = os.path.join(args.work, f"swaps-{name}.txt")
    for p in (frame_log, swap_log):
        if os.path.exists(p):
            os.remove(p)
    env = dict(os.environ)
    env.update(LD_PRELOAD=args.probe, VANTREL_SWAP_LOG=swap_log, VANTREL_SWAP_LIMIT="1000000",
               VANTREL_FRAME_LOG=frame_log, NO_AT_BRIDGE="1", QT_ACCESSIBILITY="0")
    env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", None)
    env.pop("VANTREL_RENDERER", None)
    if renderer:
        env["VANTREL_RENDERER"] = renderer
    env.update(e.split("=", 1) for e in args.env)
    log = open(os.path.join(args.work, f"app-{name}.log"), "wb")
    proc = subprocess.Popen(app_argv(app), env=env, stdout=log, stderr=subprocess.STDOUT)
    rows = {}
    try:
        wid = find_window(proc.pid, time.monotonic() + 30)
        subprocess.run(["xdotool", "windowmove", str(wid), "0", "0"], check=True)
        subprocess.run(["xdotool", "windowsize", str(wid), str(WIDTH), str(HEIGHT)], check=True)
        window = desk.program(wid)
        desk.focus(window)
        # The home screen with its entrance finished (the shell's first frame when the program
        # reports frames, else a generous wait).
        try:
            wait_until("the wide shell's first frame", lambda: any(l[1:] == ["wide"] for l in lines(frame_log)), 30)
            time.sleep(2.0)
        except RuntimeError:
            time.sleep(8.0)
        def run(phase):
            time.sleep(1.5)  # the focus change delivered and any last frame drawn
            t0 = time.monotonic()
            before = task_times(proc.pid)
            beside = None
            if args.during:
                beside = subprocess.Popen("exec " + args.during.format(pid=proc.pid, phase=phase, tag=name, work=args.work),
                                          shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(args.seconds)
            after = task_times(proc.pid)
            if beside:
                beside.send_signal(signal.SIGINT)
                beside.wait()
            t1 = time.monotonic()
            spent, ended = cpu_between(before, after)
            frames = [l for l in lines(frame_log) if t0 <= float(l[0]) <= t1]
            swaps = [l for l in lines(swap_log) if t0 <= float(l[0]) <= t1]
            counted = frames if lines(frame_log) else swaps
            rows[phase] = {"cpu_ms": spent / 1e6, "seconds": t1 - t0, "frames": len(counted),
                           "ended_threads": ended, "threads": len(after)}
            print(f"  {tag:8s} {phase:9s} {json.dumps(rows[phase])}", flush=True)

        if "disconnected" in args.phases:
            subprocess.run(["xdotool", "mousemove", str(power["x"]), str(power["y"])], check=True)
            run("disconnected")
        subprocess.run(["xdotool", "mousemove", str(power["x"]), str(power["y"]), "click", "1"], check=True)
        wait_until("connected (the desktop's proxy set)", lambda: proxy_mode() == "'manual'", 40)
        time.sleep(3.0)  # hue, pills and the exit check settle
        if args.shots:
            os.makedirs(args.shots, exist_ok=True)
            for i in range(args.shot_count):
                subprocess.run(["import", "-window", "root", os.path.join(args.shots, f"home-connected-{name}-{i}.png")],
                               check=True, capture_output=True)
                time.sleep(0.37)
        for phase in args.phases:
            if phase == "disconnected":
                continue
            if phase == "active":
                desk.hide(desk.small)
                desk.hide(desk.cover)
                desk.focus(window)
            elif phase == "inactive":
                desk.show(desk.small)
                desk.focus(desk.small)
            elif phase == "covered":
                desk.show(desk.cover)
                desk.focus(desk.cover)
            elif phase == "minimised":
                desk.hide(desk.cover)
                desk.hide(desk.small)
                window.unmap()
                desk.d.sync()
            run(phase)
        return rows
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        log.close()
        wait_until("the desktop's proxy restored", lambda: proxy_mode() != "'manual'", 20)


def measure(args):
    with open(os.path.join(args.work, "power.json")) as f:
        power = json.load(f)
    desk = Desk()
    results = {}
    for n in range(args.rounds):
        for renderer in args.renderers:
            for app in args.apps or [args.app]:
                tag = (renderer or "default") + ("/" + os.path.basename(app) if args.apps else "")
                rows = measure_renderer(args, renderer, power, desk, app, tag)
                for phase, row in rows.items():
                    results.setdefault(tag, {}).setdefault(phase, []).append(row)
    print(f"idle benchmark: connected home screen, wide layout {WIDTH}×{HEIGHT}, {args.seconds:.0f} s per phase")
    print("  targets: active at most 10 % of one core; inactive at most 0.1 %; covered and minimised under 1 %, no frames")
    for tag, rows in results.items():
        for phase in args.phases:
            runs = rows.get(phase)
            if not runs:
                continue
            # The median run by CPU time (one run unless --rounds says more).
            r = sorted(runs, key=lambda x: x["cpu_ms"] / x["seconds"])[len(runs) // 2]
            share = r["cpu_ms"] / (r["seconds"] * 10)
            spread = ""
            if len(runs) > 1:
                shares = sorted(x["cpu_ms"] / (x["seconds"] * 10) for x in runs)
                spread = f"  (median of {len(runs)}: {shares[0]:.2f} … {shares[-1]:.2f})"
            print(f"  {tag:8s} {phase:9s}: {r['cpu_ms']:8.1f} ms CPU  {share:6.2f} % of one core  "
                  f"{r['frames'] / r['seconds']:5.1f} frames/s{spread}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("phase", choices=["prepare", "measure"])
    ap.add_argument("--app", required=True)
    ap.add_argument("--probe")
    ap.add_argument("--work", required=True)
    ap.add_argument("--seconds", type=float, default=28.0)
    ap.add_argument("--renderers", default=",gl,software",
                    help="comma-separated VANTREL_RENDERER values; empty for the program's own choice")
    ap.add_argument("--phases", default=",".join(PHASES))
    ap.add_argument("--shots", default="", help="a folder for screenshots of the connected screen")
    ap.add_argument("--shot-count", type=int, default=1)
    ap.add_argument("--rounds", type=int, default=1, help="runs per renderer (and program), alternating")
    ap.add_argument("--apps", default="", help="comma-separated builds of the program to compare, in turn")
    ap.add_argument("--during", default="",
                    help="a shell command run through each phase ({pid}, {phase}, {tag}, {work}), e.g. a profiler")
    ap.add_argument("--env", action="append", default=[], help="NAME=VALUE for the program (repeatable)")
    args = ap.parse_args()
    args.renderers = args.renderers.split(",")
    args.phases = [p for p in args.phases.split(",") if p]
    args.apps = [a for a in args.apps.split(",") if a]
    try:
        {"prepare": prepare, "measure": measure}[args.phase](args)
    except Exception as e:  # the accessibility modules hide tracebacks
        import traceback
        print(f"{args.phase} failed: {e}\n{traceback.format_exc()}", flush=True)
        if os.path.exists(os.path.join(args.work, "app.log")):
            with open(os.path.join(args.work, "app.log"), errors="replace") as f:
                print("program output (last lines):\n" + "".join(f.readlines()[-15:]), flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
