#!/usr/bin/env bash
# in_scratch_root.sh SCRATCH COMMAND...: runs COMMAND in a mount namespace of its own where /usr
# and /var are overlays of the machine's, their changes written under SCRATCH, so COMMAND may
# install into /usr (apt-get, dpkg, cmake --install --prefix /usr) and run what it installed
# from where it belongs, while the machine and every other process see nothing of it. Exits 77
# when no overlay can be made here (not root, or no mount namespaces): the caller says so.
set -euo pipefail
if [ "${1:-}" = --inside ]; then
  shift
  scratch=$1; shift
  for top in usr var; do
    mkdir -p "$scratch/$top.upper" "$scratch/$top.work"
    mount -t overlay overlay -o "lowerdir=/$top,upperdir=$scratch/$top.upper,workdir=$scratch/$top.work" "/$top" 2>/dev/null || exit 77
  done
  exec "$@"
fi
scratch=$1; shift
[ "$(id -u)" = 0 ] || exit 77
command -v unshare >/dev/null || exit 77
unshare --mount --propagation private true 2>/dev/null || exit 77
exec unshare --mount --propagation private "$0" --inside "$scratch" "$@"
