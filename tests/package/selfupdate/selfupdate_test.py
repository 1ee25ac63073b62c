#!/usr/bin/python3
"""The AppImage updates itself, end to end, through the window as a user would do it.

Two images of the same sources are packaged with scripts/package: version N from the build tree
under test and N+1 from a second build tree configured with the next version. One simulator
serves the update folder; the test signs each feed itself (vantrel-feed) and swaps the served
envelope between cases. Every case starts image N from its own copy in its own home folder:

  mount     "About / App updates" -> "Download update" -> "Restart and install": the process
  copy      ends, the file at the same path is byte for byte N+1's image and the program the
            updater starts from it says "Installed: N+1". Mounted, then from a temporary copy.
  tampered  the feed is newer and signs the genuine package, the server's copy has one byte
            changed: the download is refused with the panel's message, the file is unchanged
  replay    then, same program and home, the first feed again (validly signed, but older than
            the one just seen): refused, nothing offered, the file unchanged
  required  signed in and connected, a feed requires N+1: the blocking panel shows, the
            connection is dropped, the settings page behind it is out of the accessibility
            tree (while the optional panel is shown too), and Escape, a click on the barrier
            and "back" (the back key and the settings page's back button) leave it up

The second tree's built-in addresses point at a closed port on 127.0.0.1, because the updater
starts the new version without any command line.

Run inside tests/support/with-keyring:
  selfupdate_test.py --source SOURCE_DIR --build BUILD_DIR --next-build NEXT_BUILD_DIR
NEXT_BUILD_DIR is configured and built when needed (a full build the first time).
VANTREL_SELFUPDATE_SHOTS=DIR writes pictures of the panels (checking, available, downloading,
ready, required) and of the settings entry at 1280x820 and 360x740; VANTREL_SELFUPDATE_CASES
picks cases (comma-separated names above); VANTREL_SELFUPDATE_KEEP=1 keeps the work folder.
Exit status 77 skips: neither mounting nor a temporary copy works here.
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback

SKIP = 77
CLOSED = "127.0.0.1:9"
TARGETS = ["vantrel_app", "vantrel_updater", "vantrel_flags", "vantrel_fonts", "vantrel-nupkg", "vantrel-feed",
           "vantrel-appimage-runtime", "vantrel-launcher", "vantrel-icon"]
CASES = ["mount", "copy", "tampered", "replay", "required"]
WIDE, COMPACT = (1280, 820), (360, 740)
FEED_PATH = "desktop/linux/x64/stable.json"
NOTES = ("Reconnects faster after the computer wakes from sleep.\n"
         "The location picker remembers the last city per country.\n"
         "Fixes the tray icon staying grey on some desktops.")
REFUSED_PACKAGE = "The update package failed verification. Download it again."
REFUSED_FEED = "An older or conflicting update feed was rejected."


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


class Feed:
    """The simulator's update folder. It holds no feed description, so the simulator serves the
    envelope file as it is at each request: the test signs feeds itself and swaps them."""

    def __init__(self, build, folder, key_pem, key_id):
        self.build, self.folder, self.key_pem, self.key_id = build, folder, key_pem, key_id
        self.path = os.path.join(folder, FEED_PATH)
        self.signed = 0

    def sign(self, description):
        self.signed += 1
        base = os.path.join(os.path.dirname(self.folder), f"feed-{self.signed}")
        with open(base + ".description.json", "w") as f:
            json.dump(description, f, indent=2)
        with open(base + ".payload.json", "w") as f:
            f.write(run([os.path.join(self.build, "vantrel-feed"), "payload", base + ".description.json"]))
        return run([os.path.join(self.build, "vantrel-feed"), "sign", "--key", self.key_pem, "--key-id", self.key_id,
                    base + ".payload.json"]).strip()

    def serve(self, envelope):
        """Serves `envelope` from now on; None takes the feed away (the server answers 404)."""
        if envelope is None:
            if os.path.exists(self.path):
                os.unlink(self.path)
            return
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        with open(self.path + ".new", "w") as f:
            f.write(envelope)
        os.replace(self.path + ".new", self.path)


class Relay:
    """A TCP relay in front of the feed host; TLS passes through untouched. It can hold new
    connections back or pace what it passes to the program, so that the short states
    "checking" and "downloading" last long enough for a picture."""

    def __init__(self, target):
        self.target = target
        self.gate = threading.Event()
        self.gate.set()
        self.rate = None  # bytes a second toward the program; None: as fast as it comes
        self.connections = 0
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.address = f"127.0.0.1:{self.sock.getsockname()[1]}"
        threading.Thread(target=self._accept, daemon=True).start()

    def hold(self):
        self.gate.clear()

    def release(self):
        self.gate.set()

    def _accept(self):
        while True:
            try:
                client, _ = self.sock.accept()
            except OSError:
                return
            self.connections += 1
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _serve(self, client):
        self.gate.wait()
        try:
            upstream = socket.create_connection(self.target)
        except OSError:
            client.close()
            return
        threading.Thread(target=self._pump, args=(client, upstream, False), daemon=True).start()
        self._pump(upstream, client, True)

    def _pump(self, source, sink, paced):
        try:
            while True:
                data = source.recv(16384)
                if not data:
                    break
                sink.sendall(data)
                if paced and self.rate:
                    time.sleep(len(data) / self.rate)
        except OSError:
            pass
        for s in (sink, source):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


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


def place(wid, size):
    """The window at the screen's corner in the given size (there is no window manager)."""
    subprocess.run(["xdotool", "windowmove", wid, "0", "0"], check=True)
    subprocess.run(["xdotool", "windowsize", wid, str(size[0]), str(size[1])], check=True)


