#!/usr/bin/python3
"""A user's journey through the real program against the simulated service, driven and read
only through the accessibility tree (see a11y.py). Started by run_journey.sh, which provides
the virtual screen, the session bus with an unlocked keyring, the accessibility bus, a private
home and the simulator's addresses in VANTREL_SIM_*.

Passes:
  full     the whole journey, stage by stage (--stages picks them, in this order):
           login     splash, then the login screen; a 31-character key gets the form message
           signin    the demo key: "Verifying key", "Verified", then the plan chooser
           plan      the full-geo residential plan, then home
           connect   with the desktop on automatic proxy: Connect, the exit address, the desktop's
                     settings and a request through the local proxy; Disconnect restores them
           layout    1100, 800 and 500 wide: sidebar, rail, compact home
           switcher  the compact plan switcher switches plans
           revoke    the key revoked at the service: the next connect leads to the login screen
           close     signed in and connected again, closing the window ends the program and
                     restores the desktop's settings
  screens  screenshots of each screen and state at one window size (no resizing)
"""
import argparse
import copy
import json
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import a11y  # noqa: E402
from a11y import BUTTON, FIELD, LABEL, TAB, StepFailed, log, wait_for  # noqa: E402

STAGES = ["login", "signin", "plan", "connect", "layout", "switcher", "revoke", "close"]

FORM_MESSAGE = "That doesn't look like a Vantrel API key. Copy it again from your dashboard."
EMAIL = "dana@example.com"  # the demo account's user
IPV4 = re.compile(r"\b(\d{1,3}(?:\.\d{1,3}){3})\b")
# How long the simulator holds an answer so that a passing state (verifying, connecting) can be
# seen: long enough for screenshots, and shorter without them.
HOLD_MS = 6000
HOLD_MS_NO_SHOTS = 1500
HEADLINES = ("Not connected", "Connecting…", "Connected", "Connection failed")


def power_button(snap, name):
    """The dashboard's power button: the push button of that name whose headline (a connection
    state) follows it in the tree."""
    after = None
    for s in snap:
        if s.role in BUTTON:
            after = s if s.name == name else None
        elif after is not None and s.role in LABEL and s.name != name:
            if s.name in HEADLINES:
                return after
            after = None
    return None


