#!/usr/bin/env bash
# Start-up benchmark (see startup_bench.py): the simulator, then one desktop session per phase,
# each under its own virtual X server and session bus with an unlocked keyring:
#   a stored session is made once (signing in through the accessibility tree), then cold starts
#   to the login screen (empty home) and to the home screen (stored session), with and without
#   accessibility, each beside the floor.
#   bench/startup/run.sh BUILD_DIR [rounds]
# Each round starts the program and the floor under both scene graphs, in turn.
# Build first: cmake --build --preset <preset> --target vantrel_app vantrel-sim vantrel_flags
#   vantrel_fonts vantrel_startup_floor vantrel_swap_probe
set -euo pipefail
build=$(cd "$1" && pwd)
rounds=${2:-5}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
app=$build/vantrel_app floor=$build/bench/startup/vantrel_startup_floor
probe=$build/bench/startup/libvantrel_swap_probe.so
for f in "$app" "$build/vantrel-sim" "$floor" "$probe"; do
  [ -e "$f" ] || { echo "missing $f: build it first" >&2; exit 2; }
done
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

work=$(mktemp -d /tmp/vantrel-startup.XXXXXX)
"$build/vantrel-sim" --demo --state-dir "$work/sim" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
trap 'kill $sim_pid 2>/dev/null || true; wait $sim_pid 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 600); do grep -qx ready "$work/sim.out" 2>/dev/null && break; sleep 0.1; done
grep -qx ready "$work/sim.out" || { echo "the simulator never got ready" >&2; exit 1; }
value() { sed -n "s/^$1=//p" "$work/sim.out"; }
export VANTREL_SIM_API=$(value api) VANTREL_SIM_CA=$(value ca) VANTREL_SIM_DEMO_KEY=$(value demo_key) \
       VANTREL_SIM_IPINFO=$(value ipinfo) VANTREL_SIM_GATEWAY=$(value gateway)

# session HOME_NAME A11Y(0|1) startup_bench.py arguments...
session() {
  local home="$work/$1" a11y=$2
  shift 2
  mkdir -p "$home/run" "$home/.config" "$home/.local/share" "$home/.cache"
  chmod 700 "$home/run"
  HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
  XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$home/run GSETTINGS_BACKEND=keyfile A11Y=$a11y \
  xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- bash -c '
    printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    launcher=
    if [ "$A11Y" = 1 ]; then
      /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
      launcher=$!
      gsettings set org.gnome.desktop.interface toolkit-accessibility true
    fi
    rc=0
    "$@" || rc=$?
    [ -z "$launcher" ] || kill "$launcher" 2>/dev/null || true
    exit $rc' session /usr/bin/python3 "$here/startup_bench.py" "$@" \
      --app "$app" --floor "$floor" --probe "$probe" --work "$home" --out "$work/results.jsonl"
}

echo "== a stored session"
session stored 1 prepare
for a11y in 0 1; do
  flag=$([ $a11y = 1 ] && echo --a11y || true)
  echo "== login screen, accessibility $a11y"
  session "login-$a11y" $a11y measure --screen login --rounds "$rounds" $flag
  echo "== home screen with the stored session, accessibility $a11y"
  session stored $a11y measure --screen home --rounds "$rounds" $flag
done
/usr/bin/python3 "$here/startup_bench.py" report --out "$work/results.jsonl"