def click_at(x, y):
    subprocess.run(["xdotool", "mousemove", str(int(x)), str(int(y)), "click", "1"], check=True)


def open_panel(a11y, program, wid):
    """Login screen -> "About / App updates"; the panel's heading shows. A click that reaches the
    window before it has the focus is lost, so focus and click again until the panel opens."""
    def either(s):
        return s.one(a11y.LABEL, "App updates") or s.one(a11y.BUTTON, "About / App updates")
    found = a11y.wait_for(program, "login screen", either, timeout=90)
    if found.name == "App updates":
        return  # a prompt opened it
    button = found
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


def offered(a11y, started):
    """A finder for "Download update". The start-up check may not have run or may have been
    skipped: ask once, as a user would."""
    asked = []

    def find(s):
        found = s.one(a11y.BUTTON, "Download update")
        if not found and not asked and time.monotonic() - started > 10:
            again = s.one(a11y.BUTTON, "Check for updates")
            if again:
                asked.append(True)
                again.click()
        return found
    return find


class Attached(object):
    """A program started by someone else (the updater, or the image's runtime), seen by pid
    through the tree."""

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


class Case:
    """One case's home folder, installed copy of image N and program arguments."""

    def __init__(self, work, name, image_n, sim, feed_host):
        self.name = name
        self.home = os.path.join(work, f"home-{name}")
        self.env = {k: v for k, v in os.environ.items() if not re.match(r"(?i)^(https?|all|no)_proxy$", k)}
        self.env.update(HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                        XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                        XDG_CACHE_HOME=os.path.join(self.home, ".cache"), GSETTINGS_BACKEND="keyfile")
        for var in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
            os.makedirs(self.env[var], exist_ok=True)
        self.image = os.path.join(self.home, "Applications", os.path.basename(image_n))
        os.makedirs(os.path.dirname(self.image))
        shutil.copy2(image_n, self.image)
        self.argv = [self.image, "--service-origin", sim["api"], "--ca-file", sim["ca"], "--ip-info", sim["ipinfo"],
                     "--update-origin", feed_host, "--update-key", sim["feed_key"]]

    def proxy_mode(self):
        """The desktop's proxy mode as the program left it in this home's settings."""
        return subprocess.run(["gsettings", "get", "org.gnome.system.proxy", "mode"], env=self.env,
                              capture_output=True, text=True, check=True).stdout.strip()


