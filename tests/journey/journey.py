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
           location  the full-geo picker docked beside the dashboard: a searched city applied
                     with its country and state, connected with exactly that user name at the
                     gateway and the gateway's exit on screen; the state chip taken off takes
                     the city along; a carrier found by "as" and its number, applied while
                     connected
           country   the country-geo plan: a tapped country applies at once; no tabs, no bar
           isp       the ISP plan: filtered by country segment and "as" + number, the address
                     picked, connected through exactly that address
           settings  session length presets and stepper (clamped, stored); a bypass host
                     normalised into the desktop's ignore-hosts while connected and taken out
                     again; an entry that is no host refused; German at once and back
           layout    1100, 800 and 500 wide: sidebar, rail, compact home
           switcher  the compact plan switcher switches plans
           signout   settings pushed from the compact home: the dialog dismissed outside keeps
                     the session; confirmed, the login screen and no key in the keyring
           revoke    the key revoked at the service: the next connect leads to the login screen
                     (signs in again first when signed out)
           close     signed in and connected again, closing the window ends the program and
                     restores the desktop's settings
  screens  screenshots of each screen and state at one window size (no resizing): login,
           plans, home, connecting, connected, then the location picker's levels, the
           settings' states, its sheet and dialog, and the ISP picker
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

STAGES = ["login", "signin", "plan", "connect", "location", "country", "isp", "settings", "layout",
          "switcher", "signout", "revoke", "close"]

FORM_MESSAGE = "That doesn't look like a Vantrel API key. Copy it again from your dashboard."
EMAIL = "dana@example.com"  # the demo account's user
IPV4 = re.compile(r"\b(\d{1,3}(?:\.\d{1,3}){3})\b")
# How long the simulator holds an answer so that a passing state (verifying, connecting) can be
# seen: long enough for screenshots, and shorter without them.
HOLD_MS = 6000
HOLD_MS_NO_SHOTS = 1500
HEADLINES = ("Not connected", "Connecting…", "Connected", "Connection failed")
# Plans of the demo account (tools/sim/demo.json) by their card names.
FULL_GEO = "Residential 25 GB"
COUNTRY_GEO = "Residential Country Geo 10 GB"
ISP_PLAN = "ISP 5 IPs"
PLAN_HASHES = {FULL_GEO: "res_full_7c21", COUNTRY_GEO: "res_country_3a90", ISP_PLAN: "isp_dual_88e2"}
SID = r"-sid-[a-z0-9]{12}"
KEYRING_ITEM = {"server": "vantrel", "user": "apiKey"}  # the app's API key in the Secret Service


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


def following(snap, anchor, pred):
    """The first node after `anchor` in the tree's order that satisfies `pred`."""
    seen = False
    for s in snap:
        if seen and pred(s):
            return s
        seen = seen or s is anchor
    return None


def chips(snap, remove=lambda label: f"Remove {label}"):
    """The labels of the removable chips shown: each a label directly followed by its remove
    button (named "Remove <label>", or by `remove(label)`)."""
    out = []
    for prev, s in zip(snap, snap[1:]):
        if prev.role in LABEL and s.role in BUTTON and s.name == remove(prev.name):
            out.append(prev.name)
    return out


def chip_remover(snap, label, remove=lambda label: f"Remove {label}"):
    for prev, s in zip(snap, snap[1:]):
        if prev.role in LABEL and prev.name == label and s.role in BUTTON and s.name == remove(label):
            return s
    return None


def checked(node):
    return a11y.pyatspi.STATE_CHECKED in node.states


def selected(node):
    return a11y.pyatspi.STATE_SELECTED in node.states


