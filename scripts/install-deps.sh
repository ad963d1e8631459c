#!/usr/bin/env bash
# Installs the Debian packages Kavrel needs to build, test and run its tour,
# skipping those already present.  Runs apt-get as root, or through sudo.
set -euo pipefail
packages=(g++ cmake make pkg-config tcl tcl-dev libpq-dev postgresql postgresql-client)
# Optional: the peer driver the benchmarks compare with.
[ "${KAVREL_WITH_TDBC:-0}" = 1 ] && packages+=(tcl8.6-tdbc-postgres)
# Optional: memcheck for scripts/valgrind.sh.
[ "${KAVREL_WITH_VALGRIND:-0}" = 1 ] && packages+=(valgrind)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "install-deps: installing ${missing[*]}"
if [ "$(id -u)" = 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