def start_case(a11y, case, work, env_extra=None):
    """Starts the case's image; (program, its window's process, window id)."""
    env = dict(case.env, **(env_extra or {}))
    others = set(window_pids())
    program = a11y.Program(case.argv, os.path.join(work, f"app-{case.name}.log"), env)
    # From a temporary copy the window belongs to a child of the started image.
    first = wait_window(others, lambda: program.alive())
    if first is None:
        text = program.log_tail(200)
        program.stop()
        if "cannot mount the image" in text and "extracting the image failed" in text:
            return None, f"FUSE is unavailable and running from a temporary copy failed too:\n{text}", None
        raise Failure(f"no window named Vantrel appeared ({case.name}; exit {program.proc.returncode})\n{text}")
    return program, Attached(first[0]), first[1]


def update_through_window(a11y, case, work, expected_next, relay, shots, size, package_size):
    """The happy path; with `shots`, pictures of the panel's states at `size` on the way."""
    program, ui, wid = start_case(a11y, case, work, {"APPIMAGE_EXTRACT_AND_RUN": "1"} if case.name == "copy" else None)
    if program is None:
        return "skip", ui
    relaunched = None
    try:
        started = time.monotonic()
        open_panel(a11y, ui, wid)
        if shots.folder:
            place(wid, size)
        before = installed_line(a11y, ui, wid)
        a11y.log(f"  before: {before!r}")
        if shots.folder:
            # A check held at the relay shows "Checking for updates…".
            again = panel_wait(a11y, ui, wid, "Check for updates",
                               lambda s: s.one(a11y.BUTTON, "Check for updates"), timeout=60)
            relay.hold()
            try:
                again.click()
                panel_wait(a11y, ui, wid, "the checking state",
                           lambda s: s.one(a11y.LABEL, "Checking for updates…"), timeout=None)
                shots.take("update-checking", size)
            finally:
                relay.release()
        download = panel_wait(a11y, ui, wid, "an offered update", offered(a11y, started), timeout=60)
        if shots.folder:
            panel_wait(a11y, ui, wid, "the release notes", lambda s: s.one(a11y.LABEL, NOTES), timeout=None)
            shots.take("update-available", size)
            relay.rate = package_size / 8  # about eight seconds for the whole download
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
        if shots.folder:
            try:
                panel_wait(a11y, ui, wid, "the download under way",
                           lambda s: downloaded(s) or s.one(a11y.LABEL, "Downloading update…"), timeout=60)
                time.sleep(3)  # some progress on the bar
                shots.take("update-downloading", size, settle=0)
            finally:
                relay.rate = None
        install = panel_wait(a11y, ui, wid, "the downloaded update", downloaded, timeout=120)
        if shots.folder:
            shots.take("update-ready", size)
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
        return case.name, None
    finally:
        program.stop()
        if relaunched:
            stop_pid(relaunched[0])


def stop_pid(pid):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + 20
    while os.path.exists(f"/proc/{pid}") and time.monotonic() < deadline:
        time.sleep(0.1)


def panel_text(snap):
    """The texts of the App updates panel, one line."""
    import a11y
    texts = [n.name for n in snap if n.role in a11y.LABEL]
    if "App updates" in texts:
        texts = texts[texts.index("App updates"):]
    return " | ".join(t.replace("\n", " / ") for t in texts)


