#!/usr/bin/python3
"""Puts the application directory of the image together from a build tree:

  AppRun -> usr/bin/vantrel          the entry (launcher: updater hook, then vantrel_app)
  vantrel.desktop, vantrel.png, .DirIcon
  .prefetch                          what a start reads, for the runtime to read ahead
  usr/bin/vantrel_app, qt.conf, sq.version (installed manifest), assets/, lib/libvantrel_updater.so
  usr/lib/                           every shared library the programs, plugins and QML modules
                                     need, except those every desktop provides (HOST_LIBRARIES)
  usr/plugins/                       Qt's platform, image, icon, TLS and input plugins
  usr/qml/                           Qt's QML modules that the program imports (our own are
                                     linked into the program)
  usr/share/applications, icons, doc

Libraries are found by following DT_NEEDED from every ELF file in the tree and resolving names
with ldd; run paths are rewritten to $ORIGIN-relative ones with patchelf, so that nothing in
the environment (LD_LIBRARY_PATH) leaks into the programs the client starts.

  make_appdir.py --build BUILD_DIR --source SOURCE_DIR --appdir OUT --version V
"""
import argparse
import fnmatch
import json
import os
import re
import shutil
import subprocess
import sys

APP_ID = "vantrel"

# Libraries left to the host, by file name pattern, with the reason. Everything else the
# programs need is bundled.
HOST_LIBRARIES = [
    ("C library and dynamic loader (glibc 2.36 or newer)",
     ["ld-linux-*.so.*", "libc.so.*", "libm.so.*", "libdl.so.*", "libpthread.so.*", "librt.so.*",
      "libresolv.so.*", "libutil.so.*", "libmvec.so.*", "libanl.so.*", "libnsl.so.*", "libBrokenLocale.so.*"]),
    ("C++ runtime of GCC 12 or newer; graphics drivers load the host's copy anyway",
     ["libstdc++.so.*", "libgcc_s.so.*"]),
    ("OpenGL, EGL and GLX through the host's drivers",
     ["libGL.so.*", "libEGL.so.*", "libGLX.so.*", "libGLdispatch.so.*", "libOpenGL.so.*", "libGLESv2.so.*",
      "libgbm.so.*", "libdrm.so.*"]),
    ("X11 and xcb protocol client libraries",
     ["libX11.so.*", "libX11-xcb.so.*", "libXau.so.*", "libXdmcp.so.*", "libXext.so.*", "libXrender.so.*",
      "libXi.so.*", "libXfixes.so.*", "libXrandr.so.*", "libXcursor.so.*", "libXinerama.so.*", "libSM.so.*",
      "libICE.so.*", "libxcb.so.*", "libxcb-*.so.*"]),
    ("Wayland client libraries and the keyboard map library of X11 and Wayland",
     ["libwayland-*.so.*", "libxkbcommon.so.*", "libxkbcommon-x11.so.*"]),
    ("fontconfig and FreeType, which must match the host's font configuration",
     ["libfontconfig.so.*", "libfreetype.so.*"]),
    ("D-Bus and GLib, part of every desktop session",
     ["libdbus-1.so.*", "libglib-2.0.so.*", "libgobject-2.0.so.*", "libgio-2.0.so.*", "libgmodule-2.0.so.*",
      "libgthread-2.0.so.*"]),
    ("compression and crypto libraries of the base system, which the host's D-Bus library loads "
     "(through libsystemd) before ours would be",
     ["libz.so.*", "libzstd.so.*", "liblz4.so.*", "liblzma.so.*", "libgcrypt.so.*", "libgpg-error.so.*",
      "libcap.so.*"]),
]

# The xcb utility libraries are not part of the xcb protocol library and often missing.
BUNDLED_DESPITE_PATTERN = ["libxcb-icccm.so.*", "libxcb-image.so.*", "libxcb-keysyms.so.*",
                           "libxcb-render-util.so.*", "libxcb-util.so.*", "libxcb-cursor.so.*",
                           "libxcb-ewmh.so.*"]

# Qt plugins, relative to Qt's plugin folder. The offscreen platform serves headless use.
QT_PLUGINS = [
    "platforms/libqxcb.so",
    "platforms/libqoffscreen.so",
    "xcbglintegrations/libqxcb-glx-integration.so",
    "xcbglintegrations/libqxcb-egl-integration.so",
    "imageformats/libqsvg.so",
    "imageformats/libqjpeg.so",
    "imageformats/libqgif.so",
    "imageformats/libqico.so",
    "iconengines/libqsvgicon.so",
    "tls/libqopensslbackend.so",
    "tls/libqcertonlybackend.so",
    "platforminputcontexts/libcomposeplatforminputcontextplugin.so",
    "platforminputcontexts/libibusplatforminputcontextplugin.so",
]

