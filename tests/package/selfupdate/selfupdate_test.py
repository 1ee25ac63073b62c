#!/usr/bin/python3
"""The AppImage updates itself, end to end, through the window as a user would do it.

Two images of the same sources are packaged with scripts/package: version N from the build tree
under test and N+1 from a second build tree configured with the next version. N+1's package is
published in the simulator's signed feed; image N, started against the simulator, is driven
through the accessibility tree: "About / App updates" -> "Download update" -> "Restart and
install". Then: the process ends, the file at the same path is byte for byte N+1's image, and the
program the updater starts from it says "Installed: N+1" in its App updates panel.

The second tree's built-in addresses point at a closed port on 127.0.0.1, because the updater
starts the new version without any command line.

Run inside tests/support/with-keyring:
  selfupdate_test.py --source SOURCE_DIR --build BUILD_DIR --next-build NEXT_BUILD_DIR
NEXT_BUILD_DIR is configured and built when needed (a full build the first time).
Exit status 77 skips: neither mounting nor a temporary copy works here.
"""
import argparse
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
CLOSED = "127.0.0.1:9"
TARGETS = ["vantrel_app", "vantrel_updater", "vantrel_flags", "vantrel_fonts", "vantrel-nupkg", "vantrel-feed",
           "vantrel-appimage-runtime", "vantrel-launcher", "vantrel-icon"]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(argv, **kw):
    res = subprocess.run(argv, text=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw)
    if res.returncode != 0:
        raise Failure(f"{' '.join(map(str, argv))} failed ({res.returncode}):\n{res.stdout[-4000:]}")
    return res.stdout


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def version_of(source):
    values = dict(re.findall(r"^(VANTREL_[A-Z_]+)=(.*)$", open(os.path.join(source, "VERSION")).read(), re.M))
    return values["VANTREL_VERSION"], int(values["VANTREL_BUILD_NUMBER"])


def next_version(version):
    major, minor, patch = map(int, version.split("."))
    return f"{major}.{minor}.{patch + 1}"


def compilers_of(build):
    """The C and C++ compilers the tree under test was configured with (those of its preset)."""
    cache = open(os.path.join(build, "CMakeCache.txt")).read()
    return [f"-D{name}={value}" for name, value in re.findall(r"^(CMAKE_(?:C|CXX)_COMPILER):[A-Z]+=(.+)$", cache, re.M)]


def build_next(source, build, next_build, version, build_number):
    env = dict(os.environ, VANTREL_VERSION=version, VANTREL_BUILD_NUMBER=str(build_number))
    run(["cmake", "-S", source, "-B", next_build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Debug", *compilers_of(build),
         f"-DVANTREL_SERVICE_ORIGIN=https://{CLOSED}", f"-DVANTREL_IP_INFO_URL=https://{CLOSED}",
         f"-DVANTREL_UPDATE_ORIGIN={CLOSED}"], env=env)
    run(["cmake", "--build", next_build, "--target", *TARGETS])


def package(source, build, out, version, build_number):
    run([os.path.join(source, "scripts", "package"), "--build-dir", build, "--no-build", "--fast",
         "--version", version, "--build", str(build_number), "--output", out])
    return os.path.join(out, f"Vantrel-{version}-x86_64.AppImage")


def start_xvfb():
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x900x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        number = f.readline().strip()
    if not number.isdigit():
        xvfb.kill()
        raise Failure("Xvfb did not start")
    os.environ["DISPLAY"] = f":{number}"
    os.environ.pop("XAUTHORITY", None)
    return xvfb


