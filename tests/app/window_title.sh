#!/usr/bin/env bash
# Starts the program under Xvfb with a private home and waits (at most 20 s) for a top-level
# window titled "Vantrel". With SCREENSHOT=<file> it also saves the screen there.
set -euo pipefail
app=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
export XDG_RUNTIME_DIR="$home/run" && mkdir -m 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM
# Every outside address points at a closed port here: a test never reaches beyond this machine.
exec xvfb-run -a -s "-screen 0 800x900x24" bash -c '
  "$0" --service-origin https://127.0.0.1:9 --ip-info https://127.0.0.1:9/ --update-origin https://127.0.0.1:9 & pid=$!
  trap "kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true" EXIT
  for _ in $(seq 200); do
    if xwininfo -root -tree | grep -q "\"Vantrel\": (\"vantrel_app\""; then
      [ -n "${SCREENSHOT:-}" ] && { sleep 1; import -window root "$SCREENSHOT"; }
      echo "window \"Vantrel\" is open"
      exit 0
    fi
    kill -0 $pid 2>/dev/null || { echo "the program ended early" >&2; exit 1; }
    sleep 0.1
  done
  echo "no window titled Vantrel" >&2
  xwininfo -root -tree >&2
  exit 1' "$app"
