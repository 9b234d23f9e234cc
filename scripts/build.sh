#!/usr/bin/env bash
# Configures and builds one build folder, named by a preset of CMakePresets.json (web/'s for the
# page) or by a folder, which is configured as the default preset's is:
#   scripts/build.sh PRESET|DIR [cmake options...] [-- build options...]
# e.g. scripts/build.sh asan, scripts/build.sh build, scripts/build.sh fuzz -- --target window_fuzz.
# Configures every time (cheap on an existing folder), so an option given later takes effect.
# Builds on every core unless the build options say -j; Ninja's progress lines are left out, its
# compilers' warnings and errors are not. Every script builds through here.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
name=$1; shift
options=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do options+=("$1"); shift; done
[ $# -gt 0 ] && shift
steps=("$@")
case " ${steps[*]} " in *" -j"*|*" --parallel"*) ;; *) steps=(-j"$(nproc)" "${steps[@]}") ;; esac

# The page is its own project (web/), configured with Emscripten's toolchain through emcmake,
# which names the command it runs on stderr: that line is left out.
source=$top
configure=(cmake)
if [ "$name" = web ]; then
  source=$top/web
  configure=(emcmake cmake)
fi

if (cd "$source" && cmake --list-presets 2>/dev/null) | grep -q "^  \"$name\" "; then
  (cd "$source" && "${configure[@]}" --preset "$name" "${options[@]}" 2> >(grep -v '^configure: ' >&2) >/dev/null)
  build=(cmake --build --preset "$name")
else
  dir=$(realpath -m "$name")
  "${configure[@]}" -S "$source" -B "$dir" -G Ninja "${options[@]}" >/dev/null
  build=(cmake --build "$dir")
fi
(cd "$source" && "${build[@]}" "${steps[@]}") | { grep -vE "^\[[0-9]+/[0-9]+\] " || true; }