def stored_settings(config_home):
    """The program's stored settings as its preferences file holds them (a JSON text in an INI
    value), or None before the first change."""
    path = os.path.join(config_home, "vantrel", "preferences.ini")
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError:
        return None
    for line in lines:
        if line.startswith("settings="):
            value = line[len("settings="):]
            if value.startswith('"') and value.endswith('"'):
                value = value[1:-1]
            value = re.sub(r"\\x([0-9a-fA-F]{1,4})", lambda m: chr(int(m.group(1), 16)), value)
            value = re.sub(r"\\(.)", lambda m: m.group(1), value)
            try:
                return json.loads(value)
            except ValueError:
                return None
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
        self.tap = None
        self.tapped = False
        self.pushed = False
        self.connected_from = None  # the desktop's proxy settings from before the open connection

    # ---- helpers --------------------------------------------------------------------------

    def start(self):
        argv = [self.args.app, "--service-origin", self.sim.api, "--ca-file", self.sim.ca,
                "--ip-info", self.sim.ipinfo]
        self.program = a11y.Program(argv, os.path.join(self.args.work, "app.log"))
        return self.program

    def wait(self, what, check, timeout=None, hidden=False):
        log(f"  … {what}")
        return wait_for(self.program, what, check, timeout, hidden)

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
        if self.on_login(self.program.snapshot()):
            self.sign_in_again()
        fixture = self.demo_fixture()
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
            self.tapped = False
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

    # ---- the location picker, the settings and signing out ---------------------------------

    def demo_fixture(self):
        with open(os.path.join(self.args.source, "tools/sim/demo.json")) as f:
            return json.load(f)

    def demo_plan(self, plan):
        """The proxy configuration of a demo plan, as the simulator hands it out."""
        for account in self.demo_fixture()["accounts"]:
            if account.get("key") == self.sim.key:
                for p in account["proxy_config"]["plans"]:
                    if p["hash"] == PLAN_HASHES[plan]:
                        return p
        raise StepFailed(f"the demo fixture has no plan {plan}")

    def tap_gateway(self):
        """Sends the demo plans' connections through a GatewayTap until the pass ends (or the
        revoke stage puts the plain fixture back), so that the gateway's logins can be read."""
        if self.tapped:
            return
        if self.tap is None:
            self.tap = a11y.GatewayTap(self.sim.gateway)
        fixture = self.demo_fixture()
        for account in fixture["accounts"]:
            for plan in (account.get("proxy_config") or {}).get("plans", []):
                plan["port"] = self.tap.port
        self.sim.put_fixture(fixture)
        self.tapped = True

    def untap_gateway(self):
        if self.tapped:
            self.sim.put_fixture(self.demo_fixture())
            self.tapped = False

    def gateway_login(self, mark, pattern, what):
        """Waits for a login at the gateway since `mark`, and requires every one of them to be
        exactly `pattern` (a regular expression). Returns the last (user, password).
        The one exception: before the first such login, the login last seen before `mark`. The
        program checks its exit address through the gateway every 15 seconds while connected,
        and a check begun just before the change reaches the gateway on the old route."""
        rx = re.compile(pattern)
        log(f"  … the gateway asked for {what}")
        previous = self.tap.logins_since(mark - 1)[0][0] if mark > 0 else None
        deadline = time.monotonic() + a11y.STEP_TIMEOUT
        while True:
            logins = self.tap.logins_since(mark)
            first = next((i for i, (user, _) in enumerate(logins) if rx.fullmatch(user)), len(logins))
            wrong = [user for user, _ in logins[:first] if user != previous]
            wrong += [user for user, _ in logins[first:] if not rx.fullmatch(user)]
            if wrong:
                raise StepFailed(f"{what}: the gateway was asked as {wrong[0]!r}, expected /{pattern}/")
            if first < len(logins):
                log(f"  gateway login {logins[-1][0]}")
                return logins[-1]
            if time.monotonic() > deadline:
                raise StepFailed(f"{what}: no login reached the gateway")
            time.sleep(a11y.POLL)

    def check_exit(self, login, country, what):
        """The exit address on screen is the simulator's answer for exactly this login."""
        answer = self.sim.ip_for_login(*login)
        if country and answer.get("country") != country:
            raise StepFailed(f"{what}: the gateway's exit {answer} is not in {country!r}")
        ip = answer["ip"]
        self.wait(f"the exit {ip} on screen ({what})",
                  lambda s: (e := self.shown_exit(s)) and e[0] == ip)
        log(f"  {what}: exit {ip} on screen, as the gateway answers for that login")
        return ip

    def compact(self):
        return self.program.size[0] < 600

    def resize_to(self, size):
        if self.program.size != tuple(size):
            self.program.resize(*size)

    def go_section(self, name):
        """A section of the wide shell, through its page tab."""
        self.wait(f'the page tab "{name}"', lambda s: s.one(TAB, name)).click()
        self.wait(f'the section "{name}" shown', lambda s: (t := s.one(TAB, name)) and checked(t))

    def use_plan(self, plan):
        """Makes a plan the active one from the plans section (wide) or the plan switcher
        (compact), which lead back home."""
        if self.compact():
            self.button("Switch membership", "the plan switcher button").click()
            self.wait("the plan switcher sheet", lambda s: s.has(("dialog", "heading", "label"), "Switch plan"))
        else:
            self.go_section("Plans")
        card = a11y.reveal(self.program, f"the card of {plan}",
                           lambda s: s.one(BUTTON, lambda n: n == plan or n.startswith(plan + " (")))
        card.click()
        self.wait(f"home after choosing {plan}",
                  lambda s: self.on_home(s) and not s.has(("dialog", "heading"), "Switch plan"))

    def location_card(self, snap, title=None):
        """The dashboard's location card: a button named by the location, then its eyebrow."""
        for prev, s in zip(snap, snap[1:]):
            if prev.role in BUTTON and s.role in LABEL and s.name in ("LOCATION", "ISP PROXY") \
                    and (title is None or prev.name == title):
                return prev
        return None

    def picker(self, snap):
        """The location picker's part of the tree, from its top bar (the nodes just before its
        search field) on, with `headings`: the top bar's titles, two while a level change is
        under way. None while no picker is shown."""
        for i, s in enumerate(snap):
            if s.role in FIELD and s.name.startswith("Search"):
                start = i
                while start > max(0, i - 6) and (
                        snap[start - 1].role in ("heading",) + LABEL
                        or (snap[start - 1].role in BUTTON and snap[start - 1].name == "Back")):
                    start -= 1
                part = a11y.Snapshot(snap[start:])
                part.headings = [n.name for n in snap[start:i] if n.role == "heading"]
                return part
        return None

    def open_picker(self):
        """The location picker: docked beside the dashboard, else pushed from the location card
        (then `self.pushed`)."""
        snap = self.wait("home", lambda s: self.on_home(s) and s)
        if self.picker(snap) is None:
            # Either no dock, or a docked picker still being made for a membership just
            # chosen: the card's tap pushes the picker as a page only in the first case.
            self.wait("the location card", self.location_card).click()
            snap = self.wait("the location picker, as a page or docked", lambda s: self.picker(s) and s)
            if self.on_home(snap):
                # Home and picker are both shown while a page slides in, too.
                time.sleep(1)
                snap = self.wait("the location picker", lambda s: self.picker(s) and s)
        self.pushed = not self.on_home(snap)
        return self.picker(snap)

    def picker_level(self, heading, check=None, what=None):
        """Waits for the picker to show a level (its title) once the change of level has ended
        (the leaving list and title are gone, and `check(part)` holds), and returns its part."""
        return self.wait(what or f'the picker at "{heading}"',
                         lambda s: (p := self.picker(s)) and p.headings == [heading]
                         and (check is None or check(p)) and p)

    def in_picker(self, role, name, what):
        return self.wait(what, lambda s: (p := self.picker(s)) and p.one(role, name))

    def picker_back(self):
        self.in_picker(BUTTON, "Back", "the picker's back button").click()

    def type_into(self, field_name, text):
        field = self.wait(f'the field "{field_name}"', lambda s: s.one(FIELD, field_name))
        field.click()
        a11y.key("ctrl+a", "BackSpace")
        self.wait(f'the field "{field_name}" empty', lambda s: (f := s.one(FIELD, field_name)) and f.text() == "")
        a11y.type_text(text)
        self.wait(f'"{text}" in the field', lambda s: (f := s.one(FIELD, field_name)) and f.text() == text)

    @staticmethod
    def hit(snap, title, kind, place):
        """A search result: the row's button with its kind pill inside it, described by the
        place it lies in."""
        for b in snap.find(BUTTON, title):
            k = following(snap, b, lambda s: True)
            if k is not None and k.role in LABEL and k.name == kind and k.depth > b.depth \
                    and b.description() == place:
                return b
        return None

    @staticmethod
    def tabs(snap):
        return [(t.name, checked(t)) for t in snap.find(TAB)]

    def country_tabs(self, p):
        return self.tabs(p) == [("States", True), ("Cities", False), ("ISP", False)]

    def region_tabs(self, p):
        return self.tabs(p) == [("Cities", True), ("ISP", False)]

    def search_city(self, field, city, place, shot=True):
        self.type_into(field, city)
        hit = self.wait(f"the city hit {city} ({place})", lambda s: self.hit(s, city, "City", place))
        if shot:
            self.shot("location-search")
        return hit

    def no_matches(self, field):
        self.type_into(field, "zzqx")
        self.wait('"No matches"', lambda s: s.has(("heading",) + LABEL, "No matches"))
        self.shot("location-no-matches")
        self.in_picker(BUTTON, "Clear", "the search field's clear button").click()
        self.wait("the countries again", lambda s: (p := self.picker(s)) and p.has(LABEL, "POPULAR"))

    def countries_with_recent(self, snap, title):
        p = self.picker(snap)
        recent = p and p.one(LABEL, "RECENT")
        row = recent and following(p, recent, lambda n: n.role in BUTTON or n.role in LABEL)
        return p if row is not None and row.role in BUTTON and row.name == title else None

    def stage_location(self):
        self.resize_to(self.size)
        self.use_plan(FULL_GEO)
        self.tap_gateway()
        self.open_picker()
        if self.pushed:
            raise StepFailed(f"at {self.program.size[0]} wide the location picker is not docked "
                             "beside the dashboard")
        search = "Search country, state, city or ISP"
        self.shot("location-countries")

        # A searched city is saved at once, with its state and country.
        self.search_city(search, "Munich", "Bavaria, Germany").click()
        self.wait("the chips Germany › Bavaria › Munich",
                  lambda s: chips(s) == ["Germany", "Bavaria", "Munich"])
        self.wait("Munich on the location card", lambda s: self.location_card(s, "Munich"))
        self.in_picker(BUTTON, "Keep this location", '"Keep this location" for the saved draft')

        base = re.escape(self.demo_plan(FULL_GEO)["username"])
        mark = self.tap.mark()
        self.connected_from = self.connect_and_check(screenshots=False)
        login = self.gateway_login(mark, base + "-country-de-region-bavaria-city-munich" + SID + "-ttl-600",
                                   "Munich, Bavaria, Germany")
        self.check_exit(login, "de", "Munich")

        # Back to the countries, now with the recent place; a search without hits.
        self.in_picker(BUTTON, "Clear", "the search field's clear button").click()
        self.wait("the countries with Munich under Recent", lambda s: self.countries_with_recent(s, "Munich"))
        self.shot("location-countries-recents")
        self.no_matches(search)

        # The saved draft opens the country at its tabs; its state at the state's.
        self.in_picker(BUTTON, "Germany", "Germany among the countries").click()
        self.picker_level("Germany", self.country_tabs, "Germany with its tabs, States shown")
        self.shot("location-country-tabs")
        self.in_picker(BUTTON, "Bavaria", "Bavaria among the states").click()
        self.picker_level("Bavaria", lambda p: self.region_tabs(p)
                          and any(selected(b) for b in p.find(BUTTON, "Munich")),
                          "Bavaria with its tabs, Munich chosen among its cities")
        self.shot("location-region")
        self.in_picker(TAB, "ISP", "the state's ISP tab").click()
        intro = "ISPs available in Munich. Pick one to only get IPs from that provider."
        none = "No ISPs match your search."
        p = self.wait("the carriers of Munich",
                      lambda s: (p := self.picker(s)) and p.has(LABEL, intro) and (
                          p.has(LABEL, none) or following(p, p.one(LABEL, intro), lambda n: n.role in BUTTON))
                      and p)
        if p.has(LABEL, none):
            self.notes.append("the geo catalog lists no carriers for Munich (none for any state or "
                              "city), so a city and a carrier cannot be combined in the picker")
        self.picker_back()
        self.picker_level("Germany", self.country_tabs)

        # Taking the state off takes the city along.
        self.wait("the state chip's remove button", lambda s: chip_remover(s, "Bavaria")).click()
        self.wait("the chips down to Germany", lambda s: chips(s) == ["Germany"])
        self.in_picker(BUTTON, "Use this location", '"Use this location" for the changed draft')

        # A carrier found by "as" and the start of its number, applied while connected.
        self.in_picker(TAB, "ISP", "the country's ISP tab").click()
        intro = "ISPs available in Germany. Pick one to only get IPs from that provider."
        self.wait("Germany's carriers",
                  lambda s: (p := self.picker(s)) and p.has(LABEL, intro) and p.has(BUTTON, "Vodafone GmbH"))
        self.type_into("Search in Germany", "as332")
        carrier = self.wait("only Deutsche Telekom AG (AS3320) left",
                            lambda s: (p := self.picker(s)) and not p.has(BUTTON, "Vodafone GmbH")
                            and p.one(BUTTON, "Deutsche Telekom AG"))
        self.shot("location-isp-tab")
        carrier.click()
        self.wait("the chips Germany + Deutsche Telekom AG",
                  lambda s: chips(s) == ["Germany", "Deutsche Telekom AG"])
        mark = self.tap.mark()
        self.in_picker(BUTTON, "Use this location", '"Use this location"').click()
        login = self.gateway_login(mark, base + "-country-de-asn-3320" + SID + "-ttl-600", "Germany, AS3320")
        self.check_exit(login, "de", "Germany, AS3320")
        self.in_picker(BUTTON, "Keep this location", '"Keep this location" once saved')
        self.disconnect_and_check(self.connected_from)
        self.connected_from = None

    def stage_country(self):
        self.resize_to(self.size)
        self.use_plan(COUNTRY_GEO)
        self.open_picker()
        note = "Your Country Geo plan targets by country. Full Geo adds state, city and ISP targeting."
        p = self.wait("the country-geo picker with its note",
                      lambda s: (p := self.picker(s)) and p.has(LABEL, "Country Geo") and p.has(LABEL, note) and p)
        self.no_draft_parts(p, "before a tap")
        self.shot("country-plan")
        self.in_picker(BUTTON, "France", "France among the countries").click()
        if self.pushed:
            self.wait("home with France, the page closed", lambda s: self.location_card(s, "France"))
        else:
            p = self.wait("France saved at once: on the location card and chosen in the list",
                          lambda s: self.location_card(s, "France") and (p := self.picker(s))
                          and any(selected(b) for b in p.find(BUTTON, "France")) and p)
            if p.headings != ["Choose location"]:
                raise StepFailed(f"a country tap on a country-geo plan opened {p.headings}")
            self.no_draft_parts(p, "after a tap")

    def no_draft_parts(self, p, when):
        extra = [s for s in p if (s.role in TAB) or (s.role in BUTTON and (s.name in (
            "Use this location", "Keep this location") or s.name.startswith("Remove "))) or s.name == "Random location worldwide"]
        if extra:
            raise StepFailed(f"the country-geo picker shows tabs or a selection bar {when}: {extra}")

    def stage_isp(self):
        self.resize_to(self.size)
        self.use_plan(ISP_PLAN)
        self.tap_gateway()
        self.open_picker()
        segments = lambda s: [(r.name, checked(r)) for r in self.picker(s).find("radio button")]  # noqa: E731
        self.wait("the ISP picker with its country segments",
                  lambda s: self.picker(s) and self.picker(s).headings == ["Choose an IP"]
                  and segments(s) == [("All", True), ("US", False), ("DE", False)])
        self.shot("isp-picker")
        self.in_picker("radio button", "DE", 'the segment "DE"').click()
        self.wait("only German addresses", lambda s: segments(s)[2] == ("DE", True)
                  and not self.picker(s).has(LABEL, "NEW YORK") and self.picker(s).has(LABEL, "FRANKFURT AM MAIN"))
        self.type_into("Search city, carrier or ASN", "as3320")
        rows = lambda s: [b for b in self.picker(s).find(BUTTON) if b.name not in ("Clear", "Back")]  # noqa: E731
        row = self.wait("one address left: Deutsche Telekom AG in Frankfurt am Main",
                        lambda s: [(b.name, b.description()) for b in rows(s)]
                        == [("Deutsche Telekom AG", "Frankfurt am Main · AS3320")] and rows(s)[0])
        self.shot("isp-filtered")
        row.click()
        self.wait("the address chosen", lambda s: self.picker(s) and any(selected(b) for b in rows(s)))
        proxy = next(p for p in self.demo_plan(ISP_PLAN)["proxies"] if p["asn"] == 3320)
        mark = self.tap.mark()
        self.connected_from = self.connect_and_check(screenshots=False)
        login = self.gateway_login(mark, re.escape(proxy["username"]), "the chosen address")
        if self.check_exit(login, "de", "the chosen address") != proxy["ip"]:
            raise StepFailed(f"the gateway's exit for {proxy['username']} is not {proxy['ip']}")

    def open_settings(self):
        if self.compact():
            self.wait("home", self.on_home)
            self.button("Settings", "the settings button").click()
            self.wait("the settings page", lambda s: s.has("heading", "Settings") and s.has(BUTTON, "Back"))
        else:
            self.go_section("Settings")
            self.wait("the settings section", lambda s: s.has("heading", "Settings"))

    def close_settings(self):
        if self.compact():
            self.wait("the back button", lambda s: s.one(BUTTON, "Back")).click()
            self.wait("home, the page closed", lambda s: self.on_home(s) and not s.has("heading", "Settings"))
        else:
            self.go_section("Connect")

    def reveal(self, role, name, what=None):
        return a11y.reveal(self.program, what or f'"{name}"', lambda s: s.one(role, name))

    @staticmethod
    def radios_checked(snap):
        return [r.name for r in snap.find("radio button") if checked(r)]

    def wait_ttl(self, seconds, chosen):
        """The shown session length, the checked radios (mode and preset) and the stored value."""
        self.wait(f"{seconds}s shown with {chosen} checked",
                  lambda s: s.has(LABEL, f"{seconds}s") and self.radios_checked(s) == chosen, hidden=True)
        self.wait_stored(lambda st: st.get("ttlSeconds") == seconds, f"ttlSeconds {seconds} stored")

    def wait_stored(self, check, what):
        config = os.environ["XDG_CONFIG_HOME"]
        log(f"  … {what}")
        deadline = time.monotonic() + a11y.STEP_TIMEOUT
        while True:
            st = stored_settings(config)
            if st is not None and check(st):
                return st
            if time.monotonic() > deadline:
                raise StepFailed(f"{what}: the preferences hold {st}")
            time.sleep(a11y.POLL)

    @staticmethod
    def ignore_hosts():
        return re.findall(r"'((?:[^'\\]|\\.)*)'", a11y.gsettings("get", "org.gnome.system.proxy", "ignore-hosts"))

    def wait_ignore_hosts(self, host, present):
        what = f"{host} {'in' if present else 'out of'} the desktop's ignore-hosts"
        log(f"  … {what}")
        deadline = time.monotonic() + a11y.STEP_TIMEOUT
        while (host in self.ignore_hosts()) != present:
            if time.monotonic() > deadline:
                raise StepFailed(f"{what}: ignore-hosts is {self.ignore_hosts()}")
            time.sleep(a11y.POLL)

    def stage_settings(self):
        self.resize_to(self.size)
        if self.connected_from is None:
            if not self.compact():
                self.go_section("Connect")
            self.connected_from = self.connect_and_check(screenshots=False)
        self.open_settings()
        self.assert_no_key_in_tree(self.program.snapshot(hidden=True), "settings")

        # Session length: presets, stepper and bounds.
        self.wait("Sticky, 600 s and the 10-minute preset",
                  lambda s: s.has(LABEL, "600s") and self.radios_checked(s) == ["Sticky", "10 min"], hidden=True)
        self.shot("settings-sticky")
        self.reveal("radio button", "Rotating").click()
        self.wait("Rotating, without the session length",
                  lambda s: self.radios_checked(s) == ["Rotating"] and not s.has(BUTTON, "Increase"), hidden=True)
        self.wait_stored(lambda st: st.get("sessionMode") == "rotating", "rotating stored")
        self.shot("settings-rotating")
        self.reveal("radio button", "Sticky").click()
        self.wait_ttl(600, ["Sticky", "10 min"])
        self.reveal(BUTTON, "Increase").click()
        self.wait_ttl(630, ["Sticky"])
        self.reveal(BUTTON, "Decrease").click()
        self.wait_ttl(600, ["Sticky", "10 min"])
        self.reveal("radio button", "1 min").click()
        self.wait_ttl(60, ["Sticky", "1 min"])
        self.reveal(BUTTON, "Decrease").click()
        self.wait_ttl(30, ["Sticky"])
        # At the floor "−" keeps 30: the "+" after it lands on 60, not on 30.
        self.reveal(BUTTON, "Decrease").click()
        self.reveal(BUTTON, "Increase").click()
        self.wait_ttl(60, ["Sticky", "1 min"])
        self.reveal("radio button", "10 min").click()
        self.wait_ttl(600, ["Sticky", "10 min"])

        # The bypass list: a URL becomes its host, in the desktop's ignore-hosts while connected.
        field = "example.com or *.example.com"
        remove = lambda host: f"Remove {host}"  # noqa: E731
        rules = chips(self.program.snapshot(hidden=True), remove)
        self.reveal(FIELD, field).click()
        a11y.type_text("HTTPS://Example.COM/path")
        self.wait("the URL typed", lambda s: (f := s.one(FIELD, field)) and f.text() == "HTTPS://Example.COM/path")
        a11y.key("Return")
        self.wait('the chip "example.com" and the field emptied',
                  lambda s: chips(s, remove) == rules + ["example.com"] and s.one(FIELD, field).text() == "",
                  hidden=True)
        self.wait_stored(lambda st: "example.com" in st.get("bypassList", []), "example.com stored")
        self.wait_ignore_hosts("example.com", True)

        # An entry that is no host is refused: the text stays, the list does not change, and
        # the reason is given as the field's accessible description (the design shows no text).
        refused = "Enter a host name, an IP address or a pattern like *.example.com"
        a11y.type_text("not a host!")
        self.wait("the entry typed", lambda s: s.one(FIELD, field).text() == "not a host!")
        a11y.key("Return")
        self.wait("the refusal described on the field",
                  lambda s: s.one(FIELD, field).description() == refused)
        self.shot("settings-bypass-error")
        # Removing the chip also orders the check after the refused entry (events run in turn).
        self.reveal(BUTTON, remove("example.com")).click()
        self.wait('the chip "example.com" gone, the refused text still in the field',
                  lambda s: chips(s, remove) == rules and s.one(FIELD, field).text() == "not a host!",
                  hidden=True)
        self.wait_stored(lambda st: st.get("bypassList") == rules, "the list stored without example.com")
        self.wait_ignore_hosts("example.com", False)
        self.reveal(FIELD, field).click()
        a11y.key("ctrl+a", "BackSpace")
        self.wait("the field emptied, the refusal gone",
                  lambda s: (f := s.one(FIELD, field)).text() == "" and f.description() == "")

        self.settings_language()

        # Sign-out dialog, answered no.
        self.reveal(BUTTON, "Sign out").click()
        self.wait("the sign-out dialog", lambda s: s.has("dialog", "Sign out of Vantrel?"))
        self.shot("settings-signout-dialog")
        self.wait("Cancel", lambda s: s.one(BUTTON, "Cancel")).click()
        self.wait("the dialog closed",
                  lambda s: not s.has("dialog", "Sign out of Vantrel?") and s.has(BUTTON, "Sign out"))

        self.close_settings()
        self.disconnect_and_check(self.connected_from)
        self.connected_from = None

    def settings_language(self):
        """Deutsch from the language sheet: every text the window shows changes at once, in the
        same process and connection; then back to automatic (English here)."""
        with open(os.path.join(self.args.source, "assets/i18n/de.json"), encoding="utf-8") as f:
            de = json.load(f)
        self.reveal(BUTTON, "App language").click()
        self.wait("the language sheet", lambda s: s.has("dialog", "App language") and s.has(BUTTON, "Deutsch"))
        self.shot("settings-language-sheet")
        english = {s.name for s in self.program.snapshot() if de.get(s.name, s.name) != s.name}
        pid = self.program.pid
        self.wait('the row "Deutsch"', lambda s: s.one(BUTTON, "Deutsch")).click()
        tabs = [de["Connect"], de["Plans"], de["Settings"]]
        snap = self.wait("the window in German", lambda s: [t.name for t in s.find(TAB)] == tabs
                         and not s.has("dialog", "App language") and s)
        left = sorted({s.name for s in snap if de.get(s.name, s.name) != s.name})
        if left:
            self.fault(f"texts still in English after switching to Deutsch: {left}")
        if self.program.pid != pid or not self.program.alive():
            raise StepFailed("the program restarted for the language change")
        if self.connected_from is not None \
                and a11y.gsettings("get", "org.gnome.system.proxy", "mode") != "'manual'":
            raise StepFailed("the language change ended the connection")
        log(f"  German at once: {len(english)} English texts before, tabs now {tabs}")
        self.shot("settings-german")
        if not self.compact():
            self.go_section(de["Settings"])
        else:
            self.wait("home", self.on_home)
            self.button(de["Settings"], "the settings button").click()
        self.reveal(BUTTON, de["App language"]).click()
        self.wait("the language sheet", lambda s: s.has("dialog", de["App language"]))
        self.wait(f'the row "{de["Automatic"]}"', lambda s: s.one(BUTTON, de["Automatic"])).click()
        self.wait("the window in English again",
                  lambda s: [t.name for t in s.find(TAB)] == ["Connect", "Plans", "Settings"]
                  or (self.compact() and s.has(BUTTON, "Switch membership")))
        if self.compact():
            self.wait("home", self.on_home)
            self.button("Settings", "the settings button").click()
        else:
            self.go_section("Settings")
        self.wait("the settings in English", lambda s: s.has("heading", "Settings"))

    def stage_signout(self):
        self.open_settings()
        if not a11y.keyring_holds(**KEYRING_ITEM):
            raise StepFailed("no API key in the keyring before signing out")
        self.reveal(BUTTON, "Sign out").click()
        dialog = self.wait("the sign-out dialog", lambda s: s.one("dialog", "Sign out of Vantrel?"))
        self.shot("settings-signout-dialog")
        # A click outside the dialog, on the page's title, dismisses it and keeps the session.
        outside = self.wait("the page title", lambda s: s.one("heading", "Settings"))
        x, y, w, h = outside.extents()
        dx, dy, dw, dh = dialog.extents()
        cx, cy = x + w / 2, y + h / 2
        if dx <= cx <= dx + dw and dy <= cy <= dy + dh:
            raise StepFailed("the page title lies under the dialog: nothing outside it to click")
        outside.click()
        self.wait("the dialog dismissed, still signed in",
                  lambda s: not s.has("dialog", "Sign out of Vantrel?") and s.has(BUTTON, "Sign out"))
        if not a11y.keyring_holds(**KEYRING_ITEM):
            raise StepFailed("dismissing the sign-out dialog removed the key from the keyring")
        self.reveal(BUTTON, "Sign out").click()
        dialog = self.wait("the sign-out dialog", lambda s: s.one("dialog", "Sign out of Vantrel?"))
        confirm = self.wait("the dialog's own Sign out button",
                            lambda s: (d := s.one("dialog", "Sign out of Vantrel?")) and following(
                                s, d, lambda n: n.role in BUTTON and n.name == "Sign out" and n.depth > d.depth))
        confirm.click()
        self.leave_stale_page("signing out")
        self.wait("the login screen after signing out", self.on_login)
        log("  … the API key gone from the keyring")
        deadline = time.monotonic() + a11y.STEP_TIMEOUT
        while a11y.keyring_holds(**KEYRING_ITEM):
            if time.monotonic() > deadline:
                raise StepFailed("signed out, but the API key is still in the keyring")
            time.sleep(a11y.POLL)
        self.shot("login-after-signout")

    def leave_stale_page(self, after):
        """A change of gate closes every pushed page. A page still up over the login screen a
        few seconds after the session ended is a fault; it is taken down with its back button
        or Escape where that works, so that the journey goes on."""
        def stale(s):
            return s.has(BUTTON, "Back") and s.has("heading", "Settings") and s.has(LABEL, "API key")

        def gone(timeout):
            try:
                wait_for(self.program, "", self.on_login, timeout=timeout)
                return True
            except StepFailed:
                return False

        try:
            snap = wait_for(self.program, "", lambda s: (self.on_login(s) or stale(s)) and s)
        except StepFailed:
            return  # neither: the caller's wait for the login screen reports it
        if self.on_login(snap) or gone(5):
            return
        self.shot("stale-settings-page")
        problem = (f"after {after} from the settings page pushed over the compact home, that page "
                   "stays up, signed out, over the login screen: the shell does not close pushed "
                   "pages on a change of gate")
        self.wait("the stale page's back button", lambda s: s.one(BUTTON, "Back")).click()
        if gone(5):
            self.fault(f"{problem} (its back button takes it down)")
            return
        a11y.key("Escape")
        if gone(5):
            self.fault(f"{problem} (its back button does nothing; Escape takes it down)")
            return
        raise StepFailed(f"{problem}; neither its back button nor Escape takes it down, so the "
                         "user cannot get to the login screen")

    def sign_in_again(self):
        """From the login screen back home with the full-geo plan."""
        self.stage_signin(screenshots=False)
        snap = self.wait("the plan chooser or the shell", lambda s: (self.on_plans(s) or self.on_home(s)) and s)
        if self.on_plans(snap):
            self.wait("a card for the full-geo residential plan", self.full_geo_card).click()
        self.wait("home", self.on_home)

    # ---- screenshot tours (screens passes) -------------------------------------------------

    def tour_location(self):
        search = "Search country, state, city or ISP"
        self.open_picker()
        pushed = self.pushed
        self.shot("location-countries")
        self.search_city(search, "Munich", "Bavaria, Germany").click()
        if pushed:
            self.wait("home with Munich, the page closed",
                      lambda s: self.picker(s) is None and self.location_card(s, "Munich")).click()
            self.picker_level("Bavaria", self.region_tabs, "the picker opened at Bavaria")
            self.shot("location-region")
            self.picker_back()
            self.picker_level("Germany", self.country_tabs)
            self.shot("location-country-tabs")
            self.picker_back()
        else:
            self.in_picker(BUTTON, "Clear", "the search field's clear button").click()
        self.wait("the countries with Munich under Recent", lambda s: self.countries_with_recent(s, "Munich"))
        self.shot("location-countries-recents")
        self.no_matches(search)
        if pushed:
            self.picker_back()
            self.wait("home, the page closed", lambda s: self.on_home(s) and self.picker(s) is None)
        else:
            self.in_picker(BUTTON, "Germany", "Germany among the countries").click()
            self.picker_level("Germany", self.country_tabs)
            self.shot("location-country-tabs")
            self.in_picker(BUTTON, "Bavaria", "Bavaria among the states").click()
            self.picker_level("Bavaria", self.region_tabs)
            self.shot("location-region")
            self.picker_back()
            self.picker_level("Germany", self.country_tabs)
            self.picker_back()
            self.picker_level("Choose location", lambda p: not p.find(TAB))

    def tour_settings(self):
        self.open_settings()
        self.wait("Sticky and the 10-minute preset", lambda s: self.radios_checked(s) == ["Sticky", "10 min"])
        self.shot("settings-sticky")
        self.reveal("radio button", "Rotating").click()
        self.wait("Rotating", lambda s: self.radios_checked(s) == ["Rotating"] and not s.has(BUTTON, "Increase"))
        self.shot("settings-rotating")
        self.reveal("radio button", "Sticky").click()
        self.wait("Sticky again", lambda s: self.radios_checked(s) == ["Sticky", "10 min"])
        field = "example.com or *.example.com"
        self.reveal(FIELD, field).click()
        a11y.type_text("not a host!")
        self.wait("the entry typed", lambda s: s.one(FIELD, field).text() == "not a host!")
        a11y.key("Return")
        self.shot("settings-bypass-error")
        self.reveal(FIELD, field).click()
        a11y.key("ctrl+a", "BackSpace")
        self.wait("the field emptied", lambda s: s.one(FIELD, field).text() == "")
        self.reveal(BUTTON, "App language").click()
        self.wait("the language sheet", lambda s: s.has("dialog", "App language") and s.has(BUTTON, "Deutsch"))
        self.shot("settings-language-sheet")
        self.wait("the sheet's close button", lambda s: s.one(BUTTON, "Close")).click()
        self.wait("the sheet closed", lambda s: not s.has("dialog", "App language"))
        self.reveal(BUTTON, "Sign out").click()
        self.wait("the sign-out dialog", lambda s: s.has("dialog", "Sign out of Vantrel?"))
        self.shot("settings-signout-dialog")
        self.wait("Cancel", lambda s: s.one(BUTTON, "Cancel")).click()
        self.wait("the dialog closed", lambda s: not s.has("dialog", "Sign out of Vantrel?"))
        self.close_settings()

    def tour_isp(self):
        self.use_plan(ISP_PLAN)
        self.open_picker()
        self.wait("the ISP picker with its country segments",
                  lambda s: (p := self.picker(s)) and p.headings == ["Choose an IP"]
                  and p.has("radio button", "DE"))
        self.shot("isp-picker")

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
        self.tour_location()
        self.tour_settings()
        self.tour_isp()

    def finish(self):
        if self.program:
            self.program.stop()
        try:
            self.untap_gateway()
        finally:
            if self.tap:
                self.tap.close()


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
    started = time.monotonic()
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
    where = f"{args.mode} pass at {args.size[0]}x{args.size[1]} ({time.monotonic() - started:.0f} s)"
    if j.faults:
        log(f"{where}: every step ran, {len(j.faults)} fault(s) above")
        return 1
    log(f"{where}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
