#!/usr/bin/env bash
# The board on one thread against Mesa's llvmpipe on one thread, run in pairs on one pinned core
# (the board's module frame, then llvmpipe's same scene, about 4 s each, ROUNDS times), so that
# each ratio compares two runs a few seconds apart on a machine whose speed drifts. Prints every
# pair, with the vector units the board drew with, and the median ratio. VORTHANE_BOARD_VECTORS=avx2
# (or sse4.1, none) measures a narrower drawer than the processor's widest.
#   bench/board/beside_llvmpipe.sh [BUILD_DIR]     ROUNDS=7 CORE=<last core> by default
#   bench/board/beside_llvmpipe.sh --read-fps < OUTPUT   the figure it reads from OUTPUT, or fails
set -euo pipefail
# A figure as frames a second, read from "fps=VALUE": Google Benchmark writes its counters with a
# metric prefix (2.16k/s, 1.2M/s, 950m/s) or a binary one (2Ki/s); an output without a figure it can read stops the run,
# rather than a ratio of nothing.
fps() {
  awk -v what="$1" '
    match($0, /fps=[0-9.]+[kKMGTPEZYmunpa]?i?(\/s|[ \t]|$)/) {
      figure = substr($0, RSTART + 4, RLENGTH - 4); sub(/(\/s|[ \t])$/, "", figure)
      unit = figure; sub(/^[0-9.]+/, "", unit); value = substr(figure, 1, length(figure) - length(unit))
      base = unit ~ /i$/ ? 1024 : 1000; sub(/i$/, "", unit); if (unit == "K") unit = "k"
      power = index("kMGTPEZY", unit); tiny = index("munpa", unit)
      if (value !~ /^[0-9]*\.?[0-9]+$/) next
      value += 0
      if (power) value *= base ^ power
      if (tiny) value /= base ^ tiny
      if (value <= 0) next
      printf "%.6g\n", value; found = 1; exit
    }
    END { if (!found) { print "beside_llvmpipe: no frames a second in " what "'"'"'s output" > "/dev/stderr"; exit 1 } }'
}
if [ "${1:-}" = --read-fps ]; then fps input; exit; fi

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
mesa=$here/../../../shared/bench/mesa-scene
rounds=${ROUNDS:-7}
core=${CORE:-$(($(nproc) - 1))}
[ -x "$build/bin/board_bench" ] || { echo "beside_llvmpipe: no $build/bin/board_bench (build first)" >&2; exit 1; }
[ -x "$mesa/mesa_scene" ] || { echo "beside_llvmpipe: no $mesa/mesa_scene (../shared beside the repository)" >&2; exit 1; }
ldconfig -p | grep -q libOSMesa.so.8 || { echo "beside_llvmpipe: no OSMesa; $mesa/run.sh installs it" >&2; exit 1; }
ratios=()
for round in $(seq "$rounds"); do
  out=$(taskset -c "$core" "$build/bin/board_bench" --benchmark_filter="moduleFrame/1/" --benchmark_min_time=4 2>&1) ||
    { printf '%s\n' "$out" >&2; echo "beside_llvmpipe: board_bench failed" >&2; exit 1; }
  board=$(printf '%s\n' "$out" | fps board_bench) || { printf '%s\n' "$out" >&2; exit 1; }
  units=$(printf '%s\n' "$out" | sed -n 's/.*vectors=\([a-z0-9.]*\).*/\1/p' | head -n 1)
  out=$(taskset -c "$core" env -u LP_NUM_THREADS LP_NUM_THREADS=1 GALLIUM_DRIVER=llvmpipe "$mesa/mesa_scene" --frames 500 2>&1) ||
    { printf '%s\n' "$out" >&2; echo "beside_llvmpipe: mesa_scene failed" >&2; exit 1; }
  llvmpipe=$(printf '%s\n' "$out" | fps mesa_scene) || { printf '%s\n' "$out" >&2; exit 1; }
  ratio=$(awk -v a="$board" -v b="$llvmpipe" 'BEGIN { printf "%.2f", a / b }')
  ratios+=("$ratio")
  echo "round $round: board ($units) $board fps, llvmpipe $llvmpipe fps, ratio $ratio"
done
echo "median ratio $(printf '%s\n' "${ratios[@]}" | sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}') (core $core, $rounds rounds)"
