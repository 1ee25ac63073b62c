"""Driving and reading the real program through the accessibility tree, as a screen reader or a
user would: controls are found by role and name, clicked with real pointer events and typed
into with real key events. Shared by the journey test and the start-up benchmark.

Runs under Debian's /usr/bin/python3 (dogtail and pyatspi come from Debian packages) inside a
session bus with the accessibility bus started and the keyfile settings backend, where
org.gnome.desktop.interface toolkit-accessibility is on (dogtail refuses to load otherwise).
"""
import json
import os
import re
import signal
import ssl
import subprocess
import time
import urllib.request

import pyatspi
from dogtail import config as _dogtail_config

_dogtail_config.config.logDebugToFile = False
_dogtail_config.config.logDebugToStdOut = False
_dogtail_config.config.defaultDelay = 0.05
_dogtail_config.config.actionDelay = 0.05
from dogtail import tree as _dogtail_tree  # noqa: E402  gives every accessible its click()

# A step waits this long for its condition unless told otherwise; generous, so that a loaded
# machine passes too. VANTREL_JOURNEY_TIMEOUT scales it.
STEP_TIMEOUT = float(os.environ.get("VANTREL_JOURNEY_TIMEOUT", "20"))
POLL = 0.15

# Never printed: replaced wherever a text could reach the output.
_secrets = []


def add_secret(text):
    if text and text not in _secrets:
        _secrets.append(text)


def scrub(text):
    for s in _secrets:
        text = text.replace(s, "<secret>")
    return text


def log(*parts):
    print(scrub(" ".join(str(p) for p in parts)), flush=True)


class StepFailed(Exception):
    pass


# ---- the tree ------------------------------------------------------------------------------


class Seen:
    """One accessible as seen in a snapshot."""

    __slots__ = ("acc", "role", "name", "states", "depth")

    def __init__(self, acc, role, name, states, depth):
        self.acc, self.role, self.name, self.states, self.depth = acc, role, name, states, depth

    def text(self):
        """The text of an editable or text-bearing node ("" when it has no text interface)."""
        try:
            t = self.acc.queryText()
            return t.getText(0, t.characterCount)
        except Exception:
            return ""

    def extents(self):
        c = self.acc.queryComponent()
        e = c.getExtents(pyatspi.DESKTOP_COORDS)
        return e.x, e.y, e.width, e.height

    def live_name(self):
        """The node's name now (one call, no new snapshot); None once the node is gone."""
        try:
            return self.acc.name or ""
        except Exception:
            return None

    def click(self):
        x, y, w, h = self.extents()
        if w <= 0 or h <= 0:
            raise StepFailed(f"cannot click {self}: it has no area on screen")
        self.acc.click()

    def __repr__(self):
        return scrub(f"[{self.role}] {self.name!r}")


class Snapshot(list):
    def find(self, role=None, name=None, pred=None):
        """Nodes with the role (a string or a tuple of them) and the name (exact text, compiled
        regular expression or callable)."""
        roles = (role,) if isinstance(role, str) else role
        out = []
        for s in self:
            if roles and s.role not in roles:
                continue
            if name is not None:
                if isinstance(name, str):
                    if s.name != name:
                        continue
                elif isinstance(name, re.Pattern):
                    if not name.search(s.name):
                        continue
                elif not name(s.name):
                    continue
            if pred and not pred(s):
                continue
            out.append(s)
        return out

    def one(self, role=None, name=None, pred=None):
        found = self.find(role, name, pred)
        return found[0] if found else None

    def has(self, role=None, name=None, pred=None):
        return bool(self.find(role, name, pred))

    def dump(self):
        return scrub("\n".join("  " * s.depth + repr(s) for s in self))


def snapshot(app_acc):
    """Every shown node under the application, depth first. Hidden subtrees are left out."""
    out = Snapshot()

    def walk(acc, depth):
        try:
            states = acc.getState().getStates()
            role = acc.getRoleName()
            name = acc.name or ""
            n = acc.childCount
        except Exception:
            return  # gone while walking
        if depth > 0 and pyatspi.STATE_SHOWING not in states and pyatspi.STATE_VISIBLE not in states:
            return
        out.append(Seen(acc, role, name, states, depth))
        for i in range(n):
            try:
                child = acc.getChildAtIndex(i)
            except Exception:
                continue
            if child is not None:
                walk(child, depth + 1)

    walk(app_acc, 0)
    return out


