#!/usr/bin/python3
"""Figures of the application image, started by run.sh inside a virtual X server and session:

  size   the image's size against the 60 MB target, and what it is made of: each part's files
         packed alone with the image's own compression, so the shares add up to about the whole
  start  spawn → the window titled "Vantrel" mapped (the X server's MapNotify; no window manager),
         alternating in every round between
           build    the unpacked build tree (build/vantrel_app)
           image    the image, mounted (what a user starts)
           files    the image's files extracted to disk (the bundle without FUSE)
           copy     the image run from a temporary copy (no FUSE: containers, CI)
         and the image's extra time over the build against the +200 ms target
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import tempfile
import time

from Xlib import X, display

TARGET_MB = 60
TARGET_EXTRA_MS = 200

# First match wins, on the path inside the image.
PARTS = [
    ("ICU data (libicudata)", lambda p: os.path.basename(p).startswith("libicudata")),
    ("ICU code", lambda p: os.path.basename(p).startswith("libicu")),
    ("Qt libraries", lambda p: p.startswith("usr/lib/libQt6")),
    ("other libraries", lambda p: p.startswith("usr/lib/")),
    ("Qt plugins", lambda p: p.startswith("usr/plugins/")),
    ("QML modules", lambda p: p.startswith("usr/qml/")),
    ("data files (fonts, flags, catalog, texts)", lambda p: p.startswith("usr/bin/assets/")),
    ("the program, launcher and updater", lambda p: p.startswith("usr/bin/")),
    ("desktop entry, icons, notices", lambda p: True),
]


def squash(src, out):
    subprocess.run(["mksquashfs", src, out, "-root-owned", "-noappend", "-no-progress", "-quiet", "-no-xattrs",
                    "-comp", "zstd", "-Xcompression-level", "19"], check=True, stdout=subprocess.DEVNULL)
    return os.path.getsize(out)


def sizes(image, work):
    root = os.path.join(work, "files")
    os.makedirs(root, exist_ok=True)
    subprocess.run([image, "--appimage-extract"], cwd=root, check=True, stdout=subprocess.DEVNULL)
    tree = os.path.join(root, "squashfs-root")
    offset = int(subprocess.run([image, "--appimage-offset"], check=True, text=True,
                                stdout=subprocess.PIPE).stdout)
    total = os.path.getsize(image)
    print(f"image: {os.path.basename(image)}  {total / 1e6:.1f} MB  (runtime {offset / 1e6:.2f} MB + squashfs "
          f"{(total - offset) / 1e6:.1f} MB, zstd level 19)  [{'within' if total <= TARGET_MB * 1e6 else 'OVER'} "
          f"{TARGET_MB} MB]")

    groups = {name: [] for name, _ in PARTS}
    for dirpath, _, files in os.walk(tree):
        for f in files:
            rel = os.path.relpath(os.path.join(dirpath, f), tree)
            groups[next(name for name, match in PARTS if match(rel))].append(rel)
    rows = []
    for name, files in groups.items():
        part = os.path.join(work, "part")
        shutil.rmtree(part, ignore_errors=True)
        raw = 0
        for rel in files:
            src, dst = os.path.join(tree, rel), os.path.join(part, rel)
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            if os.path.islink(src):
                os.symlink(os.readlink(src), dst)
            else:
                os.link(src, dst)
                raw += os.path.getsize(src)
        packed = squash(part, os.path.join(work, "part.sqfs")) if files else 0
        rows.append((name, len(files), raw, packed))
    whole = sum(r[3] for r in rows)
    print("  part                                         files   on disk    packed   share")
    for name, count, raw, packed in sorted(rows, key=lambda r: -r[3]):
        print(f"  {name:44s} {count:5d} {raw / 1e6:8.1f} MB {packed / 1e6:6.1f} MB {100 * packed / whole:5.1f} %")
    shutil.rmtree(os.path.join(work, "part"), ignore_errors=True)
    return tree


class MapWatch:
    """The first top-level window named "Vantrel" wider than 1 pixel that gets mapped."""

    def __init__(self):
        self.d = display.Display()
        self.d.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.d.sync()

    def drain(self):
        while self.d.pending_events():
            self.d.next_event()

    def wait(self, deadline):
        while time.monotonic() < deadline:
            while self.d.pending_events():
                e = self.d.next_event()
                if e.type != X.MapNotify:
                    continue
                at = time.monotonic()
                try:
                    name = e.window.get_wm_name()
                    geo = e.window.get_geometry()
                except Exception:
                    continue
                if name == "Vantrel" and geo.width > 1:
                    return at
            time.sleep(0.002)
        return None


def drop_caches():
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def mounts_of(image):
    base = os.path.basename(image)
    return [l for l in open("/proc/self/mountinfo") if f" {base} " in l]


def start(kind, argv, env, watch, image, drop):
    if drop:
        drop_caches()
    watch.drain()
    t0 = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    mapped = watch.wait(t0 + 60)
    time.sleep(1.5)
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    # The next start begins when this one's mount or copy is gone.
    deadline = time.monotonic() + 10
    while mounts_of(image) and time.monotonic() < deadline:
        time.sleep(0.02)
    return None if mapped is None else (mapped - t0) * 1000


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True)
    ap.add_argument("--image", required=True)
    ap.add_argument("--work", default=tempfile.gettempdir())
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--drop-caches", action="store_true")
    ap.add_argument("app_args", nargs="*")
    args = ap.parse_args()

    tree = sizes(args.image, args.work)

    env = dict(os.environ)
    env.pop("QT_QPA_PLATFORM", None)
    copy_env = dict(env, APPIMAGE_EXTRACT_AND_RUN="1")
    variants = [
        ("build", [os.path.join(args.build, "vantrel_app")], env),
        ("image", [args.image], env),
        ("files", [os.path.join(tree, "AppRun")], env),
        ("copy", [args.image], copy_env),
    ]
    watch = MapWatch()
    times = {name: [] for name, _, _ in variants}
    # One start of each to warm up what every later start shares (fonts, shader caches).
    for name, argv, e in variants:
        start(name, argv + args.app_args, e, watch, args.image, False)
    for n in range(args.rounds):
        order = variants if n % 2 == 0 else list(reversed(variants))
        for name, argv, e in order:
            ms = start(name, argv + args.app_args, e, watch, args.image, args.drop_caches)
            if ms is not None:
                times[name].append(ms)
        print(f"  round {n + 1}: " + "  ".join(f"{k} {v[-1]:.0f}" for k, v in times.items() if v), flush=True)

    caches = "page cache dropped before every start" if args.drop_caches else "page cache warm"
    load = ", ".join(f"{x:.1f}" for x in os.getloadavg())
    print(f"start to the window (median of {args.rounds}, ms from spawn to the window mapped; {caches}; "
          f"load average {load}):")
    median = {k: statistics.median(v) for k, v in times.items() if v}
    labels = {"build": "unpacked build", "image": "image, mounted", "files": "image's files on disk (no FUSE)",
              "copy": "image, temporary copy (no FUSE)"}
    for name in ("build", "image", "files", "copy"):
        if name not in median:
            print(f"  {labels[name]:34s}   no window")
            continue
        line = f"  {labels[name]:34s} {median[name]:6.0f}"
        if name != "build" and "build" in median:
            extra = median[name] - median["build"]
            line += f"  {extra:+5.0f} ms over the build"
            if name == "image":
                line += f"  [{'within' if extra <= TARGET_EXTRA_MS else 'OVER'} +{TARGET_EXTRA_MS} ms]"
        print(line)


if __name__ == "__main__":
    main()
