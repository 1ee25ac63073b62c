#!/usr/bin/env bash
# A caller of another user is refused. The test's bus lets every user in, so that the program's
# own check of the caller's uid is all that stands between them. Needs root to act as nobody;
# elsewhere it reports itself skipped (77).
set -euo pipefail
app=$1
[ "$(id -u)" = 0 ] || { echo "not root: cannot act as another user"; exit 77; }
dir=$(mktemp -d)
chmod 755 "$dir"
cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  [ -n "${bus:-}" ] && kill "$bus" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
cat > "$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$dir/bus.conf" --nofork 2>/dev/null &
bus=$!
for _ in $(seq 100); do [ -S "$dir/bus" ] && break; sleep 0.05; done
chmod 777 "$dir/bus"
mkdir -p "$dir/home" "$dir/other"
chmod 777 "$dir/other"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus" HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config"
export GSETTINGS_BACKEND=keyfile
unset QT_QPA_PLATFORM

"$app" --headless 2>/dev/null &
pid=$!
for _ in $(seq 200); do "$app" --status | grep -qv '^Not running' && break; sleep 0.05; done
"$app" --status --json | grep -q '"running":true' || { echo "the instance did not come up"; exit 1; }

as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$dir/other" "$app" "$@"; }
for command in --status --quit --disconnect; do
  if out=$(as_nobody "$command" 2>&1); then
    echo "$command from another user was served: $out"
    exit 1
  fi
  if ! grep -q "Only the user who runs Vantrel may command it." <<<"$out"; then
    echo "$command from another user: unexpected answer: $out"
    exit 1
  fi
done
kill -0 "$pid" || { echo "the instance ended on another user's command"; exit 1; }

# Its own user is still served.
"$app" --quit | grep -q "Vantrel has ended."
wait "$pid"
pid=
echo "another user's commands were refused"
