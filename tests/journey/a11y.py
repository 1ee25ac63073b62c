"""Driving and reading the real program through the accessibility tree, as a screen reader or a
user would: controls are found by role and name, clicked with real pointer events and typed
into with real key events. Shared by the journey test and the start-up benchmark.

Runs under Debian's /usr/bin/python3 (dogtail and pyatspi come from Debian packages) inside a
session bus with the accessibility bus started and the keyfile settings backend, where
org.gnome.desktop.interface toolkit-accessibility is on (dogtail refuses to load otherwise).
"""
import base64
import json
import os
import re
import signal
import socket
import ssl
import subprocess
import threading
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

    def description(self):
        try:
            return self.acc.description or ""
        except Exception:
            return ""

    def live_name(self):
        """The node's name now (one call, no new snapshot); None once the node is gone."""
        try:
            return self.acc.name or ""
        except Exception:
            return None

    def click(self):
        # Pages slide in and lists glide after a wheel turn: the pointer goes where the control
        # rests, not where it was passing when it was found.
        place = self.extents()
        deadline = time.monotonic() + STEP_TIMEOUT
        while time.monotonic() < deadline:
            time.sleep(0.05)
            now = self.extents()
            if now == place:
                break
            place = now
        x, y, w, h = place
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


def snapshot(app_acc, hidden=False):
    """Every shown node under the application, depth first. Hidden subtrees are left out, unless
    `hidden` (then rows scrolled out of a list's view are there too, without the showing state)."""
    out = Snapshot()

    def walk(acc, depth):
        try:
            states = acc.getState().getStates()
            role = acc.getRoleName()
            name = acc.name or ""
            n = acc.childCount
        except Exception:
            return  # gone while walking
        if depth > 0 and not hidden and pyatspi.STATE_SHOWING not in states \
                and pyatspi.STATE_VISIBLE not in states:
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

    def snapshot(self, hidden=False):
        return snapshot(self.accessible(), hidden)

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
        # A round trip, not a flush: closing the connection right after a flush loses the
        # request now and then (seen on a loaded machine), and the window never hears of it.
        d.sync()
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


def wait_for(program, what, check, timeout=None, hidden=False):
    """Polls snapshots until `check(snapshot)` gives a true value, which it returns. On timeout
    the failure names the step and shows the tree as it was. `hidden` looks at rows scrolled
    out of view too."""
    deadline = time.monotonic() + (timeout or STEP_TIMEOUT)
    snap = Snapshot()
    while True:
        if not program.alive():
            raise StepFailed(f"{what}: the program ended with {program.proc.returncode}\n"
                             + program.log_tail())
        snap = program.snapshot(hidden)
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


def wheel(x, y, clicks, up):
    """Turns the mouse wheel over a point, like a user scrolling a list."""
    subprocess.run(["xdotool", "mousemove", str(int(x)), str(int(y)), "click", "--repeat",
                    str(clicks), "--delay", "20", "4" if up else "5"], check=True)


def showing(node):
    return pyatspi.STATE_SHOWING in node.states


def viewport(snap, node, window):
    """The part of the screen where a node of a scrolled list can be seen: the vertical span
    of the nearest scroll bar to its right, else the window."""
    x, y, w, h = node.extents()
    bars = []
    for b in snap.find("scroll bar"):
        if not showing(b):
            continue
        try:
            bx, by, bw, bh = b.extents()
        except Exception:
            continue  # gone since the snapshot
        if bx >= x + w - 2 and bh > 0:
            bars.append((bx, by, bh))
    if bars:
        _, top, height = min(bars)
        return top, top + height
    return 0, window[1]


