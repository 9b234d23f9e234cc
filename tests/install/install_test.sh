#!/usr/bin/env bash
# install_test.sh BUILD SOURCE: installs BUILD into a scratch prefix, moves the prefix to another
# place (so neither the build tree nor the install's first place is where anything is found),
# checks that no run path names a folder (only $ORIGIN-relative ones), then renders there and
# checks every library of ours was loaded from the moved prefix, and runs the GStreamer plug-in,
# which lies in GStreamer's own folder relative to the prefix. Then installs BUILD with
# --prefix /usr into a scratch root (in_scratch_root.sh), where gst-inspect-1.0 finds the
# element with no plug-in path given. The Debian package has its own test (package_test.sh).
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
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
# GStreamer's folder relative to its prefix, as it is under /usr.
gst_folder=$(realpath -m --relative-to="$(pkg-config --variable=prefix gstreamer-1.0)" "$(pkg-config --variable=pluginsdir gstreamer-1.0)")
plugin=$(find "$prefix/lib" -path '*/gstreamer-1.0/libgstvorthane.so' | head -1)
if [ -n "$plugin" ]; then
  [ "$plugin" = "$prefix/$gst_folder/libgstvorthane.so" ] || fail "the GStreamer plug-in went to $plugin, not to GStreamer's $gst_folder"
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

# Installed under /usr (in a scratch root: nothing of this machine's is touched), the element is
# found where GStreamer looks by itself, whatever prefix the tree was configured for.
if [ -n "$plugin" ]; then
  mkdir "$scratch/root"
  status=0
  "$(dirname "$0")/in_scratch_root.sh" "$scratch/root" sh -c 'cmake --install "$1" --prefix /usr >/dev/null &&
    env -u GST_PLUGIN_PATH -u GST_PLUGIN_PATH_1_0 -u GST_PLUGIN_SYSTEM_PATH -u GST_PLUGIN_SYSTEM_PATH_1_0 \
      ${2:+LD_PRELOAD=$2 ASAN_OPTIONS=detect_leaks=0} GST_REGISTRY="$3" GST_REGISTRY_FORK=no gst-inspect-1.0 vorthane' \
    _ "$build" "$asan" "$scratch/registry-usr.bin" >"$scratch/usr.txt" 2>&1 || status=$?
  if [ "$status" = 77 ]; then
    echo "install test: no overlay of /usr can be made here (it needs root and mount namespaces): the install under /usr is not tried"
  elif [ "$status" != 0 ]; then
    tail -5 "$scratch/usr.txt"
    fail "after cmake --install --prefix /usr, gst-inspect-1.0 does not find the element"
  else
    grep -q "Filename.*/$gst_folder/libgstvorthane.so" "$scratch/usr.txt" || fail "gst-inspect-1.0 found another element: $(grep Filename "$scratch/usr.txt")"
  fi
fi
echo "install test: the moved prefix runs with no build tree in reach${plugin:+; under /usr the GStreamer element is found}"
