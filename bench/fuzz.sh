#!/usr/bin/env bash
# Runs every libFuzzer target of the fuzz preset for the given time and prints, for each, the
# seconds it ran, its executions (in all and per second), the size of the corpus it grew and
# whether the run stayed clean.
#
#   bench/fuzz.sh [-j JOBS] [-k] SECONDS [TARGET...]
#     -j JOBS  how many targets run at once (default 1); each runs under nice
#     -k       keep the working corpora and logs (their folder is printed)
#     TARGET   run only these (names as printed); all of them without
#
# Build first: cmake --preset fuzz && cmake --build --preset fuzz
# A target's seeds are the files in the "corpus/<target>" folder beside its source; the
# corpus a run grows stays in a temporary folder, never in the repository. Exit status 1 when
# any target reported a fault (its input is kept next to the log).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build/fuzz"

jobs=1
keep=0
while getopts "j:k" opt; do
  case "$opt" in
    j) jobs="$OPTARG" ;;
    k) keep=1 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
seconds="${1:-}"
[[ "$seconds" =~ ^[0-9]+$ && "$seconds" -gt 0 ]] || { echo "usage: bench/fuzz.sh [-j JOBS] [-k] SECONDS [TARGET...]" >&2; exit 2; }
shift
only=("$@")

# Target, then its source folder (where its seed corpus lives).
targets=(
  "app/update/fuzz/strict_json_fuzz app/update/fuzz"
  "updater/vantrel_update_call_fuzzer updater/fuzz"
  "app/proxy/fuzz/request_head_fuzz app/proxy/fuzz"
  "app/proxy/fuzz/bypass_fuzz app/proxy/fuzz"
  "app/proxy/fuzz/gvariant_text_fuzz app/proxy/fuzz"
  "app/data/fuzz/records_json_fuzz app/data/fuzz"
)
if ((${#only[@]})); then
  chosen=()
  for t in "${targets[@]}"; do
    read -r bin _ <<<"$t"
    for name in "${only[@]}"; do [ "$(basename "$bin")" = "$name" ] && chosen+=("$t"); done
  done
  ((${#chosen[@]} == ${#only[@]})) || { echo "unknown target among: ${only[*]}" >&2; exit 2; }
  targets=("${chosen[@]}")
fi
for t in "${targets[@]}"; do
  read -r bin _ <<<"$t"
  [ -x "$build/$bin" ] || { echo "missing $build/$bin: cmake --preset fuzz && cmake --build --preset fuzz" >&2; exit 2; }
done

work="$(mktemp -d /tmp/vantrel-fuzz.XXXXXX)"
if ((keep == 0)); then trap 'rm -rf "$work"' EXIT; fi

run_one() {
  local bin="$1" src="$2" name dir
  name="$(basename "$bin")"
  dir="$work/$name"
  mkdir -p "$dir/corpus"
  local seeds=()
  [ -d "$here/$src/corpus/$name" ] && seeds=("$here/$src/corpus/$name")
  local status=0 started
  started=$(date +%s)
  # The warnings of readers that drop an input would only slow the run down.
  (cd "$dir" && QT_LOGGING_RULES='vantrel.*.warning=false' timeout -k 10 $((seconds + 300)) nice -n 10 "$build/$bin" \
      -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$dir/" \
      corpus "${seeds[@]}" >"$dir/log" 2>&1) || status=$?
  echo "$status" >"$dir/status"
  echo $(($(date +%s) - started)) >"$dir/seconds"
}

running=0
for t in "${targets[@]}"; do
  read -r bin src <<<"$t"
  run_one "$bin" "$src" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=0
printf '%-28s %8s %14s %10s %8s  %s\n' target seconds runs exec/s corpus result
for t in "${targets[@]}"; do
  read -r bin _ <<<"$t"
  name="$(basename "$bin")"
  dir="$work/$name"
  status="$(cat "$dir/status")"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log" | tail -1)"
  files="$(find "$dir/corpus" -type f | wc -l)"
  if [ "$status" = 0 ] && ! grep -q -E '^==[0-9]+==ERROR|runtime error:|^SUMMARY:' "$dir/log"; then
    result=clean
  else
    result="FAULT (exit $status): $dir/log"
    failed=1
    keep=1
  fi
  printf '%-28s %8s %14s %10s %8s  %s\n' "$name" "$(cat "$dir/seconds")" "${runs:-?}" "${rate:-?}" "$files" "$result"
done
if ((keep)); then
  trap - EXIT
  echo "working corpora and logs: $work"
fi
exit "$failed"
