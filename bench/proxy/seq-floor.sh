#!/usr/bin/env bash
# Sequential tunnel set-up (one client: connect, CONNECT, GET, close) of the peers, our proxy
# and the yardstick relay (vantrel-floor-relay: one thread, blocking sockets, one connection at
# a time; "floor-pinned" is the same relay held on one CPU) in interleaved rounds of one run,
# with the harness's origin, gateway and load client.
#   bench/proxy/seq-floor.sh [ROUNDS] [SECONDS]        (default 7 rounds of 3 s per contestant)
# Prints each round, then the median rate per contestant and its ratio to the best peer.
# SEQ_CONTESTANTS="vantrel vantrel-any-user" picks the contestants; "vantrel-any-user" is our
# proxy without the same-user check, and with both the cost of the check is printed.
set -euo pipefail
ROUNDS=${1:-7}
SECS=${2:-3}
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
PEERS_DIR=${PEERS_DIR:-$ROOT/../shared/bench}
BUILD=${BUILD_DIR:-$ROOT/build/bench-proxy}
WORK=${BENCH_WORK:-$BUILD/peers-work}

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
cmake --build "$BUILD" --target vantrel-localproxy vantrel-floor-relay >/dev/null
mkdir -p "$WORK/build"
for b in origin gateway loadgen; do  # as the harness builds them
  [ -x "$WORK/build/$b" ] || g++ -O2 -std=c++20 -pthread -o "$WORK/build/$b" "$PEERS_DIR/$b/$b.cpp"
done

GW_USER=u1-country-us-sid-bench01
GW_PASS=p1
TMP=$(mktemp -d)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT

free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 10000))
    [ -z "$(ss -Htan "( sport = :$p or dport = :$p )")" ] && { echo "$p"; return; }
  done
}
listen_port() {  # waits until a LISTEN line or port=N shows in FILE
  local i
  for i in $(seq 1 200); do
    sed -n 's/^LISTEN \([0-9]*\).*/\1/p; s/^port=\([0-9]*\)$/\1/p' "$1" 2>/dev/null | head -1 | grep . && return
    sleep 0.05
  done
  echo "no port in $1" >&2
  exit 1
}
wait_listen() {
  local i
  for i in $(seq 1 200); do
    [ -n "$(ss -Hltn "( sport = :$1 )")" ] && return
    sleep 0.05
  done
  echo "nothing listens on $1" >&2
  exit 1
}

half=$(( $(nproc) / 2 )); [ $half -lt 1 ] && half=1
"$WORK/build/origin" --host 127.0.0.2 --port "$(free_port)" --threads $(( half < 2 ? half : 2 )) >"$TMP/origin" 2>&1 &
PIDS+=($!)
ORIGIN=127.0.0.2:$(listen_port "$TMP/origin")
"$WORK/build/gateway" --port "$(free_port)" --threads $(( half < 4 ? half : 4 )) >"$TMP/gateway" 2>&1 &
PIDS+=($!)
GW_PORT=$(listen_port "$TMP/gateway")

fill() {  # the harness's configuration templates
  sed -e "s#@PORT@#$2#g; s#@GWHOST@#127.0.0.1#g; s#@GWPORT@#$GW_PORT#g; s#@GWUSER@#$GW_USER#g; s#@GWPASS@#$GW_PASS#g" \
      -e "s#@RUNDIR@#$TMP#g; s#@MAXCLIENTS@#4096#g; s#@MAXFD@#4096#g" \
      -e "s#@B64AUTH@#$(printf '%s' "$GW_USER:$GW_PASS" | base64 -w0)#g" "$PEERS_DIR/contestants/$1"
}

if [ -n "${SEQ_CONTESTANTS:-}" ]; then
  read -r -a CONTESTANTS <<<"$SEQ_CONTESTANTS"
else
  CONTESTANTS=(direct)
  for peer in squid tinyproxy privoxy; do command -v "$peer" >/dev/null && CONTESTANTS+=("$peer"); done
  CONTESTANTS+=(vantrel floor floor-pinned)
fi

