#!/usr/bin/env bash
# install_test.sh BUILD SOURCE VERSION: installs BUILD into a scratch prefix, moves the prefix
# to another place (so neither the build tree nor the install's first place is where anything
# is found), checks that no run path names a folder (only $ORIGIN-relative ones), then renders
# there and checks every library of ours was loaded from the moved prefix. Then makes the .deb
# with cpack, checks its name, its declared dependencies and its files, and runs the player
# unpacked from it.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
version=$3
# Outside the build tree, so that a path into the build is told apart from one into the prefix.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vorthane-install-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$scratch/first" >/dev/null
mv "$scratch/first" "$scratch/moved"
prefix=$scratch/moved

for file in bin/vorthane bin/vorthane-tex lib/vorthane/vis_vrth.so lib/vorthane/libwin32.so lib/vorthane/libglide2x.so \
  lib/vorthane/tripper3p.3df lib/vorthane/clouds2.3df share/man/man1/vorthane.1 share/man/man1/vorthane-tex.1 \
  share/bash-completion/completions/vorthane share/bash-completion/completions/vorthane-tex; do
  [ -f "$prefix/$file" ] || fail "$file was not installed"
done
bash -n "$prefix/share/bash-completion/completions/vorthane" || fail "the bash completion does not parse"

# Run paths: every entry relative to the file itself; no empty entry (the loader reads one as
# the current folder); no absolute folder, the build tree's least of all.
check_run_paths() {
  local file paths entry
  while IFS= read -r file; do
    paths=$(readelf -d "$file" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
    [ -n "$paths" ] || continue
    case "$paths" in *"$build"*|*"$source"*) fail "$file's run path names the build: $paths" ;; esac
    IFS=: read -ra entries <<<"$paths"
    [ "${paths%:}" = "$paths" ] || fail "$file's run path ends in an empty entry: $paths"
    for entry in "${entries[@]}"; do
      case "$entry" in '$ORIGIN'|'$ORIGIN/'*) ;; *) fail "$file's run path holds '$entry': $paths" ;; esac
    done
  done < <(find "$1" -type f \( -name '*.so' -o -perm -u+x \) -exec sh -c 'head -c4 "$1" | grep -q ELF' _ {} \; -print)
}
check_run_paths "$prefix"

# A render from the moved prefix, every shared object it loads noted by the loader.
render_from() {
  local program=$1 log=$scratch/loaded.txt
  (cd "$scratch" && LD_DEBUG=files "$program" render --frames 60 -o "$scratch/x.mp4" --quiet 2>"$log") \
    || { tail -5 "$log"; fail "$program did not render"; }
  [ -s "$scratch/x.mp4" ] || fail "$program wrote no video"
  local loaded
  loaded=$(sed -n 's/.*calling init: \(.*\)$/\1/p' "$log" | xargs -r realpath | sort -u)
  for library in vis_vrth.so libwin32.so libglide2x.so; do
    grep -qx "$(realpath "$2")/$library" <<<"$loaded" || { grep "$library" <<<"$loaded"; fail "$library was not loaded from $2"; }
  done
  if grep -q -e "^$build" -e "^$source" <<<"$loaded"; then
    fail "something was loaded from the build tree: $(grep -e "^$build" -e "^$source" <<<"$loaded" | head -1)"
  fi
  rm -f "$scratch/x.mp4" "$log"
}
render_from "$prefix/bin/vorthane" "$prefix/lib/vorthane"

# The GStreamer plug-in, when the build made one: GStreamer finds it in the moved prefix, and
# it loads the module and the platform libraries from the prefix's module folder.
plugin=$(find "$prefix/lib" -path '*/gstreamer-1.0/libgstvorthane.so' | head -1)
if [ -n "$plugin" ]; then
  log=$scratch/gst-loaded.txt
  # A sanitizer build's plug-in needs its runtime first in GStreamer's uninstrumented tools.
  asan=$(ldd "$plugin" | sed -n 's/.*libasan[^ ]* => \([^ ]*\).*/\1/p')
  (cd "$scratch" && env ${asan:+LD_PRELOAD=$asan ASAN_OPTIONS=detect_leaks=0} GST_PLUGIN_PATH="$(dirname "$plugin")" \
    GST_REGISTRY="$scratch/registry.bin" GST_REGISTRY_FORK=no LD_DEBUG=files \
    gst-launch-1.0 -q audiotestsrc num-buffers=20 ! audioconvert ! audioresample ! vorthane ! fakesink 2>"$log") \
    || { grep -v "^ *[0-9]*:" "$log" | tail -5; fail "the installed GStreamer plug-in did not run"; }
  loaded=$(sed -n 's/.*calling init: \(.*\)$/\1/p' "$log" | xargs -r realpath | sort -u)
  for library in vis_vrth.so libwin32.so libglide2x.so; do
    grep -qx "$(realpath "$prefix/lib/vorthane")/$library" <<<"$loaded" || fail "the GStreamer plug-in did not load $library from the prefix"
  done
  if grep -q -e "^$build" -e "^$source" <<<"$loaded"; then fail "the GStreamer plug-in loaded something from the build tree"; fi
  rm -f "$log"
fi
"$prefix/bin/vorthane-tex" info "$prefix/lib/vorthane/clouds2.3df" >/dev/null || fail "vorthane-tex cannot read the installed texture"

# The Debian package: its name, its dependencies declared, its files, and its player run.
(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/deb" >"$scratch/cpack.txt" 2>&1) \
  || { cat "$scratch/cpack.txt"; fail "cpack failed"; }
deb=$scratch/deb/vorthane_${version}_amd64.deb
[ -f "$deb" ] || fail "no $(basename "$deb") (made: $(ls "$scratch/deb"))"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libavcodec libavformat libswresample libsdl2 libfftw3-single libc6 libstdc++6; do
  case "$depends" in *"$needed"*) ;; *) fail "the package does not declare $needed: $depends" ;; esac
done
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/vorthane ./usr/bin/vorthane-tex ./usr/lib/vorthane/vis_vrth.so ./usr/lib/vorthane/libwin32.so \
  ./usr/lib/vorthane/libglide2x.so ./usr/lib/vorthane/tripper3p.3df ./usr/lib/vorthane/clouds2.3df ./usr/share/man/man1/vorthane.1; do
  grep -q " $file\$" <<<"$contents" || fail "the package lacks $file"
done
dpkg-deb -x "$deb" "$scratch/unpacked"
check_run_paths "$scratch/unpacked"
render_from "$scratch/unpacked/usr/bin/vorthane" "$scratch/unpacked/usr/lib/vorthane"
echo "install test: prefix and package run with no build tree in reach; package depends on: $depends"
