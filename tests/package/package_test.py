#!/usr/bin/python3
"""scripts/package on a real build tree, then the image it made, started like a user would:

  outputs   the AppImage (ELF runtime marked as an image), the update package (manifest of this
            version, the AppImage inside byte for byte), the signed feed (the signature checks out
            with openssl; the release's artifact and manual download are the published files)
  contents  desktop entry, icons, AppRun, updater library beside the program, installed manifest,
            qt.conf, data; every library an ELF file of the image needs resolves inside the image
            or is one left to the host
  running   under a virtual X server with a session bus and keyring, against the simulated
            service, mounted (when FUSE is there) and from a temporary copy: the window titled
            "Vantrel" with window class "vantrel" (the desktop entry's StartupWMClass) appears,
            no bundled library, Qt plugin or QML module is taken from the host, the launcher's
            start-up hook found the installation, no QML import fails, SIGTERM ends the program
            with status 0 and the mount or copy goes away

Run inside tests/support/with-keyring (see CMakeLists.txt); it starts its own Xvfb, which picks a
free display itself (xvfb-run -a can race with other suites starting theirs):
  package_test.py --source SOURCE_DIR --build BUILD_DIR
Exit status 77 skips: neither mounting nor a temporary copy works here.
"""
import argparse
import base64
import importlib.util
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

SKIP = 77


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(argv, **kw):
    res = subprocess.run(argv, text=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw)
    if res.returncode != 0:
        raise Failure(f"{' '.join(map(str, argv))} failed ({res.returncode}):\n{res.stdout}")
    return res.stdout


