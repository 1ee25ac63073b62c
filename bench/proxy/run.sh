#!/usr/bin/env bash
# Measures vantrel-localproxy against the peer proxies in one run of the shared harness.
#   bench/proxy/run.sh [--quick] [--reps N] [--only none,direct,tinyproxy,vantrel] [...]
# Extra options go to run-peers.sh unchanged. PEERS_DIR overrides the harness location.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
PEERS_DIR=${PEERS_DIR:-$ROOT/../shared/bench}
BUILD=${BUILD_DIR:-$ROOT/build/bench-proxy}

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
cmake --build "$BUILD" --target vantrel-localproxy >/dev/null

export BENCH_WORK=${BENCH_WORK:-$BUILD/peers-work}
mkdir -p "$BENCH_WORK"
exec "$PEERS_DIR/run-peers.sh" \
  --contestant "vantrel=env VANTREL_GATEWAY_PASSWORD={gw_pass} $BUILD/vantrel-localproxy --port {port} --gateway {gw_host}:{gw_port} --user {gw_user}" \
  "$@"