def reveal(program, what, find, timeout=None):
    """Scrolls the list that holds a node (found among hidden ones too by `find(snapshot)`)
    until all of it is in view, and returns it as shown."""
    deadline = time.monotonic() + (timeout or STEP_TIMEOUT)
    seen = None
    while True:
        snap = program.snapshot(hidden=True)
        node = find(snap)
        try:
            if node is not None:
                x, y, w, h = node.extents()
                top, bottom = viewport(snap, node, program.size)
        except Exception:
            node = None  # gone since the snapshot: look again
        if node is not None:
            if showing(node) and w > 0 and h > 0 and y >= top and y + h <= bottom:
                # A wheel turn flicks the list, which glides on for a while; a click is only
                # sure to land once the node has stopped where it was seen.
                if seen == (x, y, w, h) or time.monotonic() > deadline:
                    return node
                seen = (x, y, w, h)
                time.sleep(POLL)
                continue
            seen = None
            if time.monotonic() > deadline:
                break
            up = y < top
            distance = (top - y) if up else (y + h - bottom)
            pointer_x = min(max(x + w / 2, 1), program.size[0] - 2)
            wheel(pointer_x, (top + bottom) / 2, max(1, min(8, distance // 50 + 1)), up)
        elif time.monotonic() > deadline:
            break
        time.sleep(POLL)
    raise StepFailed(f"{what}: never scrolled into view within {timeout or STEP_TIMEOUT:.0f} s. "
                     "The tree:\n" + snap.dump())


# ---- the simulated service -----------------------------------------------------------------


class Sim:
    """The simulated service's addresses (from the environment the wrapper exports) and its
    test-only control endpoints."""

    def __init__(self, env=os.environ):
        self.api = env["VANTREL_SIM_API"]
        self.ca = env["VANTREL_SIM_CA"]
        self.key = env["VANTREL_SIM_DEMO_KEY"]
        self.ipinfo = env["VANTREL_SIM_IPINFO"]
        self.gateway = env.get("VANTREL_SIM_GATEWAY", "")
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

    def ip_for_login(self, user, password):
        """What the simulator's IP information says for a request sent straight to its gateway
        with this login: its answer for exactly that target. The login goes to curl through
        stdin, so the password shows in no process list."""
        r = subprocess.run(["curl", "-sS", "--max-time", "20", "--proxy", f"http://{self.gateway}",
                            "--cacert", self.ca, "-K", "-", self.ipinfo + "/json"],
                           input=f'proxy-user = "{user}:{password}"\n', capture_output=True, text=True)
        if r.returncode != 0:
            raise StepFailed(f"curl through the gateway as {user} failed: {scrub(r.stderr.strip())}")
        return json.loads(r.stdout)


class GatewayTap:
    """A relay on 127.0.0.1 in front of the simulator's gateway that notes the login of each
    connection's first request, so a test knows exactly which user name the gateway was given.
    Bytes pass through unchanged; passwords are kept from every output."""

    def __init__(self, gateway):
        host, port = gateway.rsplit(":", 1)
        self._gateway = (host, int(port))
        self._server = socket.create_server(("127.0.0.1", 0))
        self.port = self._server.getsockname()[1]
        self._lock = threading.Lock()
        self._logins = []  # (user, password), in order of arrival
        threading.Thread(target=self._accept, daemon=True).start()

    def mark(self):
        with self._lock:
            return len(self._logins)

    def logins_since(self, mark):
        with self._lock:
            return list(self._logins[mark:])

    def close(self):
        self._server.close()

    def _accept(self):
        while True:
            try:
                client, _ = self._server.accept()
            except OSError:
                return
            threading.Thread(target=self._relay, args=(client,), daemon=True).start()

    def _relay(self, client):
        upstream = None
        try:
            head = b""
            while b"\r\n\r\n" not in head and len(head) < 65536:
                chunk = client.recv(4096)
                if not chunk:
                    return
                head += chunk
            self._note(head)
            upstream = socket.create_connection(self._gateway, timeout=30)
            upstream.settimeout(None)
            upstream.sendall(head)
            back = threading.Thread(target=_pump, args=(upstream, client), daemon=True)
            back.start()
            _pump(client, upstream)
            back.join()
        except OSError:
            pass
        finally:
            for s in (client, upstream):
                if s is not None:
                    s.close()

    def _note(self, head):
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() != b"proxy-authorization":
                continue
            scheme, _, token = value.strip().partition(b" ")
            if scheme.lower() != b"basic":
                continue
            user, _, password = base64.b64decode(token).decode("utf-8", "replace").partition(":")
            add_secret(password)
            with self._lock:
                self._logins.append((user, password))


def _pump(source, sink):
    """Copies one direction until its end, then passes the end on."""
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    try:
        sink.shutdown(socket.SHUT_WR)
    except OSError:
        pass


# ---- the desktop keyring -------------------------------------------------------------------


def keyring_holds(**attributes):
    """Whether the session's Secret Service holds an item with these attributes. The secret
    itself is read by secret-tool and dropped here unseen."""
    args = [x for kv in attributes.items() for x in kv]
    r = subprocess.run(["secret-tool", "lookup", *args], capture_output=True)
    return r.returncode == 0 and len(r.stdout) > 0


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


def park_pointer(window):
    """Moves the pointer off the window (below it on the screen), so that no hover highlight or
    tooltip shows in a picture. Keyboard focus follows the pointer without a window manager:
    click a field again before typing into it."""
    r = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True)
    try:
        width, height = (int(v) for v in r.stdout.split())
    except ValueError:
        return
    if height - 1 >= window[1]:
        subprocess.run(["xdotool", "mousemove", "0", str(height - 1)], check=True)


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
        park_pointer(size)
        time.sleep(settle)  # let entrance animations finish; the picture is not an assertion
        w, h = size
        path = os.path.join(self.folder, f"{w}x{h}-{name}.png")
        subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+0+0", "+repage", path],
                       check=True, capture_output=True)
        self.taken.append(path)
        return path
