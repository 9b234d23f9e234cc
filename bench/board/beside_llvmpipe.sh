#!/usr/bin/env bash
# The board on one thread against Mesa's llvmpipe on one thread, run in pairs on one pinned core
# (the board's module frame, then llvmpipe's same scene, about 4 s each, ROUNDS times), so that
# each ratio compares two runs a few seconds apart on a machine whose speed drifts. Prints every
# pair and the median ratio.
#   bench/board/beside_llvmpipe.sh [BUILD_DIR]     ROUNDS=7 CORE=<last core> by default
set -euo pipefail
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
  board=$(taskset -c "$core" "$build/bin/board_bench" --benchmark_filter='moduleFrame/1/' --benchmark_min_time=4 2>&1 |
    sed -n 's/.*fps=\([0-9.]*\)\/s.*/\1/p' | head -n 1)
  llvmpipe=$(taskset -c "$core" env -u LP_NUM_THREADS LP_NUM_THREADS=1 GALLIUM_DRIVER=llvmpipe "$mesa/mesa_scene" --frames 500 |
    sed -n 's/.*fps=\([0-9.]*\).*/\1/p' | head -n 1)
  ratio=$(awk -v a="$board" -v b="$llvmpipe" 'BEGIN { printf "%.2f", a / b }')
  ratios+=("$ratio")
  echo "round $round: board $board fps, llvmpipe $llvmpipe fps, ratio $ratio"
done
echo "median ratio $(printf '%s\n' "${ratios[@]}" | sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}') (core $core, $rounds rounds)"