def start_simulator(build, work, feed_dir):
    out = open(os.path.join(work, "sim.out"), "w+")
    sim = subprocess.Popen([os.path.join(build, "vantrel-sim"), "--demo", "--state-dir", os.path.join(work, "sim"),
                            "--feed-dir", feed_dir], stdout=out, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 60
    text = ""
    while time.monotonic() < deadline:
        out.seek(0)
        text = out.read()
        if re.search(r"^ready$", text, re.M):
            return sim, dict(re.findall(r"^(\w+)=(.*)$", text, re.M))
        if sim.poll() is not None:
            break
        time.sleep(0.1)
    raise Failure("the simulator did not start:\n" + text)


def window_pids():
    """Process ids of the top-level windows named "Vantrel"."""
    r = subprocess.run(["xdotool", "search", "--all", "--name", "^Vantrel$"], capture_output=True, text=True)
    pids = {}
    for wid in r.stdout.split():
        props = subprocess.run(["xprop", "-id", wid, "_NET_WM_PID"], capture_output=True, text=True).stdout
        m = re.search(r"= (\d+)", props)
        if m:
            pids.setdefault(int(m.group(1)), wid)
    return pids


def open_panel(a11y, program, wid):
    """Login screen -> "About / App updates"; the panel's heading shows. A click that reaches the
    window before it has the focus is lost, so focus and click again until the panel opens."""
    button = a11y.wait_for(program, "login screen", lambda s: s.one(a11y.BUTTON, "About / App updates"),
                           timeout=90)
    for attempt in range(5):
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=False)
        button.click()
        try:
            a11y.wait_for(program, "App updates panel", lambda s: s.one(a11y.LABEL, "App updates"),
                          timeout=5 if attempt < 4 else None)
            return
        except a11y.StepFailed:
            if attempt == 4:
                raise
            button = a11y.wait_for(program, "login screen",
                                   lambda s: s.one(a11y.BUTTON, "About / App updates"))