measure() {  # measure NAME -> rate
  local name=$1 port pid="" args=() out
  port=$(free_port)
  case $name in
    direct) port=$GW_PORT; args=(--auth "$GW_USER:$GW_PASS") ;;
    squid) fill squid.conf.in "$port" >"$TMP/squid.conf"; squid -N -f "$TMP/squid.conf" >/dev/null 2>&1 & pid=$! ;;
    tinyproxy) fill tinyproxy.conf.in "$port" >"$TMP/tinyproxy.conf"; tinyproxy -d -c "$TMP/tinyproxy.conf" >/dev/null 2>&1 & pid=$! ;;
    privoxy)
      fill privoxy.conf.in "$port" >"$TMP/privoxy.conf"; fill privoxy-bench.action.in "$port" >"$TMP/privoxy-bench.action"
      privoxy --no-daemon "$TMP/privoxy.conf" >/dev/null 2>&1 & pid=$! ;;
    vantrel|vantrel-any-user|floor|floor-pinned)
      local run=("$BUILD/vantrel-localproxy")
      [ "$name" = vantrel-any-user ] && run+=(--any-local-user)
      [ "$name" = floor ] && run=("$BUILD/vantrel-floor-relay")
      [ "$name" = floor-pinned ] && run=(taskset -c $(( $(nproc) - 1 )) "$BUILD/vantrel-floor-relay")
      VANTREL_GATEWAY_PASSWORD=$GW_PASS "${run[@]}" --port "$port" --gateway "127.0.0.1:$GW_PORT" --user "$GW_USER" >/dev/null 2>&1 &
      pid=$! ;;
  esac
  [ -n "$pid" ] && { PIDS+=("$pid"); wait_listen "$port"; sleep 0.3; }
  out=$("$WORK/build/loadgen" cps --origin "$ORIGIN" --proxy "127.0.0.1:$port" "${args[@]}" --conc 1 \
        --secs "$SECS" --max-count 10000000 --max-secs $(( SECS + 20 )) 2>/dev/null | grep '^RESULT' || true)
  [ -n "$pid" ] && { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
  sed -n 's/.* rate=\([0-9.]*\).*/\1/p' <<<"$out" | grep . || echo 0
}

declare -A RATES=()
for r in $(seq 1 "$ROUNDS"); do
  line="round $r:"
  # Every other round runs in reverse order, so that going first or last favours no one.
  order=("${CONTESTANTS[@]}")
  if [ $((r % 2)) -eq 0 ]; then
    order=()
    for ((i = ${#CONTESTANTS[@]} - 1; i >= 0; i--)); do order+=("${CONTESTANTS[$i]}"); done
  fi
  for c in "${order[@]}"; do
    rate=$(measure "$c")
    RATES[$c]+="$rate "
    line+=$(printf ' %s=%.0f' "$c" "$rate")
    sleep 0.3
  done
  echo "$line"
done

median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
best=0
for c in squid tinyproxy privoxy; do
  [ -n "${RATES[$c]:-}" ] || continue
  m=$(median "${RATES[$c]}")
  awk -v m="$m" -v b="$best" 'BEGIN{exit !(m > b)}' && best=$m
done
echo
printf '%-12s %14s %16s\n' contestant "median tun/s" "ratio best peer"
for c in "${CONTESTANTS[@]}"; do
  m=$(median "${RATES[$c]}")
  printf '%-12s %14.0f %16.2f\n' "$c" "$m" "$(awk -v m="$m" -v b="$best" 'BEGIN{print (b > 0 ? m / b : 0)}')"
done
if [ -n "${RATES[vantrel]:-}" ] && [ -n "${RATES[vantrel-any-user]:-}" ]; then
  with=$(median "${RATES[vantrel]}")
  without=$(median "${RATES[vantrel-any-user]}")
  echo
  awk -v a="$with" -v b="$without" \
    'BEGIN{printf "same-user check: %.0f tun/s with, %.0f without, cost %.1f %% (target under 5 %%)\n", a, b, (b > 0 ? (1 - a / b) * 100 : 0)}'
fi