def refuse_tampered_then_replay(a11y, case, work, feed, tampered_feed, first_feed, relay):
    """Tampered: the feed's digest is of the genuine package, the server's copy has one byte
    changed; the download is refused and the file stays as it was. Replay: in the same program
    and home, the first feed again (older than the tampered one just accepted) is refused; the
    release still shown from before cannot be downloaded either, because a download fetches the
    feed again first."""
    before = sha256(case.image)
    feed.serve(tampered_feed)
    program, ui, wid = start_case(a11y, case, work)
    check(program, f"no window for the tampered case: {ui}")
    try:
        started = time.monotonic()
        open_panel(a11y, ui, wid)
        download = panel_wait(a11y, ui, wid, "an offered update", offered(a11y, started), timeout=60)
        download.click()
        clicked = [time.monotonic()]

        def settled(s):
            check(not s.one(a11y.BUTTON, "Restart and install"), "a tampered package was accepted for install")
            if s.one(a11y.LABEL, REFUSED_PACKAGE) and s.one(a11y.BUTTON, "Download update"):
                return s
            again = s.one(a11y.BUTTON, "Download update")
            if again and s.one(a11y.LABEL, re.compile(r" is available\.$")) and time.monotonic() - clicked[0] > 5:
                again.click()  # the first click was lost
                clicked[0] = time.monotonic()
            return None
        snap = panel_wait(a11y, ui, wid, "the refused download", settled, timeout=120)
        a11y.log("  tampered: refused; the panel says " + panel_text(snap))
        check(program.alive(), "the program ended after a tampered download")
        check(sha256(case.image) == before, "the image changed after a tampered download")
        updates = os.path.join(case.env["XDG_DATA_HOME"], "vantrel", "updates-v1")
        left = [n for n in (os.listdir(updates) if os.path.isdir(updates) else []) if n != "transaction.lock"]
        check(not left, f"the refused package was left in the update folder: {left}")
        print("  tampered: ok, refused with the panel's message; the file is unchanged", flush=True)

        feed.serve(first_feed)
        again = panel_wait(a11y, ui, wid, "Check for updates", lambda s: s.one(a11y.BUTTON, "Check for updates"),
                           timeout=60)
        again.click()

        def refused(s):
            if s.one(a11y.LABEL, REFUSED_FEED):
                return s
            button = s.one(a11y.BUTTON, "Check for updates")
            if button and not s.one(a11y.LABEL, "Checking for updates…") and s.one(a11y.LABEL, REFUSED_PACKAGE):
                button.click()  # the click was lost
            return None
        snap = panel_wait(a11y, ui, wid, "the replayed feed refused", refused, timeout=60)
        a11y.log("  replay: the panel says " + panel_text(snap))
        download = snap.one(a11y.BUTTON, "Download update")
        if download:
            # The release seen before the replay is still on show; its download asks the
            # server for the feed again and is refused the same way.
            asked = relay.connections
            download.click()

            def refused_again(s):
                check(not s.one(a11y.BUTTON, "Restart and install"), "a download went through on a replayed feed")
                busy = s.one(a11y.LABEL, re.compile(r"^(Downloading update|Verifying update|Checking for updates)…$"))
                return relay.connections > asked and not busy and s.one(a11y.LABEL, REFUSED_FEED) and s
            snap = panel_wait(a11y, ui, wid, "the download refused on the replayed feed", refused_again, timeout=60)
            a11y.log("  replay: after \"Download update\" the panel says " + panel_text(snap))
        check(not snap.one(a11y.BUTTON, "Restart and install"), "an install is offered after a replayed feed")
        updates = os.path.join(case.env["XDG_DATA_HOME"], "vantrel", "updates-v1")
        left = [n for n in (os.listdir(updates) if os.path.isdir(updates) else []) if n != "transaction.lock"]
        check(not left, f"files left in the update folder after a replayed feed: {left}")
        check(sha256(case.image) == before, "the image changed after a replayed feed")
        print("  replay: ok, the older feed is refused and nothing can be downloaded; the file is unchanged",
              flush=True)
    finally:
        program.stop()
        if ui.alive():
            stop_pid(ui.pid)


