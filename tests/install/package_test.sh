#!/usr/bin/env bash
# package_test.sh PACKAGE_BUILD: the Debian package scripts/build-package made in PACKAGE_BUILD.
# lintian --pedantic finds no error and no warning in it; it holds every file the install rules
# installed (install_manifest.txt; man pages compressed); and, installed with apt-get into a
# scratch root (in_scratch_root.sh: /usr and /var overlaid in a mount namespace of the test's
# own), vorthane renders, every man page it holds is found by man and formats without a
# warning, every shell completion it holds is found by its shell by the command's name and
# completes the commands, and gst-inspect-1.0 finds the element with no plug-in path given.
# Where no overlay can be made (not root), the same checks run on the package unpacked, each
# tool pointed at it.
set -euo pipefail
fail() { echo "package test: $*" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)

# Every file of the install rules, as installed: the shell completions and man pages by kind.
installed_kind() {
  case "$1" in
    /usr/share/man/man*/*) echo man ;;
    /usr/share/bash-completion/completions/*) echo bash ;;
    /usr/share/zsh/vendor-completions/_*) echo zsh ;;
    /usr/share/fish/vendor_completions.d/*.fish) echo fish ;;
    *) echo other ;;
  esac
}

# check_installed ROOT SCRATCH MANIFEST: ROOT is "" when the package is installed in /usr itself.
check_installed() {
  local root=$1 scratch=$2 manifest=$3 file name words out
  # GStreamer runs with nothing in its environment but a home and a PATH, as a fresh login's:
  # it must find the element in its own folder. The home is the scratch folder's, so no cache
  # of this machine's learns of the element. Unpacked, it is pointed at the package's folder.
  local gst=(env -i HOME="$scratch/home" PATH=/usr/bin:/bin)
  [ -z "$root" ] || gst+=(GST_PLUGIN_PATH_1_0="$root$(pkg-config --variable=pluginsdir gstreamer-1.0)")

  local program=$root/usr/bin/vorthane
  [ -n "$root" ] || program=$(command -v vorthane) || fail "vorthane is not on the PATH once installed"
  [ "$program" = "$root/usr/bin/vorthane" ] || fail "the vorthane on the PATH is $program, not the package's"
  "$program" --version >/dev/null || fail "vorthane --version failed"
  (cd "$scratch" && "$program" render --frames 30 -o "$scratch/x.mp4" --quiet) || fail "the installed vorthane did not render"
  [ -s "$scratch/x.mp4" ] || fail "the installed vorthane wrote no video"
  "$root/usr/bin/vorthane-tex" info "$root/usr/lib/vorthane/clouds2.3df" >/dev/null || fail "vorthane-tex cannot read the installed texture"

  out=$("${gst[@]}" gst-inspect-1.0 vorthane 2>&1) || fail "gst-inspect-1.0 does not find the element: $out"
  # GStreamer names its folder from its own library's, which may be /lib through merged /usr's link.
  local found
  found=$(sed -n 's/^ *Filename *//p' <<<"$out")
  [ "$(realpath "$found")" = "$(realpath "$root$(pkg-config --variable=pluginsdir gstreamer-1.0)/libgstvorthane.so")" ] \
    || fail "gst-inspect-1.0 found the element elsewhere: $found"
  (cd "$scratch" && "${gst[@]}" gst-launch-1.0 -q audiotestsrc num-buffers=20 ! audioconvert ! audioresample ! vorthane ! fakesink) \
    || fail "the installed element did not run"

  while IFS= read -r file; do
    name=$(basename "$file")
    case $(installed_kind "$file") in
      man)
        name=${name%.*}
        if [ -z "$root" ]; then
          [ "$(man -w "$name")" = "$file.gz" ] || fail "man finds $(man -w "$name" 2>&1) for $name, not $file.gz"
        fi
        out=$(zcat "$root$file.gz" | groff -man -Tutf8 -ww -z 2>&1) || fail "$file.gz does not format: $out"
        [ -z "$out" ] || fail "$file.gz formats with warnings: $out"
        ;;
      bash)
        # bash-completion loads a command's completion by its name; unpacked, the file is read itself.
        words="$name "
        [ "$name" = vorthane ] && words="vorthane ren"
        out=$(bash --norc --noprofile -c '
          source /usr/share/bash-completion/bash_completion
          if [ -n "$1" ]; then source "$1$2"; else _completion_loader "$3"; fi
          function=$(complete -p "$3" | sed -n "s/.* -F \([^ ]*\) .*/\1/p")
          [ -n "$function" ] || exit 1
          read -ra COMP_WORDS <<<"$4"; [[ $4 == *" " ]] && COMP_WORDS+=("")
          COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE=$4 COMP_POINT=${#4}
          "$function" "$3" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
          printf "%s\n" "${COMPREPLY[@]}"' _ "$root" "$file" "$name" "$words") || fail "bash does not load the completion of $name"
        check_completes bash "$name" "$out"
        ;;
      zsh)
        zsh -n "$root$file" || fail "the zsh completion $file does not parse"
        # compinit reads the #compdef lines of every file on the function path (the vendor
        # completions' folder is on Debian's), and names the function that completes each command.
        name=${name#_}
        out=$(zsh -fc 'fpath=(${1:+$1/usr/share/zsh/vendor-completions} $fpath); autoload -Uz compinit; compinit -u -d "$2/zcompdump"
          print -r -- ${_comps[$3]}' _ "$root" "$scratch" "$name") || fail "zsh did not start its completion"
        [ "$out" = "_$name" ] || fail "zsh's compinit does not find $file for $name (it has '$out')"
        ;;
      fish)
        fish --no-execute "$root$file" || fail "the fish completion $file does not parse"
        name=${name%.fish}
        words="$name "
        [ "$name" = vorthane ] && words="vorthane ren"
        # fish loads a command's completion from its path (the vendor folder is on it with fish's
        # own configuration, none of this machine's user's) once the command is on the PATH.
        out=$(PATH=$root/usr/bin:$PATH XDG_CONFIG_HOME=$scratch/fish XDG_DATA_HOME=$scratch/fish fish -c '
          test -n "$argv[1]"; and set -p fish_complete_path $argv[1]/usr/share/fish/vendor_completions.d
          complete -C"$argv[2]"' "$root" "$words" | cut -f1) || fail "fish did not complete $name"
        check_completes fish "$name" "$out"
        ;;
    esac
  done <"$manifest"
}

# A command's completion offers its commands: vorthane's render, vorthane-tex's info.
check_completes() {
  local want=info
  [ "$2" = vorthane ] && want=render
  grep -qx -- "$want" <<<"$3" || fail "$1's completion of '$2' does not offer $want (it offers: $(echo $3))"
}

if [ "${1:-}" = --installed ]; then
  deb=$2 scratch=$3 manifest=$4
  (cd "$(dirname "$deb")" && DEBIAN_FRONTEND=noninteractive apt-get install -y -q "./$(basename "$deb")") >"$scratch/apt.txt" 2>&1 \
    || { tail -5 "$scratch/apt.txt"; fail "apt-get cannot install $(basename "$deb")"; }
  check_installed "" "$scratch" "$manifest"
  exit 0
fi

build=$(cd "$1" && pwd)
debs=("$build"/vorthane_*.deb)
deb=${debs[0]}
[ -f "$deb" ] || fail "no package in $build: run scripts/build-package first"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vorthane-package-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

lintian --pedantic --display-info --fail-on error,warning "$deb" >"$scratch/lintian.txt" 2>&1 \
  || { cat "$scratch/lintian.txt"; fail "lintian finds errors or warnings in $(basename "$deb")"; }
grep -q '^[EW]: ' "$scratch/lintian.txt" && { cat "$scratch/lintian.txt"; fail "lintian finds errors or warnings"; }
# lintian names a missing hardening feature (bind-now, PIE, relro, the stack protector), an
# unneeded section or a pedantic point only as information: those fail the test too, but for
# the one remark known to be wrong. libglide2x.so is compiled with -D_FORTIFY_SOURCE=2 as every
# file is, yet no call of its own has a checked form (no buffer's size is known where a call is
# compiled), so it imports none of the _chk functions lintian looks for.
expected='^I: vorthane: hardening-no-fortify-functions \[usr/lib/vorthane/libglide2x.so\]$'
remarks=$(grep '^[A-Z]: ' "$scratch/lintian.txt" | grep -v "$expected" || true)
[ -z "$remarks" ] || { cat "$scratch/lintian.txt"; fail "lintian remarks on the package: $remarks"; }
echo "package test: lintian --pedantic on $(basename "$deb"): no error, no warning, no remark but:"
grep '^[A-Z]: ' "$scratch/lintian.txt" || true

manifest=$scratch/manifest.txt
sort -u "$build/install_manifest.txt" >"$manifest"
contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
while IFS= read -r file; do
  packaged=$file
  [ "$(installed_kind "$file")" = man ] && packaged=$file.gz
  grep -qx -- "$packaged" <<<"$contents" || fail "the package lacks $packaged, which the install rules install"
done <"$manifest"
for file in /usr/share/doc/vorthane/copyright /usr/share/doc/vorthane/changelog.gz; do
  grep -qx -- "$file" <<<"$contents" || fail "the package lacks $file"
done

mkdir "$scratch/root"
status=0
"$here/in_scratch_root.sh" "$scratch/root" "$0" --installed "$deb" "$scratch" "$manifest" || status=$?
if [ "$status" = 77 ]; then
  echo "package test: no overlay of /usr can be made here (it needs root and mount namespaces): checking the package unpacked instead"
  dpkg-deb -x "$deb" "$scratch/unpacked"
  check_installed "$scratch/unpacked" "$scratch" "$manifest"
elif [ "$status" != 0 ]; then
  exit "$status"
fi
echo "package test: $(basename "$deb") installed: vorthane renders, its man pages, completions and GStreamer element are found"