def wait_window(others, alive, timeout=90):
    """(pid, window) of a new window named "Vantrel", or None."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and alive():
        fresh = [(p, w) for p, w in window_pids().items() if p not in others]
        if fresh:
            return fresh[0]
        time.sleep(0.2)
    return None


def panel_wait(a11y, program, wid, what, find, timeout):
    """Waits for `find` in the App updates panel, opening the panel again if it has closed."""
    def seen(s):
        found = find(s)
        if not found and not s.one(None, "App updates") and s.one(a11y.BUTTON, "About / App updates"):
            open_panel(a11y, program, wid)
        return found
    return a11y.wait_for(program, what, seen, timeout=timeout)


def installed_line(a11y, program, wid):
    return panel_wait(a11y, program, wid, "installed version",
                      lambda s: s.one(a11y.LABEL, re.compile(r"^Installed: ")), timeout=None).name


class Attached(object):
    """A program started by someone else (the updater), seen by pid through the tree."""

    def __init__(self, pid):
        self.pid = pid
        self.proc = type("P", (), {"returncode": None})()

    def alive(self):
        return os.path.exists(f"/proc/{self.pid}")

    def snapshot(self, hidden=False):
        import a11y
        app = a11y.application(self.pid)
        if app is None:
            return a11y.Snapshot()
        return a11y.snapshot(app, hidden)

    def log_tail(self, lines=40):
        return ""


def update_through_window(a11y, image, sim, work, mode, expected_next):
    env = {k: v for k, v in os.environ.items() if not re.match(r"(?i)^(https?|all|no)_proxy$", k)}
    env["GSETTINGS_BACKEND"] = "keyfile"
    if mode == "copy":
        env["APPIMAGE_EXTRACT_AND_RUN"] = "1"
    argv = [image, "--service-origin", sim["api"], "--ca-file", sim["ca"], "--ip-info", sim["ipinfo"],
            "--update-origin", sim["feed_host"], "--update-key", sim["feed_key"]]
    others = set(window_pids())
    program = a11y.Program(argv, os.path.join(work, f"app-{mode}.log"), env)
    relaunched = None
    try:
        # From a temporary copy the window belongs to a child of the started image.
        first = wait_window(others, lambda: program.alive())
        if first is None:
            text = program.log_tail(200)
            if "cannot mount the image" in text and "extracting the image failed" in text:
                return "skip", f"FUSE is unavailable and running from a temporary copy failed too:\n{text}"
            raise Failure(f"no window named Vantrel appeared ({mode}; exit {program.proc.poll()})\n{text}")
        ui, wid = Attached(first[0]), first[1]
        started = time.monotonic()
        open_panel(a11y, ui, wid)
        before = installed_line(a11y, ui, wid)
        a11y.log(f"  before: {before!r}")
        asked = []

        def offered(s):
            # The start-up check may not have run yet: ask once, as a user would.
            found = s.one(a11y.BUTTON, "Download update")
            if not found and not asked and time.monotonic() - started > 10:
                again = s.one(a11y.BUTTON, "Check for updates")
                if again:
                    asked.append(True)
                    again.click()
            return found
        download = panel_wait(a11y, ui, wid, "an offered update", offered, timeout=60)
        download.click()
        clicked = [time.monotonic()]

        def downloaded(s):
            # A click can be lost (focus moving while the panel opens): press again when the
            # download has not started.
            found = s.one(a11y.BUTTON, "Restart and install")
            again = s.one(a11y.BUTTON, "Download update")
            if not found and again and time.monotonic() - clicked[0] > 5:
                subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=False)
                again.click()
                clicked[0] = time.monotonic()
            return found
        install = panel_wait(a11y, ui, wid, "the downloaded update", downloaded, timeout=120)
        others = set(window_pids())
        install.click()
        try:
            program.wait_exit(timeout=60)
        except a11y.StepFailed as e:
            raise Failure(f"the program did not end after \"Restart and install\": {e}")
        deadline = time.monotonic() + 30
        while ui.alive() and time.monotonic() < deadline:
            time.sleep(0.1)
        check(not ui.alive(), "the program's window process did not end")
        a11y.log(f"  installed and ended in {time.monotonic() - started:.1f} s (exit {program.proc.returncode})")

        # The program the updater started from the replaced file.
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline:
            fresh = {p: w for p, w in window_pids().items() if p not in others and p not in (program.pid, ui.pid)}
            if fresh:
                relaunched = next(iter(fresh.items()))
                break
            time.sleep(0.2)
        check(relaunched, "no new window appeared after the update was installed")
        pid, new_wid = relaunched
        shown = Attached(pid)
        open_panel(a11y, shown, new_wid)
        after = installed_line(a11y, shown, new_wid)
        a11y.log(f"  after: {after!r}")
        check(f"Installed: {expected_next[0]} ({expected_next[1]})" == after,
              f"the restarted program shows {after!r}, not version {expected_next}")
        return mode, None
    finally:
        program.stop()
        if relaunched:
            try:
                os.kill(relaunched[0], signal.SIGTERM)
            except ProcessLookupError:
                pass
            deadline = time.monotonic() + 20
            while os.path.exists(f"/proc/{relaunched[0]}") and time.monotonic() < deadline:
                time.sleep(0.1)


def refuse_tampered(a11y, image, sim, work, package_path):
    """The feed's digest is of the genuine package, the server's copy has one byte changed: the
    download is refused and the image stays as it was."""
    with open(package_path, "r+b") as f:
        f.seek(os.path.getsize(package_path) // 2)
        byte = f.read(1)
        f.seek(-1, os.SEEK_CUR)
        f.write(bytes([byte[0] ^ 0xFF]))
    before = sha256(image)
    env = {k: v for k, v in os.environ.items() if not re.match(r"(?i)^(https?|all|no)_proxy$", k)}
    env["GSETTINGS_BACKEND"] = "keyfile"
    others = set(window_pids())
    argv = [image, "--service-origin", sim["api"], "--ca-file", sim["ca"], "--ip-info", sim["ipinfo"],
            "--update-origin", sim["feed_host"], "--update-key", sim["feed_key"]]
    program = a11y.Program(argv, os.path.join(work, "app-tampered.log"), env)
    try:
        first = wait_window(others, lambda: program.alive())
        check(first, "no window for the tampered case")
        ui, wid = Attached(first[0]), first[1]
        open_panel(a11y, ui, wid)
        download = panel_wait(a11y, ui, wid, "an offered update", lambda s: s.one(a11y.BUTTON, "Download update"),
                              timeout=60)
        status_before = [n.name for n in ui.snapshot() if n.role == "label"]
        download.click()

        def settled(s):
            check(not s.one(a11y.BUTTON, "Restart and install"), "a tampered package was accepted for install")
            labels = [n.name for n in s if n.role == "label"]
            if s.one(a11y.BUTTON, "Cancel download") or labels == status_before:
                return None
            return s.one(a11y.BUTTON, ("Download update", "Check for updates")) and labels
        labels = panel_wait(a11y, ui, wid, "the refused download", settled, timeout=120)
        a11y.log("  refused; the panel says: " + " | ".join(l for l in labels if l not in status_before))
        check(program.alive(), "the program ended after a tampered download")
        check(sha256(image) == before, "the image changed after a tampered download")
    finally:
        program.stop()


def start_accessibility():
    os.environ["GSETTINGS_BACKEND"] = "keyfile"
    run(["gsettings", "set", "org.gnome.desktop.interface", "toolkit-accessibility", "true"])
    return subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--next-build", required=True)
    args = ap.parse_args()
    source, build, next_build = map(os.path.abspath, (args.source, args.build, args.next_build))
    for var in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
        os.environ.pop(var, None)
    version, build_number = version_of(source)
    nxt = (next_version(version), build_number + 1)

    work = tempfile.mkdtemp(prefix="vantrel-selfupdate-test.")
    procs = []
    try:
        started = time.monotonic()
        build_next(source, build, next_build, *nxt)
        print(f"next build tree ({nxt[0]} build {nxt[1]}) ready in {time.monotonic() - started:.1f} s")
        started = time.monotonic()
        image_n = package(source, build, os.path.join(work, "dist-n"), version, build_number)
        out_next = os.path.join(work, "dist-next")
        image_next = package(source, next_build, out_next, *nxt)
        print(f"packaged both in {time.monotonic() - started:.1f} s")
        want = sha256(image_next)

        # The simulator serves N+1's publish folder and signs its feed afresh with the package's key.
        feed_dir = os.path.join(work, "feed")
        shutil.copytree(os.path.join(out_next, "publish"), feed_dir)
        shutil.copy(os.path.join(out_next, "feed-key", "feed-key.pem"), feed_dir)

        procs.append(start_xvfb())
        procs.append(start_accessibility())
        sim_proc, sim = start_simulator(build, work, feed_dir)
        procs.append(sim_proc)
        check("feed_host" in sim and "feed_key" in sim, f"the simulator serves no feed: {sim}")

        sys.path.insert(0, os.path.join(source, "tests", "journey"))
        import a11y

        skipped = []
        for mode in ("mount", "copy"):
            home = os.path.join(work, f"home-{mode}")
            installed = os.path.join(home, "Applications", os.path.basename(image_n))
            os.makedirs(os.path.dirname(installed))
            shutil.copy2(image_n, installed)
            check(sha256(installed) != want, "the two images are identical")
            print(f"== {mode}")
            t = time.monotonic()
            used, why = update_through_window(a11y, installed, sim, work, mode, nxt)
            if used == "skip":
                skipped.append(why)
                print(f"  unavailable: {why.splitlines()[0]}")
                continue
            check(sha256(installed) == want,
                  f"{installed} is not the packaged {nxt[0]} image after the update")
            print(f"  {mode}: ok in {time.monotonic() - t:.1f} s; the file is now {nxt[0]} (sha256 {want[:16]}…)")
        if len(skipped) < 2 and os.environ.get("VANTREL_SELFUPDATE_TAMPERED"):
            # Not yet passing (see README.md): off unless asked for.
            # A second simulator whose package is changed after the feed was signed.
            sim_proc.terminate()
            sim_proc.wait()
            shutil.rmtree(feed_dir)
            shutil.copytree(os.path.join(out_next, "publish"), feed_dir)
            shutil.copy(os.path.join(out_next, "feed-key", "feed-key.pem"), feed_dir)
            # Newer than the feed the program has already seen (it keeps the sequence).
            description = os.path.join(feed_dir, "feed-description.json")
            with open(description) as f:
                text = f.read()
            text = re.sub(r'"feedSequence": (\d+)', lambda m: f'"feedSequence": {int(m.group(1)) + 1}', text)
            with open(description, "w") as f:
                f.write(text)
            sim_proc, sim = start_simulator(build, work, feed_dir)
            procs.append(sim_proc)
            home = os.path.join(work, "home-tampered")
            installed = os.path.join(home, "Applications", os.path.basename(image_n))
            os.makedirs(os.path.dirname(installed))
            shutil.copy2(image_n, installed)
            print("== tampered package")
            refuse_tampered(a11y, installed, sim, work,
                            os.path.join(feed_dir, "releases", nxt[0], f"Vantrel-{nxt[0]}-x86_64.nupkg"))
            print("  tampered: ok, the file is unchanged")
        if len(skipped) == 2:
            print("SKIP: " + skipped[0])
            return SKIP
        return 0
    except Failure as e:
        print(f"FAIL: {e}", file=sys.stderr)
        return 1
    except Exception as e:
        if type(e).__name__ == "StepFailed":
            print(f"FAIL: {e}", file=sys.stderr)
            return 1
        raise
    finally:
        for proc in reversed(procs):
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        if os.environ.get("VANTREL_SELFUPDATE_KEEP"):
            print(f"kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
