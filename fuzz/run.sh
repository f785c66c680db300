#!/usr/bin/env bash
# Builds the libFuzzer targets of the "fuzz" preset (clang, ASan + UBSan)
# and runs every one (each target named *_fuzzer) for the given number of
# seconds.
#
#   bash fuzz/run.sh SECONDS [PARALLEL]
#
# A target named T starts from the committed seeds in fuzz/corpus/T/ (read
# only) and grows its working corpus in fuzz/corpus-work/T/; crashes, leaks
# and timeouts land in fuzz/artifacts/T/, the log in build/fuzz/logs/T.log.
# PARALLEL targets run at once (default 1). NVK_FUZZ_BUILD_DIR builds in
# another directory with the same preset. Exits non-zero when any target
# reports a fault.
set -euo pipefail

seconds=${1:?usage: fuzz/run.sh SECONDS [PARALLEL]}
parallel=${2:-1}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

build=${NVK_FUZZ_BUILD_DIR:-build/fuzz}
cmake --preset fuzz -B "$build" >/dev/null
# Every target whose name ends in _fuzzer (nvk_add_fuzzer under fuzz/), and
# only what they need.
mapfile -t names < <(cmake --build "$build" --target help | grep -oE '[A-Za-z0-9_]+_fuzzer' | sort -u)
if [ ${#names[@]} -eq 0 ]; then
  echo "no fuzz targets in $build" >&2
  exit 1
fi
cmake --build "$build" -j "${NVK_FUZZ_BUILD_JOBS:-4}" --target "${names[@]}"
mapfile -t targets < <(for n in "${names[@]}"; do find "$build/fuzz" -type f -name "$n"; done)
logs=$build/logs
mkdir -p "$logs"

run_one() {
  local bin=$1 name
  name=$(basename "$bin")
  local seeds=fuzz/corpus/$name work=fuzz/corpus-work/$name artifacts=fuzz/artifacts/$name/
  mkdir -p "$seeds" "$work" "$artifacts"
  if "$bin" "$work" "$seeds" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts" >"$logs/$name.log" 2>&1; then
    echo "$name: clean ($(grep -E '^stat::number_of_executed_units' "$logs/$name.log" \
      | awk '{print $2}') runs, $(grep -oE 'cov: [0-9]+' "$logs/$name.log" | tail -1))"
  else
    echo "$name: FAULT, see $logs/$name.log and $artifacts" >&2
    return 1
  fi
}

status=0
pids=()
for bin in "${targets[@]}"; do
  run_one "$bin" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$parallel" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
