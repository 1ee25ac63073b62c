#!/usr/bin/env bash
# Idle benchmark of the real program (see home_idle.py): the simulator, then one desktop session
# (virtual X server at 1280×900, session bus, unlocked keyring, accessibility bus) in which a
# session is stored once through the accessibility tree and the connected home screen is then
# measured per renderer without accessibility.
#   bench/idle/home.sh BUILD_DIR [seconds per phase] [home_idle.py options...]
# Build first: cmake --build --preset release --target vantrel_app vantrel-sim vantrel_flags
#   vantrel_fonts vantrel_swap_probe
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-28}
shift $(($# < 2 ? $# : 2))
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
app=$build/vantrel_app probe=$build/bench/startup/libvantrel_swap_probe.so
for f in "$app" "$build/vantrel-sim" "$probe"; do
  [ -e "$f" ] || { echo "missing $f: build it first" >&2; exit 2; }
done
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

work=$(mktemp -d /tmp/vantrel-idle.XXXXXX)
"$build/vantrel-sim" --demo --state-dir "$work/sim" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
trap 'kill $sim_pid 2>/dev/null || true; wait $sim_pid 2>/dev/null || true; [ -n "${VANTREL_IDLE_KEEP:-}" ] && echo "kept: $work" || rm -rf "$work"' EXIT
for _ in $(seq 600); do grep -qx ready "$work/sim.out" 2>/dev/null && break; sleep 0.1; done
grep -qx ready "$work/sim.out" || { echo "the simulator never got ready" >&2; exit 1; }
value() { sed -n "s/^$1=//p" "$work/sim.out"; }
export VANTREL_SIM_API=$(value api) VANTREL_SIM_CA=$(value ca) VANTREL_SIM_DEMO_KEY=$(value demo_key) \
       VANTREL_SIM_IPINFO=$(value ipinfo) VANTREL_SIM_GATEWAY=$(value gateway)

home="$work/home"
mkdir -p "$home/run" "$home/.config" "$home/.local/share" "$home/.cache"
chmod 700 "$home/run"
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$home/run GSETTINGS_BACKEND=keyfile \
xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- bash -c '
  printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  launcher=$!
  gsettings set org.gnome.desktop.interface toolkit-accessibility true
  rc=0
  /usr/bin/python3 "$0" prepare "$@" && /usr/bin/python3 "$0" measure "$@" || rc=$?
  kill "$launcher" 2>/dev/null || true
  exit $rc' "$here/home_idle.py" --app "$app" --probe "$probe" --work "$home" --seconds "$seconds" "$@"