def load_bundler(source):
    spec = importlib.util.spec_from_file_location("make_appdir", os.path.join(source, "tools", "appimage", "make_appdir.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def version_of(source):
    values = {}
    with open(os.path.join(source, "VERSION")) as f:
        for line in f:
            m = re.match(r"^(VANTREL_[A-Z_]+)=(.*)$", line.strip())
            if m:
                values[m.group(1)] = m.group(2)
    return values["VANTREL_VERSION"], values["VANTREL_BUILD_NUMBER"]


# ---- outputs ----

def check_outputs(out, build, version, build_number):
    name = f"Vantrel-{version}-x86_64"
    image, package = os.path.join(out, f"{name}.AppImage"), os.path.join(out, f"{name}.nupkg")
    with open(image, "rb") as f:
        head = f.read(16)
    check(head[:4] == b"\x7fELF" and head[8:11] == b"AI\x02", f"{image} does not start as an image runtime")
    check(os.access(image, os.X_OK), "the AppImage is not executable")

    with zipfile.ZipFile(package) as z:
        names = z.namelist()
        check("vantrel.nuspec" in names, f"no vantrel.nuspec in the package: {names}")
        nuspec = z.read("vantrel.nuspec").decode()
        check(f"<id>vantrel</id>" in nuspec and f"<version>{version}</version>" in nuspec,
              f"package manifest is not vantrel {version}:\n{nuspec}")
        entry = f"{name}.AppImage"
        check(entry in names, f"no {entry} in the package: {names}")
        with z.open(entry) as inside, open(image, "rb") as outside:
            check(inside.read() == outside.read(), "the AppImage in the package differs from the one built")

    publish = os.path.join(out, "publish")
    envelope = json.load(open(os.path.join(publish, "desktop", "linux", "x64", "stable.json")))
    payload = base64.b64decode(envelope["payloadBase64"])
    signature = base64.b64decode(envelope["signatureBase64"])
    public = base64.b64decode(open(os.path.join(out, "feed-key", "feed-key.pub")).read().strip())
    with tempfile.TemporaryDirectory() as tmp:
        # An Ed25519 public key as SubjectPublicKeyInfo: fixed prefix, then the 32 key bytes.
        der = bytes.fromhex("302a300506032b6570032100") + public
        for file, data in (("key.der", der), ("payload", payload), ("sig", signature)):
            with open(os.path.join(tmp, file), "wb") as f:
                f.write(data)
        res = subprocess.run(["openssl", "pkeyutl", "-verify", "-pubin", "-inkey", "key.der", "-keyform", "DER",
                              "-rawin", "-in", "payload", "-sigfile", "sig"], cwd=tmp, text=True,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        check(res.returncode == 0, f"the feed's signature does not verify: {res.stdout}")
    feed = json.loads(payload)
    check(feed["platform"] == "linux" and feed["architecture"] == "x64" and feed["distribution"] == "desktop",
          f"feed is not for desktop/linux/x64: {feed}")
    (release,) = feed["releases"]
    check(release["applicationId"] == "vantrel" and release["displayVersion"] == version
          and release["build"] == int(build_number) and release["enabled"] is True,
          f"release record: {release}")
    artifact = release["artifact"]
    digest = run([os.path.join(build, "vantrel-feed"), "digest", package]).split()
    check(artifact["sha256"] == digest[0] and artifact["byteLength"] == int(digest[1]) and artifact["format"] == "nupkg",
          f"artifact {artifact} is not the package ({digest})")
    for rel in (artifact["relativePath"], release["manualDownloadPath"]):
        check(os.path.isfile(os.path.join(publish, rel)), f"{rel} is not published")
    check(open(os.path.join(publish, release["manualDownloadPath"]), "rb").read() == open(image, "rb").read(),
          "the published manual download is not the AppImage")
    return image


# ---- contents ----

def check_contents(image, work, bundler, version):
    extract = os.path.join(work, "extract")
    os.makedirs(extract)
    run([image, "--appimage-extract"], cwd=extract)
    root = os.path.join(extract, "squashfs-root")

    check(os.readlink(os.path.join(root, "AppRun")) == "usr/bin/vantrel", "AppRun does not lead to usr/bin/vantrel")
    for rel in ("usr/bin/vantrel", "usr/bin/vantrel_app", "usr/bin/lib/libvantrel_updater.so"):
        check(os.access(os.path.join(root, rel), os.X_OK), f"{rel} missing or not executable")
    for rel in ("usr/bin/qt.conf", "vantrel.png", ".DirIcon", "usr/share/icons/hicolor/scalable/apps/vantrel.svg",
                "usr/share/icons/hicolor/256x256/apps/vantrel.png", "usr/bin/assets/i18n", "usr/bin/assets/geo",
                "usr/bin/assets/fonts", "usr/bin/assets/flags", "usr/bin/assets/brand"):
        check(os.path.exists(os.path.join(root, rel)), f"{rel} missing from the image")
    manifest = open(os.path.join(root, "usr/bin/sq.version")).read()
    check("<id>vantrel</id>" in manifest and f"<version>{version}</version>" in manifest,
          f"installed manifest is not vantrel {version}:\n{manifest}")

    for desktop in ("vantrel.desktop", "usr/share/applications/vantrel.desktop"):
        path = os.path.join(root, desktop)
        run(["desktop-file-validate", path])
        entries = dict(line.split("=", 1) for line in open(path).read().splitlines() if "=" in line)
        check(entries.get("StartupWMClass") == "vantrel" and entries.get("Categories") == "Network;"
              and entries.get("Icon") == "vantrel" and entries.get("Exec", "").split()[0] == "vantrel",
              f"{desktop}: {entries}")

    # Every library an ELF file of the image needs: inside the image, or left to the host.
    problems = []
    for path in bundler.elf_files(root):
        names = bundler.needed(path)
        if not names:
            continue
        where = bundler.resolved(path)
        for name in names:
            if bundler.is_host_library(name):
                continue
            target = where.get(name)
            rel = os.path.relpath(path, root)
            if target is None:
                problems.append(f"{rel}: {name} not found")
            elif not os.path.realpath(target).startswith(root + os.sep):
                problems.append(f"{rel}: {name} from the host ({target})")
    check(not problems, "libraries resolved wrongly:\n  " + "\n  ".join(problems))
    return json.load(open(os.path.join(root, "usr/share/doc/vantrel/bundle.json")))


# ---- running ----

def start_simulator(build, work):
    out = open(os.path.join(work, "sim.out"), "w+")
    sim = subprocess.Popen([os.path.join(build, "vantrel-sim"), "--demo", "--state-dir", os.path.join(work, "sim")],
                           stdout=out, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        out.seek(0)
        text = out.read()
        if re.search(r"^ready$", text, re.M):
            return sim, dict(re.findall(r"^(\w+)=(.*)$", text, re.M))
        if sim.poll() is not None:
            break
        time.sleep(0.1)
    raise Failure("the simulator did not start:\n" + text)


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


def find_window(deadline, proc):
    while time.monotonic() < deadline and proc.poll() is None:
        tree = subprocess.run(["xwininfo", "-root", "-tree"], text=True, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL).stdout
        for line in tree.splitlines():
            m = re.match(r"\s*(0x[0-9a-f]+) \"Vantrel\": \(", line)
            if m:
                props = subprocess.run(["xprop", "-id", m.group(1), "WM_CLASS", "_NET_WM_PID"], text=True,
                                       stdout=subprocess.PIPE).stdout
                pid = re.search(r"_NET_WM_PID\(CARDINAL\) = (\d+)", props)
                cls = re.search(r'WM_CLASS\(STRING\) = "([^"]*)", "([^"]*)"', props)
                if pid and cls:
                    return int(pid.group(1)), cls.group(2)
        time.sleep(0.1)
    return None, None


def soname(path):
    out = subprocess.run(["readelf", "-d", "-W", path], text=True, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL).stdout
    m = re.search(r"\(SONAME\)\s+Library soname: \[([^\]]+)\]", out)
    return m.group(1) if m else os.path.basename(path)


def environ_of(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        return dict(item.decode().split("=", 1) for item in f.read().split(b"\0") if b"=" in item)


def run_image(image, mode, sim, bundle, work):
    env = {k: v for k, v in os.environ.items() if not re.match(r"(?i)^(https?|all|no)_proxy$", k)}
    env.pop("QT_QPA_PLATFORM", None)
    env["GSETTINGS_BACKEND"] = "keyfile"
    if mode == "copy":
        env["APPIMAGE_EXTRACT_AND_RUN"] = "1"
    log_path = os.path.join(work, f"app-{mode}.log")
    log = open(log_path, "w+")
    proc = subprocess.Popen([image, "--service-origin", sim["api"], "--ca-file", sim["ca"], "--ip-info", sim["ipinfo"]],
                            env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        pid, window_class = find_window(time.monotonic() + 90, proc)
        log.seek(0)
        text = log.read()
        if pid is None:
            if "cannot mount the image" in text and "extracting the image failed" in text:
                return "skip", f"FUSE is unavailable and running from a temporary copy failed too:\n{text}"
            raise Failure(f"no window titled \"Vantrel\" ({mode}; exit {proc.poll()}):\n{text}")
        used = "copy" if mode == "copy" or "running from a temporary copy" in text else "mount"
        check(window_class == "vantrel", f"window class {window_class!r}, the desktop entry says 'vantrel'")
        if used == "mount":
            check(pid == proc.pid, f"the window belongs to {pid}, not to the started image {proc.pid}")

        environment = environ_of(pid)
        appdir = environment.get("APPDIR", "")
        check(appdir and environment.get("APPIMAGE") == os.path.realpath(image),
              f"APPDIR/APPIMAGE of the program: {appdir!r}, {environment.get('APPIMAGE')!r}")
        check(os.readlink(f"/proc/{pid}/exe") == os.path.join(appdir, "usr/bin/vantrel_app"),
              f"the program runs from {os.readlink(f'/proc/{pid}/exe')}")
        mounted = any(line.split()[4] == appdir for line in open("/proc/self/mountinfo"))
        check(mounted == (used == "mount"), f"{appdir} mounted: {mounted}, mode {used}")

        # The launcher's start-up hook located the installation beside the image.
        hook_dir = os.path.join(os.path.dirname(os.path.realpath(image)), ".vantrel-updates", "bootstrap-empty")
        check(os.path.isdir(hook_dir), f"{hook_dir} missing: the updater's start-up hook did not run")

        # Let late loads happen (TLS, keyring), then nothing that the image bundles may come
        # from the host.
        time.sleep(3)
        bundled = set(bundle["bundled"])
        wrong, ours = set(), set()
        with open(f"/proc/{pid}/maps") as maps:
            for line in maps:
                fields = line.split()
                if len(fields) < 6 or not fields[5].startswith("/"):
                    continue
                path = fields[5]
                if path.startswith(appdir + "/"):
                    ours.add(os.path.relpath(path, appdir))
                elif ".so" in os.path.basename(path) and ("/qt6/" in path or soname(path) in bundled):
                    wrong.add(path)
        check(not wrong, "taken from the host instead of the image:\n  " + "\n  ".join(sorted(wrong)))
        # --ca-file makes the program load its TLS backend at start, which opens OpenSSL by name.
        for rel in ("usr/plugins/tls/libqopensslbackend.so", "usr/lib/libssl.so.3", "usr/lib/libcrypto.so.3",
                    "usr/plugins/platforms/libqxcb.so",
                    "usr/qml/QtQuick/Controls/Basic/libqtquickcontrols2basicstyleplugin.so"):
            check(rel in ours, f"{rel} is not in use from the image")

        log.seek(0)
        text = log.read()
        bad = [l for l in text.splitlines()
               if re.search(r"is not installed|Cannot load library|Could not (load|find) the Qt platform plugin|"
                            r"plugin .* not found|failed to load component", l)]
        check(not bad, "errors in the program's output:\n" + "\n".join(bad))

        proc.send_signal(signal.SIGTERM)
        try:
            code = proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end after SIGTERM")
        check(code == 0, f"exit status {code} after SIGTERM:\n{text}")
        deadline = time.monotonic() + 10
        while os.path.exists(appdir) and time.monotonic() < deadline:
            time.sleep(0.05)
        if os.path.exists(appdir):
            log.seek(0)
            said = [l for l in log.read().splitlines() if l.startswith("image runtime:")]
            raise Failure(f"{appdir} is still there after the program ended" + "".join("\n  " + l for l in said))
        return used, None
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--build", required=True)
    args = ap.parse_args()
    source, build = os.path.abspath(args.source), os.path.abspath(args.build)
    bundler = load_bundler(source)
    version, build_number = version_of(source)
    for var in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
        os.environ.pop(var, None)

    work = tempfile.mkdtemp(prefix="vantrel-package-test.")
    sim = xvfb = None
    try:
        out = os.path.join(work, "dist")
        started = time.monotonic()
        report = run([os.path.join(source, "scripts", "package"), "--build-dir", build, "--no-build", "--fast",
                      "--output", out])
        print("\n".join(report.rstrip().splitlines()[-5:]))
        print(f"packaged in {time.monotonic() - started:.1f} s")
        image = check_outputs(out, build, version, build_number)
        print("outputs: ok")
        bundle = check_contents(image, work, bundler, version)
        print(f"contents: ok ({len(bundle['bundled'])} libraries bundled)")
        xvfb = start_xvfb()
        sim_proc, sim = start_simulator(build, work)
        sim = sim_proc, sim
        skipped = []
        for mode in ("mount", "copy"):
            used, why = run_image(image, mode, sim[1], bundle, work)
            if used == "skip":
                skipped.append(why)
                continue
            print(f"running ({mode}): ok, {'mounted' if used == 'mount' else 'from a temporary copy'}")
        if len(skipped) == 2:
            print("SKIP: " + skipped[0])
            return SKIP
        return 0
    except Failure as e:
        print(f"FAIL: {e}", file=sys.stderr)
        return 1
    finally:
        for proc in (sim[0] if sim else None, xvfb):
            if proc:
                proc.terminate()
                proc.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