class Journey:
    def __init__(self, args):
        self.args = args
        self.sim = a11y.Sim()
        self.size = args.size
        self.shots = a11y.Shots(args.shots)
        self.program = None
        self.notes = []
        self.faults = []

    # ---- helpers --------------------------------------------------------------------------

    def start(self):
        argv = [self.args.app, "--service-origin", self.sim.api, "--ca-file", self.sim.ca,
                "--ip-info", self.sim.ipinfo]
        self.program = a11y.Program(argv, os.path.join(self.args.work, "app.log"))
        return self.program

    def wait(self, what, check, timeout=None):
        log(f"  … {what}")
        return wait_for(self.program, what, check, timeout)

    def button(self, name, what, pred=None, timeout=None):
        return self.wait(what, lambda s: s.one(BUTTON, name, pred), timeout)

    def label(self, name, what, timeout=None):
        return self.wait(what, lambda s: s.one(LABEL, name), timeout)

    def shot(self, name):
        path = self.shots.take(name, self.program.size)
        if path:
            log(f"  screenshot {path}")

    def key_field(self, snap):
        return snap.one(FIELD, "Enter your API key")

    def on_login(self, snap):
        return self.key_field(snap) is not None and snap.has(BUTTON, "Continue")

    def fault(self, text):
        """A fault that fails the pass at its end but does not stop the journey."""
        if text not in self.faults:
            log(f"  FAULT: {text}")
            self.faults.append(text)

    def assert_no_key_in_tree(self, snap, where):
        for s in snap:
            if self.sim.key in s.name:
                raise StepFailed(f"{where}: the API key is in an accessible name ({s.role} node)")
            if s.role in FIELD and self.sim.key in s.text():
                self.fault(f"the API key is readable in clear through the text interface of the "
                           f"{s.role} node {s.name!r} (login screen)")

    def type_into_key_field(self, text):
        field = self.wait("the key field", self.key_field)
        field.click()
        a11y.key("ctrl+a", "BackSpace")
        self.wait("the key field empty", lambda s: (f := self.key_field(s)) and f.text() == "")
        a11y.type_text(text)
        # Masked or clear, the field's text has one character per key typed; a field that
        # exposes no text at all is taken on trust here and judged by what follows.
        self.wait(f"{len(text)} characters in the key field",
                  lambda s: (f := self.key_field(s)) and len(f.text()) in (0, len(text)))

    # ---- stages ---------------------------------------------------------------------------

    def stage_login(self):
        p = self.program
        p.accessible()
        p.window()
        p.resize(*self.size)
        # The splash may be gone before the first look; it is noted, not required.
        first = p.snapshot()
        if first.has("image", "Vantrel") and not self.on_login(first):
            self.notes.append("splash seen before the login screen")
        self.wait("the login screen", self.on_login)
        self.shot("login-empty")
        self.type_into_key_field("a1b2c3d4e5" * 3 + "f")  # 31 letters and digits
        self.button("Continue", "the Continue button").click()
        self.label(FORM_MESSAGE, "the form message for a 31-character key")
        self.shot("login-error")

    def stage_signin(self, screenshots=True):
        self.type_into_key_field(self.sim.key)
        self.assert_no_key_in_tree(self.program.snapshot(), "key typed")
        # The service holds its answer a moment, so that the passing state can be seen.
        shots = screenshots and self.shots.folder
        self.sim.fault(path="/api/v1/user/me", kind="stall", times=1,
                       stall_ms=HOLD_MS if shots else HOLD_MS_NO_SHOTS)
        button = self.button("Continue", "the Continue button")
        button.click()
        self.watch_name(button, {"Continue"}, "Verifying key")
        if shots:
            self.shot_while("login-verifying", lambda: button.live_name() == "Verifying key")
        self.watch_name(button, {"Verifying key"}, "Verified")
        self.assert_no_key_in_tree(self.program.snapshot(), "verifying")
        self.wait("the plan chooser or the shell", lambda s: self.on_plans(s) or self.on_home(s))

    def watch_name(self, node, allowed, until, timeout=None):
        """Follows one node's name (a single call per look, fast enough for a 650 ms state)
        until it reads `until`; returns the names seen, in order."""
        seen = []
        deadline = time.monotonic() + (timeout or a11y.STEP_TIMEOUT)
        while time.monotonic() < deadline:
            name = node.live_name()
            if name is None:
                break
            if not seen or seen[-1] != name:
                seen.append(name)
            if name == until or name not in allowed:
                break
            time.sleep(0.02)
        if until not in seen:
            raise StepFailed(f"expected the button to read {until!r}; it read {seen}")
        return seen

    def shot_while(self, name, still):
        """A screenshot of a passing state, kept only when the state still held after it."""
        path = self.shots.take(name, self.program.size, settle=0.4)
        if path and not still():
            os.remove(path)
            self.shots.taken.remove(path)
            self.notes.append(f"screenshot {name} dropped: the state passed while it was taken")
        elif path:
            log(f"  screenshot {path}")

    def on_plans(self, snap):
        return snap.has(LABEL, "Choose a plan")

    def on_home(self, snap):
        return power_button(snap, "Connect") or power_button(snap, "Disconnect")

    @staticmethod
    def cards(snap):
        """Each plan card (a button) with the texts shown on it: the labels that follow it in
        the tree up to the next button or heading."""
        out = []
        for s in snap:
            if s.role in BUTTON:
                out.append((s, []))
            elif s.role == "heading":
                out.append((None, []))
            elif out and s.role in LABEL:
                out[-1][1].append(s.name)
        return [(b, texts) for b, texts in out if b is not None and texts]

    def card(self, snap, pool, unlike=("Expiring soon", "Expired", "Suspended")):
        """The first usable residential plan card of the given pool."""
        for button, texts in self.cards(snap):
            if pool in texts and "Residential" in texts and not set(unlike) & set(texts):
                return button
        return None

    def full_geo_card(self, snap):
        return self.card(snap, "Full Geo")

    def stage_plan(self):
        snap = self.wait("the plan chooser or the shell", lambda s: (self.on_plans(s) or self.on_home(s)) and s)
        if self.on_plans(snap):
            self.shot("plans-chooser")
            card = self.wait("a card for the full-geo residential plan", self.full_geo_card)
            card.click()
        else:
            self.notes.append("the demo account went straight to the shell")
        self.wait("home", self.on_home)
        self.label("Not connected", "the headline \"Not connected\"")
        self.shot("home-disconnected")

    def power(self, name):
        return self.wait(f"the power button \"{name}\"", lambda s: power_button(s, name))

    def shown_exit(self, snap):
        """The exit address the screen shows: the hero's address, else the status chip's."""
        for s in snap.find(LABEL, IPV4):
            m = IPV4.search(s.name)
            if s.name == m.group(1):
                return m.group(1), "hero"
        for s in snap.find(LABEL, re.compile(r"^Connected \d")):
            return IPV4.search(s.name).group(1), "status chip"
        return None

    def connect_and_check(self, screenshots=True):
        """Connects from home and checks the screen, the desktop's settings and a request
        through the local proxy. Returns the desktop's settings from before."""
        a11y.gsettings("set", "org.gnome.system.proxy", "mode", "auto")
        a11y.gsettings("set", "org.gnome.system.proxy", "autoconfig-url", "http://wpad.example/proxy.pac")
        before = a11y.proxy_settings()
        hold = screenshots and self.shots.folder
        if hold:
            # Connect reads the plan's credentials afresh; holding that answer holds "Connecting…".
            self.sim.fault(path="/api/v1/user/proxy-config", kind="stall", stall_ms=HOLD_MS, times=1)
        self.power("Connect").click()
        if hold:
            self.label("Connecting…", "the headline \"Connecting…\"")
            self.shot_while("home-connecting",
                            lambda: self.program.snapshot().has(LABEL, "Connecting…"))
        self.label("Connected", "the headline \"Connected\"", timeout=a11y.STEP_TIMEOUT * 2)
        self.power("Disconnect")
        found = self.wait("the exit address on screen", self.shown_exit)
        shown, where = found
        if where != "hero":
            self.notes.append("the hero's exit address is not a label; read it from the status chip")
        if screenshots:
            self.shot("home-connected")

        mode = a11y.gsettings("get", "org.gnome.system.proxy", "mode")
        if mode != "'manual'":
            raise StepFailed(f"desktop proxy mode is {mode} while connected")
        ports = set()
        for scheme in ("http", "https"):
            host = a11y.unquote(a11y.gsettings("get", f"org.gnome.system.proxy.{scheme}", "host"))
            port = int(a11y.gsettings("get", f"org.gnome.system.proxy.{scheme}", "port"))
            if host != "127.0.0.1" or port <= 0:
                raise StepFailed(f"desktop {scheme} proxy is {host}:{port} while connected")
            ports.add(port)
        if len(ports) != 1:
            raise StepFailed(f"http and https proxies differ: {sorted(ports)}")
        port = ports.pop()
        answer = self.sim.ip_through(port)
        if answer.get("ip") != shown:
            raise StepFailed(f"the screen shows {shown}; through 127.0.0.1:{port} the service sees "
                             f"{answer.get('ip')}")
        log(f"  connected: exit {shown} (from the {where}), desktop proxy 127.0.0.1:{port}")
        return before

    def disconnect_and_check(self, before):
        self.power("Disconnect").click()
        self.label("Not connected", "the headline \"Not connected\"")
        self.power("Connect")
        after = self.wait_settings(before, "the desktop's proxy settings restored")
        del after

    def wait_settings(self, expected, what):
        deadline = time.monotonic() + a11y.STEP_TIMEOUT
        while True:
            now = a11y.proxy_settings()
            if now == expected:
                return now
            if time.monotonic() > deadline:
                diff = {k: (expected.get(k), now.get(k)) for k in set(expected) | set(now)
                        if expected.get(k) != now.get(k)}
                raise StepFailed(f"{what}: differs (before, now): {diff}")
            time.sleep(a11y.POLL)

    def stage_connect(self):
        before = self.connect_and_check()
        self.disconnect_and_check(before)

    def on_sidebar(self, snap):
        return snap.has(LABEL, EMAIL) and snap.has(TAB, "Plans")

    def on_rail(self, snap):
        return not snap.has(LABEL, EMAIL) and snap.has(TAB, "Plans") and self.on_home(snap)

    def on_compact(self, snap):
        return not snap.has(TAB, "Plans") and snap.has(BUTTON, "Switch membership") \
            and self.on_home(snap)

    def plan_mini_card(self, snap):
        return snap.one(BUTTON, re.compile(r"Membership|MEMBERSHIP")) or \
            snap.one(LABEL, re.compile(r"^(Membership|MEMBERSHIP)$"))

    def stage_layout(self):
        h = self.size[1]
        self.program.resize(1100, h)
        self.wait("the sidebar (the user's e-mail) at 1100 wide", self.on_sidebar)
        self.wait("the plan mini card in the sidebar", self.plan_mini_card)
        self.shot("home-sidebar")
        self.program.resize(800, h)
        self.wait("the rail at 800 wide", self.on_rail)
        self.shot("home-rail")
        self.program.resize(500, h)
        self.wait("the compact home at 500 wide", self.on_compact)
        self.shot("home-compact")

    def stage_switcher(self):
        if not self.program.snapshot().has(BUTTON, "Switch membership"):
            self.program.resize(500, self.size[1])
        self.button("Switch membership", "the plan switcher button").click()
        self.wait("the plan switcher sheet", lambda s: s.has(("dialog", "heading", "label"), "Switch plan"))
        self.shot("plan-switcher")
        # Another usable plan, near the top of the sheet: the non-geo one.
        card = self.wait("a card for the non-geo plan", lambda s: self.card(s, "Non-Geo"))
        plan = card.name
        card.click()
        self.wait("the sheet closed", lambda s: not s.has(("dialog", "heading"), "Switch plan")
                  and self.on_compact(s))
        self.wait(f"\"{plan}\" in the top bar", lambda s: self.switcher_shows(s, plan))
        self.shot("plan-switched")

    def switcher_shows(self, snap, plan):
        """Whether the top bar's plan switcher names the plan (in the labels that follow it)."""
        following = False
        for s in snap:
            if s.role in BUTTON:
                following = s.name == "Switch membership"
            elif following and s.role in LABEL and s.name == plan:
                return True
        return False

    def stage_revoke(self):
        with open(os.path.join(self.args.source, "tools/sim/demo.json")) as f:
            fixture = json.load(f)
        revoked = copy.deepcopy(fixture)
        for account in revoked["accounts"]:
            if account.get("key") == self.sim.key:
                account["key"] = "revoked" + account["key"][7:][::-1]
        self.sim.put_fixture(revoked)
        try:
            if not self.on_home(self.program.snapshot()):
                self.wait("home", self.on_home)
            self.power("Connect").click()
            self.wait("the login screen after the key was revoked", self.on_login)
        finally:
            self.sim.put_fixture(fixture)
        self.shot("login-after-revoke")

    def stage_close(self):
        if not self.on_login(self.program.snapshot()):
            raise StepFailed("the close stage starts from the login screen (after revoke)")
        self.stage_signin(screenshots=False)
        snap = self.wait("the plan chooser or the shell", lambda s: (self.on_plans(s) or self.on_home(s)) and s)
        if self.on_plans(snap):
            self.wait("a card for the full-geo residential plan", self.full_geo_card).click()
        self.wait("home", self.on_home)
        before = self.connect_and_check(screenshots=False)
        how = self.program.close_window()
        log(f"  window closed by {how}")
        code = self.program.wait_exit()
        if code != 0:
            raise StepFailed(f"the program ended with {code} after its window closed\n"
                             + self.program.log_tail())
        self.wait_settings(before, "the desktop's proxy settings restored at exit")
        self.notes.append(f"closed with {how}; exit code 0")

    # ---- passes ---------------------------------------------------------------------------

    def run_full(self):
        self.start()
        for stage in STAGES:
            if stage not in self.args.stages:
                log(f"stage {stage}: off")
                continue
            log(f"stage {stage}")
            t = time.monotonic()
            getattr(self, "stage_" + stage)()
            log(f"stage {stage}: passed ({time.monotonic() - t:.1f} s)")

    def run_screens(self):
        self.start()
        self.stage_login()
        self.stage_signin()
        self.stage_plan()
        before = self.connect_and_check()
        self.disconnect_and_check(before)

    def finish(self):
        if self.program:
            self.program.stop()