# Libraries that nothing links but that are opened by name at run time (ldd cannot see them),
# with the other names they are opened by. Qt's TLS backend asks for libssl.so and libcrypto.so,
# the names of the development links, which are first found in the image this way; the
# program itself links libcrypto.so.3, and both must be the same file.
OPENED_AT_RUN_TIME = {
    "libssl.so.3": ["libssl.so"],
    "libcrypto.so.3": ["libcrypto.so"],
    "libsecret-1.so.0": [],  # the keyring library's Secret Service backend
}

QT_CONF = """[Paths]
Prefix = ..
Libraries = lib
Plugins = plugins
QmlImports = qml
Translations = translations
"""

ICON_SIZES = [16, 24, 32, 48, 64, 128, 256, 512]


def is_host_library(name):
    """Whether a library (file name or soname) is left to the host."""
    if any(fnmatch.fnmatch(name, p) for p in BUNDLED_DESPITE_PATTERN):
        return False
    return any(fnmatch.fnmatch(name, p) for _, patterns in HOST_LIBRARIES for p in patterns)


def run(argv, **kw):
    return subprocess.run(argv, check=True, text=True, stdout=subprocess.PIPE, **kw).stdout


def is_elf(path):
    if os.path.islink(path) or not os.path.isfile(path):
        return False
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def needed(path):
    out = run(["readelf", "-d", "-W", path])
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def resolved(path):
    """soname -> path as the dynamic loader of this machine resolves them for `path`."""
    out = subprocess.run(["ldd", path], text=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    found = {}
    for line in out.splitlines():
        m = re.match(r"\s*(\S+) => (.+?) \(0x", line)
        if m:
            found[m.group(1)] = m.group(2)
        elif re.match(r"\s*(\S+) => not found", line):
            found[line.split()[0]] = None
    return found


def qt_path(key):
    for tool in ("qtpaths6", "/usr/lib/qt6/bin/qtpaths6", "/usr/lib/qt6/bin/qtpaths"):
        try:
            return run([tool, "--query", key]).strip()
        except (OSError, subprocess.CalledProcessError):
            continue
    sys.exit(f"make_appdir: cannot ask Qt for {key} (qtpaths6)")


def qmlimportscanner():
    for candidate in ("/usr/lib/qt6/libexec/qmlimportscanner",
                      os.path.join(qt_path("QT_INSTALL_LIBEXECS"), "qmlimportscanner")):
        if os.access(candidate, os.X_OK):
            return candidate
    sys.exit("make_appdir: qmlimportscanner not found (package qt6-declarative-dev-tools)")


def copy_file(src, dst, mode=None):
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    shutil.copyfile(src, dst)
    shutil.copystat(src, dst)
    if mode is not None:
        os.chmod(dst, mode)


def copy_qml_module(src, dst):
    """A module's own files and resource folders; nested modules (own qmldir) and designer
    metadata are separate and only come when imported."""
    for entry in sorted(os.listdir(src)):
        s, d = os.path.join(src, entry), os.path.join(dst, entry)
        if os.path.isdir(s):
            if os.path.exists(os.path.join(s, "qmldir")) or entry == "designer":
                continue
            shutil.copytree(s, d, symlinks=False, dirs_exist_ok=True)
        else:
            copy_file(os.path.realpath(s), d)


def qml_modules(source, build, qt_qml):
    """Qt's QML modules that the program's QML imports, directly or through other modules."""
    out = run([qmlimportscanner(), "-rootPath", os.path.join(source, "app"),
               "-importPath", os.path.join(build, "qml"), qt_qml])
    modules = []
    root = os.path.realpath(qt_qml)
    for entry in json.loads(out):
        path = entry.get("path")
        if entry.get("type") != "module" or not path:
            continue
        path = os.path.realpath(path)
        if path.startswith(root + os.sep):
            modules.append((entry["name"], os.path.relpath(path, root)))
    return sorted(set(modules))


def system_libraries():
    """soname -> path from the dynamic loader's cache, for this machine's architecture."""
    out = run(["/sbin/ldconfig", "-p"])
    arch = "x86-64" if os.uname().machine == "x86_64" else "AArch64"
    found = {}
    for line in out.splitlines():
        m = re.match(r"\s*(\S+) \(([^)]*)\) => (\S+)", line)
        if m and arch in m.group(2):
            found.setdefault(m.group(1), m.group(3))
    return found


def bundle_libraries(appdir, lib_dir):
    """Copies every needed library that the host does not provide into lib_dir, following the
    dependencies of everything copied. Returns {soname: source path} and the host names used."""
    queue = list(elf_files(appdir))
    present = {os.path.basename(p) for p in queue}
    bundled, host, missing = {}, set(), []
    cache = system_libraries()
    for name, aliases in OPENED_AT_RUN_TIME.items():
        if name not in cache:
            sys.exit(f"make_appdir: {name} is not installed")
        dst = os.path.join(lib_dir, name)
        copy_file(os.path.realpath(cache[name]), dst, 0o755)
        for alias in aliases:
            os.symlink(name, os.path.join(lib_dir, alias))
        bundled[name] = os.path.realpath(cache[name])
        present.add(name)
        queue.append(dst)
    while queue:
        path = queue.pop()
        names = needed(path)
        where = resolved(path) if names else {}
        for name in names:
            if is_host_library(name):
                host.add(name)
                continue
            if name in present:
                continue
            src = where.get(name)
            if not src:
                missing.append(f"{name} (needed by {os.path.relpath(path, appdir)})")
                continue
            real = os.path.realpath(src)
            dst = os.path.join(lib_dir, name)
            copy_file(real, dst, 0o755)
            bundled[name] = real
            present.add(name)
            queue.append(dst)
    if missing:
        sys.exit("make_appdir: libraries not found: " + ", ".join(sorted(set(missing))))
    return bundled, host


def elf_files(appdir):
    for dirpath, _, files in os.walk(appdir):
        for f in files:
            p = os.path.join(dirpath, f)
            if is_elf(p):
                yield p


def set_run_paths(appdir, lib_dir):
    for path in elf_files(appdir):
        if not needed(path):
            continue
        rel = os.path.relpath(lib_dir, os.path.dirname(path))
        runpath = "$ORIGIN" if rel == "." else "$ORIGIN/" + rel
        subprocess.run(["patchelf", "--set-rpath", runpath, path], check=True)


def prefetch_list(appdir, lib_dir, modules):
    """The files a start reads, in about the order it reads them: the libraries in the loader's
    order for the program, its plugins and QML modules, then the data read at start. The image
    runtime reads them ahead (".prefetch"); ICU's data, large and read sparsely, is left out."""
    order = []

    def add(path):
        if path.startswith(appdir + os.sep) and path not in order and os.path.getsize(path) < 16 * 1024 * 1024:
            order.append(path)

    def with_libraries(path):
        add(path)
        for target in resolved(path).values():  # in ldd's order, which is the loader's
            if target:
                add(os.path.realpath(target))

    bin_dir = os.path.join(appdir, "usr", "bin")
    add(os.path.join(bin_dir, APP_ID))
    with_libraries(os.path.join(bin_dir, "lib", "libvantrel_updater.so"))
    with_libraries(os.path.join(bin_dir, "vantrel_app"))
    for rel in QT_PLUGINS:
        if rel.startswith(("platforms/libqxcb", "xcbglintegrations/libqxcb-glx", "tls/libqopenssl", "imageformats/libqsvg",
                           "iconengines/")):
            with_libraries(os.path.join(appdir, "usr", "plugins", rel))
    for _, rel in modules:
        for entry in sorted(os.listdir(os.path.join(appdir, "usr", "qml", rel))):
            if entry.endswith(".so"):
                with_libraries(os.path.join(appdir, "usr", "qml", rel, entry))
    assets = os.path.join(bin_dir, "assets")
    for sub in ("fonts", "i18n", "geo"):
        for dirpath, _, files in sorted(os.walk(os.path.join(assets, sub))):
            for f in sorted(files):
                add(os.path.join(dirpath, f))
    return [os.path.relpath(p, appdir) for p in order]


def copyright_files(appdir, sources):
    """The Debian copyright file of each package a bundled file comes from."""
    if not sources or not shutil.which("dpkg"):
        return []
    res = subprocess.run(["dpkg", "-S", *sorted(set(sources))], text=True, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    packages = set()
    for line in res.stdout.splitlines():
        if ": " in line:
            for pkg in line.split(": ", 1)[0].split(", "):
                packages.add(pkg.split(":")[0])
    copied = []
    for pkg in sorted(packages):
        src = f"/usr/share/doc/{pkg}/copyright"
        if os.path.exists(src):
            copy_file(src, os.path.join(appdir, "usr/share/doc", pkg, "copyright"))
            copied.append(pkg)
    return copied


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--appdir", required=True)
    ap.add_argument("--version", required=True)
    args = ap.parse_args()
    build, source, appdir = (os.path.abspath(p) for p in (args.build, args.source, args.appdir))

    if os.path.exists(appdir):
        shutil.rmtree(appdir)
    usr = os.path.join(appdir, "usr")
    bin_dir, lib_dir = os.path.join(usr, "bin"), os.path.join(usr, "lib")
    os.makedirs(bin_dir)
    os.makedirs(lib_dir)

    # Our programs. The updater library sits in lib/ beside the program, where the update
    # adapter looks for it; the installed manifest beside the program, where the library does.
    ours = {
        os.path.join(build, "vantrel_app"): os.path.join(bin_dir, "vantrel_app"),
        os.path.join(build, "appimage", "vantrel-launcher"): os.path.join(bin_dir, APP_ID),
        os.path.join(build, "lib", "libvantrel_updater.so"): os.path.join(bin_dir, "lib", "libvantrel_updater.so"),
    }
    for src, dst in ours.items():
        if not os.path.exists(src):
            sys.exit(f"make_appdir: {src} is missing: build it first")
        copy_file(src, dst, 0o755)
        subprocess.run(["strip", "--strip-unneeded", dst], check=True)
    manifest = run([os.path.join(build, "vantrel-nupkg"), "manifest", "--id", APP_ID, "--version", args.version])
    with open(os.path.join(bin_dir, "sq.version"), "w") as f:
        f.write(manifest)
    with open(os.path.join(bin_dir, "qt.conf"), "w") as f:
        f.write(QT_CONF)

    # Shipped data: every staged folder but the build's own bookkeeping.
    assets = os.path.join(build, "assets")
    for entry in sorted(os.listdir(assets)):
        src = os.path.join(assets, entry)
        if os.path.isdir(src) and entry != "CMakeFiles" and not entry.endswith("-build"):
            shutil.copytree(src, os.path.join(bin_dir, "assets", entry), symlinks=False)

    # Qt plugins and QML modules.
    qt_plugins, qt_qml = qt_path("QT_INSTALL_PLUGINS"), qt_path("QT_INSTALL_QML")
    for rel in QT_PLUGINS:
        src = os.path.join(qt_plugins, rel)
        if not os.path.exists(src):
            sys.exit(f"make_appdir: Qt plugin {src} is missing (scripts/setup installs it)")
        copy_file(src, os.path.join(usr, "plugins", rel), 0o755)
    modules = qml_modules(source, build, qt_qml)
    for _, rel in modules:
        copy_qml_module(os.path.join(qt_qml, rel), os.path.join(usr, "qml", rel))

    bundled, host = bundle_libraries(appdir, lib_dir)
    set_run_paths(appdir, lib_dir)
    with open(os.path.join(appdir, ".prefetch"), "w") as f:
        f.write("".join(rel + "\n" for rel in prefetch_list(appdir, lib_dir, modules)))

    # Desktop entry and icons under the names the desktop looks for ("vantrel", the program's
    # desktop file name and window class).
    desktop = os.path.join(source, "tools", "appimage", f"{APP_ID}.desktop")
    copy_file(desktop, os.path.join(usr, "share", "applications", f"{APP_ID}.desktop"))
    copy_file(desktop, os.path.join(appdir, f"{APP_ID}.desktop"))
    glyph = os.path.join(source, "assets", "brand", "vantrel-glyph.svg")
    icons = os.path.join(usr, "share", "icons", "hicolor")
    copy_file(glyph, os.path.join(icons, "scalable", "apps", f"{APP_ID}.svg"))
    for size in ICON_SIZES:
        out = os.path.join(icons, f"{size}x{size}", "apps", f"{APP_ID}.png")
        os.makedirs(os.path.dirname(out), exist_ok=True)
        subprocess.run([os.path.join(build, "appimage", "vantrel-icon"), glyph, str(size), out], check=True)
    shutil.copyfile(os.path.join(icons, "256x256", "apps", f"{APP_ID}.png"), os.path.join(appdir, f"{APP_ID}.png"))
    os.symlink(f"{APP_ID}.png", os.path.join(appdir, ".DirIcon"))
    os.symlink(f"usr/bin/{APP_ID}", os.path.join(appdir, "AppRun"))

    doc = os.path.join(usr, "share", "doc", APP_ID)
    for name in ("ATTRIBUTION",):
        copy_file(os.path.join(source, name), os.path.join(doc, name))
    qt_sources = [os.path.realpath(os.path.join(qt_plugins, rel)) for rel in QT_PLUGINS]
    packages = copyright_files(appdir, list(bundled.values()) + qt_sources)

    report = {
        "version": args.version,
        "bundled": sorted(bundled),
        "host": sorted(host),
        "qml": [name for name, _ in modules],
        "plugins": QT_PLUGINS,
        "licences": packages,
    }
    with open(os.path.join(doc, "bundle.json"), "w") as f:
        json.dump(report, f, indent=2)
    print(f"{appdir}: {len(bundled)} libraries bundled, {len(host)} left to the host "
          f"({', '.join(sorted(host))}), {len(modules)} QML modules")


if __name__ == "__main__":
    main()
