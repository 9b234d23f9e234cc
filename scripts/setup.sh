#!/usr/bin/env bash
# Installs the Debian packages of the lists scripts/packages/NAME.txt that are not yet installed:
# scripts/setup.sh NAME... for those lists (the demo: build player), every list without a name
# (the test command). Quiet and quick when everything is there. Needs root, or sudo.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

lists=()
for name in "$@"; do
  [ -f "$here/packages/$name.txt" ] || { echo "setup: no package list scripts/packages/$name.txt" >&2; exit 1; }
  lists+=("$here/packages/$name.txt")
done
[ $# -gt 0 ] || lists=("$here"/packages/*.txt)

want=()
while read -r pkg; do
  [ -n "$pkg" ] && want+=("$pkg")
done < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "${lists[@]}" | grep -v '^$' | sort -u)

missing=()
for pkg in "${want[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" != 0 ]; then
  command -v sudo >/dev/null || { echo "setup: missing packages (${missing[*]}) and no sudo: run as root" >&2; exit 1; }
  sudo=sudo
fi
# wine32 and other i386 packages need the architecture added first.
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
  dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
fi
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