def required_case(a11y, case, work, feed, required_feed, sim, shots):
    """Signed in and connected in the compact window's settings page, a check finds a feed that
    requires the next version."""
    before = sha256(case.image)
    feed.serve(None)  # nothing to find at start: the requirement comes while connected
    program, ui, wid = start_case(a11y, case, work)
    check(program, f"no window for the required case: {ui}")
    try:
        place(wid, WIDE)
        size = WIDE
        field = a11y.wait_for(ui, "the login screen", lambda s: s.one(a11y.FIELD, "Enter your API key"), timeout=90)
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=False)
        field.click()
        a11y.add_secret(sim["demo_key"])
        a11y.type_text(sim["demo_key"])
        a11y.wait_for(ui, "Continue", lambda s: s.one(a11y.BUTTON, "Continue")).click()

        def plan_or_home(s):
            power = s.one(a11y.BUTTON, "Connect")
            if power:
                return power
            if s.one(a11y.LABEL, "Choose a plan"):
                # A plan card: a button and the labels after it, up to the next button or heading
                # (a top-bar button before the heading is no card, even while the cards' own
                # buttons are not in the tree yet).
                card, texts = None, []
                for n in s:
                    if n.role in a11y.BUTTON or n.role == "heading":
                        if card and "Residential" in texts and "Full Geo" in texts:
                            break
                        card, texts = (n if n.role in a11y.BUTTON else None), []
                    elif n.role in a11y.LABEL:
                        texts.append(n.name)
                if card and "Residential" in texts and "Full Geo" in texts and time.monotonic() - chose[0] > 5:
                    try:
                        card.click()
                        chose[0] = time.monotonic()
                    except Exception:
                        pass  # gone since the look (the screen changing): look again
            return None
        chose = [0.0]
        a11y.wait_for(ui, "home after choosing a plan", plan_or_home, timeout=60)
        check(case.proxy_mode() != "'manual'", "the desktop proxy is manual before connecting")
        a11y.wait_for(ui, "Connect", lambda s: s.one(a11y.BUTTON, "Connect")).click()
        a11y.wait_for(ui, "connected", lambda s: s.one(a11y.LABEL, "Connected"), timeout=60)
        check(case.proxy_mode() == "'manual'", f"the desktop proxy is {case.proxy_mode()} while connected")

        entry = "Install eligible updates automatically"
        if shots.folder:
            a11y.wait_for(ui, "the Settings tab", lambda s: s.one(a11y.TAB, "Settings")).click()
            prog = type("Shown", (), {"snapshot": ui.snapshot, "size": size})()
            a11y.reveal(prog, "the App updates entry", lambda s: s.one(None, entry))
            shots.take("settings-app-updates", size)
            a11y.wait_for(ui, "the Connect tab", lambda s: s.one(a11y.TAB, "Connect")).click()
        size = COMPACT
        place(wid, size)
        a11y.wait_for(ui, "the compact home", lambda s: not s.one(a11y.TAB, "Settings")
                      and s.one(a11y.BUTTON, "Settings")).click()
        a11y.wait_for(ui, "the settings page", lambda s: s.one(a11y.BUTTON, "Back") and s.one("heading", "Settings"))
        back = a11y.wait_for(ui, "the settings page's back button", lambda s: s.one(a11y.BUTTON, "Back"))
        back_at = back.extents()
        prog = type("Shown", (), {"snapshot": ui.snapshot, "size": size})()
        a11y.reveal(prog, "the App updates entry", lambda s: s.one(None, entry))
        if shots.folder:
            shots.take("settings-app-updates", size)

        feed.serve(required_feed)
        def press(find, done, what):
            """Clicks until `done` shows: a click that comes while the focus moves is lost."""
            for attempt in range(5):
                subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=False)
                find().click()
                try:
                    return a11y.wait_for(ui, what, done, timeout=5 if attempt < 4 else None)
                except a11y.StepFailed:
                    if attempt == 4:
                        raise
        in_panel = lambda s: s.one(a11y.BUTTON, "Close app updates")  # noqa: E731

        def behind(s, panel_checks):
            """What a screen reader still lists of the page behind the dialog: its "Back", the
            entry's switch, and buttons named "Check for updates" beyond the panel's own."""
            checks = s.find(a11y.BUTTON, "Check for updates")
            return (s.find(a11y.BUTTON, "Back") + s.find(None, entry)
                    + checks[:max(0, len(checks) - panel_checks)])

        def panel_check(s):
            # With the page behind out of the tree, the one "Check for updates" is the panel's.
            return in_panel(s) and not behind(s, 1) and s.one(a11y.BUTTON, "Check for updates")
        press(lambda: a11y.reveal(prog, "Check for updates in the entry",
                                  lambda s: s.one(a11y.BUTTON, "Check for updates")),
              in_panel, "the App updates panel")
        press(lambda: a11y.wait_for(ui, "the panel's Check for updates, the page behind out of reach",
                                    panel_check, timeout=15),
              lambda s: not in_panel(s) or s.one(a11y.LABEL, re.compile(r"^Checking for updates…$")),
              "the check under way")

        def blocking(s):
            return (s.one(a11y.LABEL, "Update required") and s.one(a11y.BUTTON, "Update now")
                    and not s.one(a11y.BUTTON, "Later") and s)
        a11y.wait_for(ui, "the required-update panel", blocking, timeout=60)
        # The page behind is out of the accessibility tree: no "Back", no entry.
        a11y.wait_for(ui, "the required panel with the page behind out of reach",
                      lambda s: blocking(s) and not behind(s, 0), timeout=15)
        deadline = time.monotonic() + 30
        while case.proxy_mode() == "'manual'" and time.monotonic() < deadline:
            time.sleep(0.2)
        check(case.proxy_mode() != "'manual'", "the connection was not dropped when the update became required")
        print("  required: the blocking panel shows and the connection was dropped", flush=True)
        if shots.folder:
            shots.take("update-required", size)

        # Escape, the back key, the barrier (the window's corner) and where the page's back
        # button was: none of them takes the panel down or the page away.
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=False)
        a11y.key("Escape")
        a11y.key("XF86Back")
        click_at(3, 3)
        click_at(back_at[0] + back_at[2] / 2, back_at[1] + back_at[3] / 2)
        time.sleep(1.5)  # long enough for a dismissal to begin; its absence is the point
        snap = a11y.wait_for(ui, "the required panel still up", blocking)
        check(not snap.one(a11y.BUTTON, "Close app updates"), "the required panel offers a close button")
        check(not behind(snap, 0), "the page behind the required panel is reachable: "
              + ", ".join(f"{n.role} {n.name!r}" for n in behind(snap, 0)))
        if shots.folder:
            size = WIDE
            place(wid, size)
            shots.take("update-required", size, settle=1.5)
            place(wid, COMPACT)
        check(sha256(case.image) == before, "the image changed in the required case")
        print("  required: Escape, the back key, the barrier and the back button leave it up", flush=True)
    finally:
        program.stop()
        if ui.alive():
            stop_pid(ui.pid)