BUTTON = ("push button", "toggle button")
LABEL = ("label", "static", "heading", "text")
FIELD = ("text", "password text", "entry")
TAB = ("page tab",)


# ---- the program ---------------------------------------------------------------------------


def application(pid):
    """The application node of the process in the accessibility tree, or None (yet)."""
    try:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            if a is not None and a.get_process_id() == pid:
                return a
    except Exception:
        pass
    return None


class Program:
    """The program under test, started with accessibility on, found in the tree by its pid."""

    def __init__(self, argv, log_path, env=None):
        self.argv = argv
        self.log_path = log_path
        e = dict(os.environ if env is None else env)
        e["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        self._log = open(log_path, "ab")
        self.started = time.monotonic()
        self.proc = subprocess.Popen(argv, env=e, stdout=self._log, stderr=subprocess.STDOUT)
        self._acc = None
        self._window = None
        self.size = None
        self.rusage = None

    @property
    def pid(self):
        return self.proc.pid

    def alive(self):
        return self.proc.poll() is None

    def accessible(self, timeout=None):
        """The program's application node in the accessibility tree."""
        if self._acc is not None:
            return self._acc
        deadline = time.monotonic() + (timeout or STEP_TIMEOUT * 2)
        while time.monotonic() < deadline:
            if not self.alive():
                raise StepFailed(f"the program ended with {self.proc.returncode} before it showed\n"
                                 + self.log_tail())
            self._acc = application(self.pid)
            if self._acc is not None:
                return self._acc
            time.sleep(POLL)
        raise StepFailed("the program never appeared in the accessibility tree\n" + self.log_tail())

    def snapshot(self):
        return snapshot(self.accessible())

    def window(self, timeout=None):
        """The X id of the top-level window named "Vantrel" (a 1×1 helper window shares the
        name and is listed after it)."""
        deadline = time.monotonic() + (timeout or STEP_TIMEOUT)
        while time.monotonic() < deadline:
            r = subprocess.run(["xdotool", "search", "--all", "--pid", str(self.pid), "--name", "^Vantrel$"],
                               capture_output=True, text=True)
            ids = r.stdout.split()
            if ids:
                self._window = ids[0]
                return ids[0]
            if not self.alive():
                raise StepFailed("the program ended before its window appeared\n" + self.log_tail())
            time.sleep(POLL)
        raise StepFailed("no window named Vantrel appeared")

    def resize(self, width, height):
        wid = self._window or self.window()
        subprocess.run(["xdotool", "windowmove", wid, "0", "0"], check=True)
        subprocess.run(["xdotool", "windowsize", wid, str(width), str(height)], check=True)
        self.size = (width, height)

    def close_window(self):
        """Asks the window to close the way a window manager does (WM_DELETE_WINDOW). Returns
        how it asked."""
        wid = int(self._window or self.window(), 0)
        try:
            from Xlib import X, display, protocol
        except ImportError:
            os.kill(self.pid, signal.SIGTERM)
            return "SIGTERM (python3-xlib missing)"
        d = display.Display()
        w = d.create_resource_object("window", wid)
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=w, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        w.send_event(event, event_mask=X.NoEventMask)
        d.flush()
        d.close()
        return "WM_DELETE_WINDOW client message"

    def wait_exit(self, timeout=None):
        deadline = time.monotonic() + (timeout or STEP_TIMEOUT)
        while time.monotonic() < deadline:
            if self.reap():
                return self.proc.returncode
            time.sleep(POLL)
        raise StepFailed("the program did not end\n" + self.log_tail())

    def reap(self):
        """Collects the ended child with its resource usage; False while it runs."""
        if self.proc.returncode is not None:
            return True
        try:
            pid, status, usage = os.wait4(self.pid, os.WNOHANG)
        except ChildProcessError:
            self.proc.poll()
            return True
        if pid == 0:
            return False
        self.rusage = usage
        self.proc.returncode = os.waitstatus_to_exitcode(status)
        return True

    def stop(self):
        if self.alive():
            self.proc.terminate()
            try:
                deadline = time.monotonic() + 10
                while time.monotonic() < deadline and not self.reap():
                    time.sleep(0.05)
            finally:
                if not self.reap():
                    self.proc.kill()
                    self.proc.wait()
        self._log.close()

    def log_tail(self, lines=40):
        try:
            with open(self.log_path, "rb") as f:
                text = f.read().decode("utf-8", "replace")
        except OSError:
            return ""
        return scrub("program output (last lines):\n" + "\n".join(text.splitlines()[-lines:]))


def wait_for(program, what, check, timeout=None):
    """Polls snapshots until `check(snapshot)` gives a true value, which it returns. On timeout
    the failure names the step and shows the tree as it was."""
    deadline = time.monotonic() + (timeout or STEP_TIMEOUT)
    snap = Snapshot()
    while True:
        if not program.alive():
            raise StepFailed(f"{what}: the program ended with {program.proc.returncode}\n"
                             + program.log_tail())
        snap = program.snapshot()
        result = check(snap)
        if result:
            return result
        if time.monotonic() > deadline:
            raise StepFailed(f"{what}: not seen within {timeout or STEP_TIMEOUT:.0f} s. The tree:\n"
                             + snap.dump() + "\n" + program.log_tail(15))
        time.sleep(POLL)


def type_text(text):
    """Types like a keyboard into whatever has the focus. The text goes through stdin, so that
    it shows in no process list."""
    subprocess.run(["xdotool", "type", "--delay", "20", "--file", "-"], input=text.encode(),
                   check=True)


def key(*keys):
    subprocess.run(["xdotool", "key", "--delay", "30", *keys], check=True)


# ---- the simulated service -----------------------------------------------------------------


class Sim:
    """The simulated service's addresses (from the environment the wrapper exports) and its
    test-only control endpoints."""

    def __init__(self, env=os.environ):
        self.api = env["VANTREL_SIM_API"]
        self.ca = env["VANTREL_SIM_CA"]
        self.key = env["VANTREL_SIM_DEMO_KEY"]
        self.ipinfo = env["VANTREL_SIM_IPINFO"]
        add_secret(self.key)
        ctx = ssl.create_default_context(cafile=self.ca)
        self._open = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                                 urllib.request.HTTPSHandler(context=ctx)).open

    def request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.api + path, data=data, method=method,
                                     headers={"content-type": "application/json"})
        with self._open(req, timeout=30) as r:
            return json.loads(r.read() or b"null")

    def fault(self, **fault):
        return self.request("POST", "/_sim/fault", fault)

    def put_fixture(self, fixture):
        return self.request("PUT", "/_sim/fixture", fixture)

    def ip_through(self, proxy_port):
        """What the simulator's IP information says for a request through the given local
        proxy, asked with curl (a real client, like any program using the desktop's proxy)."""
        r = subprocess.run(["curl", "-sS", "--max-time", "20", "--proxy", f"http://127.0.0.1:{proxy_port}",
                            "--cacert", self.ca, self.ipinfo + "/json"],
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise StepFailed(f"curl through 127.0.0.1:{proxy_port} failed: {r.stderr.strip()}")
        return json.loads(r.stdout)


# ---- the desktop's proxy settings ----------------------------------------------------------

PROXY_SCHEMAS = ("org.gnome.system.proxy", "org.gnome.system.proxy.http",
                 "org.gnome.system.proxy.https", "org.gnome.system.proxy.ftp",
                 "org.gnome.system.proxy.socks")


def gsettings(*args):
    r = subprocess.run(["gsettings", *args], capture_output=True, text=True, check=True)
    return r.stdout.strip()


def proxy_settings():
    """Every key of the desktop's proxy schemas, as the gsettings tool reads them."""
    out = {}
    for schema in PROXY_SCHEMAS:
        for line in gsettings("list-keys", schema).split():
            out[f"{schema} {line}"] = gsettings("get", schema, line)
    return out


def unquote(gvariant_text):
    t = gvariant_text.strip()
    if len(t) >= 2 and t[0] == t[-1] and t[0] in "'\"":
        return t[1:-1].replace("\\'", "'").replace("\\\\", "\\")
    return t


# ---- screenshots ---------------------------------------------------------------------------


class Shots:
    """PNGs of the window's area of the screen (the window sits at 0,0), into one folder, named
    by the window's size and the state shown."""

    def __init__(self, folder):
        self.folder = folder
        self.taken = []
        if folder:
            os.makedirs(folder, exist_ok=True)

    def take(self, name, size, settle=0.7):
        if not self.folder:
            return None
        time.sleep(settle)  # let entrance animations finish; the picture is not an assertion
        w, h = size
        path = os.path.join(self.folder, f"{w}x{h}-{name}.png")
        subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+0+0", "+repage", path],
                       check=True, capture_output=True)
        self.taken.append(path)
        return path
