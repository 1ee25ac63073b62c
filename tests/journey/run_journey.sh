#!/usr/bin/env bash
# The journey test: starts the simulated service, then runs journey.py once per pass, each in
# its own virtual X server, session bus with an unlocked keyring, accessibility bus and private
# home (so every pass starts signed out, with the desktop's settings at their defaults).
#
#   run_journey.sh APP SIM SOURCE_DIR [--stages login,signin,...] [--screens 800x700,360x740]
#
# The full journey runs at 1280x820; --screens adds a screenshot pass per size. Screenshots go
# to $VANTREL_JOURNEY_SHOTS, or to a new temporary folder; the folder is printed first.
set -euo pipefail
app=$1 sim=$2 source=$3
shift 3
stages=login,signin,plan,connect,location,country,isp,settings,layout,switcher,signout,revoke,close
screens=800x700,360x740
while (($#)); do
  case $1 in
    --stages) stages=$2; shift 2 ;;
    --screens) screens=$2; shift 2 ;;
    *) echo "run_journey.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
stages=${VANTREL_JOURNEY_STAGES:-$stages}
screens=${VANTREL_JOURNEY_SCREENS-$screens}

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d /tmp/vantrel-journey.XXXXXX)
shots=${VANTREL_JOURNEY_SHOTS:-$(mktemp -d /tmp/vantrel-journey-shots.XXXXXX)}
mkdir -p "$shots"
echo "screenshots: $shots"

# Everything stays on 127.0.0.1: no proxy from the calling environment.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

"$sim" --demo --state-dir "$work/sim" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
cleanup() {
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  if [ -n "${VANTREL_JOURNEY_KEEP:-}" ]; then echo "kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

for _ in $(seq 600); do
  grep -qx ready "$work/sim.out" 2>/dev/null && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "the simulator ended:"; cat "$work/sim.err"; exit 1; }
  sleep 0.1
done
grep -qx ready "$work/sim.out" || { echo "the simulator never got ready"; exit 1; }
value() { sed -n "s/^$1=//p" "$work/sim.out"; }
export VANTREL_SIM_API=$(value api) VANTREL_SIM_CA=$(value ca) VANTREL_SIM_DEMO_KEY=$(value demo_key) \
       VANTREL_SIM_IPINFO=$(value ipinfo) VANTREL_SIM_GATEWAY=$(value gateway)

# One pass: a fresh home and desktop session around journey.py.
run_pass() {
  local name=$1
  shift
  local home="$work/$name"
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
    "$@" || rc=$?
    kill "$launcher" 2>/dev/null || true
    exit $rc' session \
    /usr/bin/python3 "$here/journey.py" --app "$app" --source "$source" --work "$home" \
      --shots "$shots" "$@"
}

failed=0
echo "== full journey at 1280x820 (stages: $stages)"
run_pass full --pass full --size 1280x820 --stages "$stages" || failed=1
IFS=, read -r -a sizes <<<"$screens"
for size in "${sizes[@]}"; do
  [ -n "$size" ] || continue
  echo "== screens at $size"
  run_pass "screens-$size" --pass screens --size "$size" || failed=1
done
echo "screenshots: $shots ($(ls "$shots" | wc -l) files)"
exit $failed