def start_accessibility():
    os.environ["GSETTINGS_BACKEND"] = "keyfile"
    run(["gsettings", "set", "org.gnome.desktop.interface", "toolkit-accessibility", "true"])
    return subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def release_description(publish, feed_dir, sequence, **extra):
    """N+1's feed description as scripts/package wrote it, with richer notes, the package's
    digest taken from the genuine file, and the given sequence and members."""
    with open(os.path.join(publish, "feed-description.json")) as f:
        description = json.load(f)
    description["feedSequence"] = sequence
    release = description["releases"][0]
    release["notes"] = NOTES
    artifact = release["artifact"]
    artifact["file"] = os.path.join(feed_dir, artifact["relativePath"])
    description.update(extra)
    return description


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
    chosen = [c for c in os.environ.get("VANTREL_SELFUPDATE_CASES", ",".join(CASES)).split(",") if c]
    unknown = set(chosen) - set(CASES)
    if unknown:
        print(f"unknown cases {sorted(unknown)}; the cases are {', '.join(CASES)}", file=sys.stderr)
        return 2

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

        # The served folder: N+1's packages and the public key; the feeds are signed here.
        publish = os.path.join(out_next, "publish")
        feed_dir = os.path.join(work, "feed", "served")
        shutil.copytree(os.path.join(publish, "releases"), os.path.join(feed_dir, "releases"))
        shutil.copy(os.path.join(out_next, "feed-key", "feed-key.pub"), feed_dir)
        with open(os.path.join(publish, FEED_PATH)) as f:
            key_id = json.load(f)["keyId"]
        feed = Feed(build, feed_dir, os.path.join(out_next, "feed-key", "feed-key.pem"), key_id)
        sequence = int(time.time())
        first_feed = feed.sign(release_description(publish, feed_dir, sequence))
        feed.serve(first_feed)

        procs.append(start_xvfb())
        procs.append(start_accessibility())
        sim_proc, sim = start_simulator(build, work, feed_dir)
        procs.append(sim_proc)
        check("feed_host" in sim and "feed_key" in sim, f"the simulator serves no feed: {sim}")
        host, port = sim["feed_host"].rsplit(":", 1)
        relay = Relay((host, int(port)))

        sys.path.insert(0, os.path.join(source, "tests", "journey"))
        import a11y
        shots = a11y.Shots(os.environ.get("VANTREL_SELFUPDATE_SHOTS"))
        package_path = release_description(publish, feed_dir, 1)["releases"][0]["artifact"]["file"]

        skipped = []
        modes = [m for m in ("mount", "copy") if m in chosen]
        for mode in modes:
            case = Case(work, mode, image_n, sim, relay.address)
            check(sha256(case.image) != want, "the two images are identical")
            print(f"== {mode}", flush=True)
            t = time.monotonic()
            used, why = update_through_window(a11y, case, work, nxt, relay, shots,
                                              WIDE if mode == "mount" else COMPACT, os.path.getsize(package_path))
            if used == "skip":
                skipped.append(why)
                print(f"  unavailable: {why.splitlines()[0]}")
                continue
            check(sha256(case.image) == want, f"{case.image} is not the packaged {nxt[0]} image after the update")
            print(f"  {mode}: ok in {time.monotonic() - t:.1f} s; the file is now {nxt[0]} (sha256 {want[:16]}…)",
                  flush=True)
        if modes and len(skipped) == len(modes):
            print("SKIP: " + skipped[0])
            return SKIP
        if skipped:
            os.environ["APPIMAGE_EXTRACT_AND_RUN"] = "1"  # no FUSE here: the other cases run from a copy

        if "tampered" in chosen or "replay" in chosen:
            # The package's one changed byte sits in a copy at another path of the same folder,
            # so that the genuine package stays for the other cases.
            tampered = os.path.join(feed_dir, "tampered", os.path.basename(package_path))
            os.makedirs(os.path.dirname(tampered))
            shutil.copy(package_path, tampered)
            with open(tampered, "r+b") as f:
                f.seek(os.path.getsize(tampered) // 2)
                byte = f.read(1)
                f.seek(-1, os.SEEK_CUR)
                f.write(bytes([byte[0] ^ 0xFF]))
            description = release_description(publish, feed_dir, sequence + 1)
            description["releases"][0]["artifact"]["relativePath"] = os.path.relpath(tampered, feed_dir)
            print("== tampered package, then the older feed replayed", flush=True)
            refuse_tampered_then_replay(a11y, Case(work, "tampered", image_n, sim, relay.address), work, feed,
                                        feed.sign(description), first_feed, relay)

        if "required" in chosen:
            required = feed.sign(release_description(publish, feed_dir, sequence + 2,
                                                     minimumRequiredVersion=nxt[0]))
            print("== required update", flush=True)
            required_case(a11y, Case(work, "required", image_n, sim, relay.address), work, feed, required, sim,
                          shots)
        if shots.folder:
            print(f"pictures: {len(shots.taken)} in {shots.folder}")
        return 0
    except Failure as e:
        print(f"FAIL: {e}", file=sys.stderr)
        return 1
    except Exception as e:
        if type(e).__name__ == "StepFailed":
            print(f"FAIL: {e}", file=sys.stderr)
        else:
            # Printed here: an exception left to the interpreter shows nothing under the
            # accessibility libraries.
            traceback.print_exc()
        return 1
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
