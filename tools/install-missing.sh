#!/usr/bin/env bash
# install-missing.sh <package>...: installs the Debian packages named that are
# not installed yet (as root); fails naming them when they are missing and
# this is not root.
set -eu
need=()
for pkg in "$@"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
[ ${#need[@]} -eq 0 ] && exit 0
if [ "$(id -u)" = 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
else
  echo "Missing packages: ${need[*]} (run as root to install them)" >&2; exit 1
fi
