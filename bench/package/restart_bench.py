#!/usr/bin/python3
"""From "Restart and install" to the new version's first frame, through the window as a user
does it, with its parts. Printed, not judged.

Image N and N+1 are packaged from two build trees (the self-update test's, by default) and N+1
is published in the simulator's signed feed. Each round installs a fresh copy of N in a fresh
home folder, starts it with VANTREL_FRAME_LOG set (the updater passes the environment on, so the
new version writes to the same log), downloads the update in the App updates panel and then
clicks "Restart and install". Watched from here:

  click     the click on "Restart and install" is sent
  swap      the installed file's inode changes (the rename onto the AppImage path)
  exit      the old program's process is gone
  frame     the first line of the frame log written after the old program ended: the new
            version's first frame on screen (both write their own frames, the old one only
            before it ends)

  hand-off  click -> swap   revalidation with the feed, the package checked again, the native
                            library's verification, extraction and fsync of the new image
  end       swap -> exit    the new program started, the old one ends
  start     exit -> frame   the new image mounted (or copied) and started to its first frame

Run inside tests/support/with-keyring (see README.md):
  restart_bench.py --source . --build BUILD_DIR --next-build NEXT_BUILD_DIR [--rounds 3] [--copy]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))


def frames(path):
    try:
        with open(path) as f:
            return [float(line.split()[0]) for line in f if line.strip()]
    except OSError:
        return []


def running(pid):
    """False once the process has ended, also while it waits to be reaped."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


class Watch(threading.Thread):
    """Polls the installed file's inode and the old process every millisecond."""

    def __init__(self, image, pid):
        super().__init__(daemon=True)
        self.image, self.pid = image, pid
        self.inode = os.stat(image).st_ino
        self.swap = self.exit = None
        self.stop = False

    def run(self):
        while not self.stop and (self.swap is None or self.exit is None):
            now = time.monotonic()
            if self.swap is None:
                try:
                    if os.stat(self.image).st_ino != self.inode:
                        self.swap = now
                except FileNotFoundError:
                    pass
            if self.exit is None and not running(self.pid):
                self.exit = now
            time.sleep(0.001)


def one_round(su, a11y, case, work, n):
    frame_log = os.path.join(work, f"frames-{n}.txt")
    env = {"VANTREL_FRAME_LOG": frame_log}
    program, ui, wid = su.start_case(a11y, case, work, env)
    if program is None:
        raise su.Failure(ui)
    relaunched = None
    try:
        su.open_panel(a11y, ui, wid)
        su.panel_wait(a11y, ui, wid, "an offered update", su.offered(a11y, time.monotonic()), timeout=60).click()
        clicked = [time.monotonic()]

        def downloaded(s):
            found = s.one(a11y.BUTTON, "Restart and install")
            again = s.one(a11y.BUTTON, "Download update")
            if not found and again and time.monotonic() - clicked[0] > 5:
                again.click()
                clicked[0] = time.monotonic()
            return found
        install = su.panel_wait(a11y, ui, wid, "the downloaded update", downloaded, timeout=120)
        time.sleep(1.0)  # the panel settled; nothing else runs
        others = set(su.window_pids())
        watch = Watch(case.image, ui.pid)
        watch.start()
        click = time.monotonic()
        install.click()
        deadline = time.monotonic() + 90
        frame = None
        while time.monotonic() < deadline:
            if watch.exit is not None:
                later = [t for t in frames(frame_log) if t > watch.exit]
                if later:
                    frame = later[0]
                    break
            time.sleep(0.01)
        watch.stop = True
        program.wait_exit(timeout=30)
        fresh = [p for p in su.window_pids() if p not in others and p not in (program.pid, ui.pid)]
        relaunched = fresh[0] if fresh else None
        if frame is None or watch.swap is None:
            raise su.Failure(f"round {n}: no swap or no frame of the new version (swap {watch.swap}, "
                             f"exit {watch.exit})")
        return {"total": frame - click, "hand-off": watch.swap - click, "end": watch.exit - watch.swap,
                "start": frame - watch.exit}
    finally:
        program.stop()
        if relaunched:
            su.stop_pid(relaunched)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--source", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--next-build", required=True)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--copy", action="store_true", help="run the images from a temporary copy (no FUSE)")
    ap.add_argument("--fast", action="store_true", help="package with the quick compression")
    args = ap.parse_args()
    source, build, next_build = map(os.path.abspath, (args.source, args.build, args.next_build))
    sys.path.insert(0, os.path.join(source, "tests", "package", "selfupdate"))
    sys.path.insert(0, os.path.join(source, "tests", "journey"))
    import selfupdate_test as su

    for var in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
        os.environ.pop(var, None)
    version, build_number = su.version_of(source)
    nxt = (su.next_version(version), build_number + 1)
    work = tempfile.mkdtemp(prefix="vantrel-restart-bench.")
    procs = []
    try:
        def pack(tree, out, v, b):
            argv = [os.path.join(source, "scripts", "package"), "--build-dir", tree, "--no-build", "--version", v,
                    "--build", str(b), "--output", out] + (["--fast"] if args.fast else [])
            su.run(argv)
            return os.path.join(out, f"Vantrel-{v}-x86_64.AppImage")
        image_n = pack(build, os.path.join(work, "dist-n"), version, build_number)
        out_next = os.path.join(work, "dist-next")
        image_next = pack(next_build, out_next, *nxt)
        feed_dir = os.path.join(work, "feed")
        shutil.copytree(os.path.join(out_next, "publish"), feed_dir)
        shutil.copy(os.path.join(out_next, "feed-key", "feed-key.pem"), feed_dir)

        procs.append(su.start_xvfb())
        procs.append(su.start_accessibility())
        sim_proc, sim = su.start_simulator(build, work, feed_dir)
        procs.append(sim_proc)
        import a11y
        if args.copy:
            os.environ["APPIMAGE_EXTRACT_AND_RUN"] = "1"
        mode = "temporary copy" if args.copy else "mounted"
        print(f"images: N {os.path.getsize(image_n) / 1e6:.1f} MB, N+1 {os.path.getsize(image_next) / 1e6:.1f} MB "
              f"({'quick' if args.fast else 'release'} compression), run {mode}", flush=True)
        rows = []
        for n in range(args.rounds):
            case = su.Case(work, f"round{n + 1}", image_n, sim, sim["feed_host"])
            row = one_round(su, a11y, case, work, n + 1)
            rows.append(row)
            print(f"  round {n + 1}: " + "  ".join(f"{k} {v * 1000:.0f} ms" for k, v in row.items()), flush=True)
        load = ", ".join(f"{x:.1f}" for x in os.getloadavg())
        print(f"\"Restart and install\" to the new version's first frame (median of {args.rounds}; load {load}):")
        names = {"total": "click -> first frame", "hand-off": "  hand-off (click -> file swapped)",
                 "end": "  old program ends (swap -> exit)", "start": "  start (exit -> first frame)"}
        for key, label in names.items():
            print(f"  {label:38s} {statistics.median(r[key] for r in rows) * 1000:7.0f} ms")
        return 0
    finally:
        for proc in reversed(procs):
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