def parse_size(text):
    w, h = text.lower().split("x")
    return int(w), int(h)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--app", required=True)
    ap.add_argument("--source", required=True, help="the source tree (for the demo fixture)")
    ap.add_argument("--work", required=True, help="a folder for the program's output")
    ap.add_argument("--pass", dest="mode", choices=["full", "screens"], default="full")
    ap.add_argument("--stages", default=",".join(STAGES))
    ap.add_argument("--size", type=parse_size, default=(1280, 820))
    ap.add_argument("--shots", default="", help="folder for screenshots; none without it")
    args = ap.parse_args()
    args.stages = [s for s in args.stages.split(",") if s]
    unknown = set(args.stages) - set(STAGES)
    if unknown:
        ap.error(f"unknown stages {sorted(unknown)}")

    j = Journey(args)
    try:
        j.run_full() if args.mode == "full" else j.run_screens()
    except StepFailed as e:
        log(f"FAILED: {e}")
        return 1
    except Exception:
        import traceback
        log("FAILED with an error in the test itself:\n" + traceback.format_exc())
        return 1
    finally:
        j.finish()
        for n in j.notes:
            log(f"note: {n}")
        for f in j.faults:
            log(f"fault: {f}")
    where = f"{args.mode} pass at {args.size[0]}x{args.size[1]}"
    if j.faults:
        log(f"{where}: every step ran, {len(j.faults)} fault(s) above")
        return 1
    log(f"{where}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
