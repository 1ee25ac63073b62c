#!/usr/bin/env bash
# The application image: its size and what it is made of, and its cold start to the window
# beside the unpacked build, measured in the same run (see package_bench.py).
#   bench/package/run.sh BUILD_DIR [rounds] [--drop-caches]
# Packs BUILD_DIR with scripts/package --no-build into a temporary folder first (the release
# compression), so build it first: cmake --build --preset release.
# --drop-caches empties the kernel's page cache before every start (root; it slows down
# everything else on the machine for a moment), so that every start reads from disk.
set -euo pipefail
build=$(cd "$1" && pwd)
rounds=${2:-5}
drop=${3:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

work=$(mktemp -d /tmp/vantrel-package-bench.XXXXXX)
sim_pid=
trap '[ -z "$sim_pid" ] || kill $sim_pid 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

echo "== packing $build"
"$root/scripts/package" --build-dir "$build" --no-build --output "$work/dist" | tail -n 5
image=$(ls "$work"/dist/Vantrel-*-x86_64.AppImage)

"$build/vantrel-sim" --demo --state-dir "$work/sim" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 600); do grep -qx ready "$work/sim.out" 2>/dev/null && break; sleep 0.1; done
grep -qx ready "$work/sim.out" || { echo "the simulator never got ready" >&2; exit 1; }
value() { sed -n "s/^$1=//p" "$work/sim.out"; }

home=$work/home
mkdir -p "$home/run" "$home/.config" "$home/.local/share" "$home/.cache"
chmod 700 "$home/run"
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache \
XDG_RUNTIME_DIR=$home/run GSETTINGS_BACKEND=keyfile \
xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- bash -c '
  printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  exec "$@"' session /usr/bin/python3 "$here/package_bench.py" --build "$build" --image "$image" \
    --work "$work" --rounds "$rounds" $drop \
    -- --service-origin "$(value api)" --ca-file "$(value ca)" --ip-info "$(value ipinfo)"
