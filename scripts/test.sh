#!/usr/bin/env bash
# The whole test suite on a fresh Debian 12 machine: installs what is missing,
# builds the extension twice (normal, and with AddressSanitizer and
# UndefinedBehaviorSanitizer), and runs every test file against a throwaway
# PostgreSQL server in each build (or against the server named by
# KAVREL_TEST_CONNINFO / PGHOST).  Exits non-zero on any failure.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh --gui --pooler --deb
builds=(build build-asan)
cleanup() {
    for b in "${builds[@]}"; do
        bash tests/pgserver.sh stop "$top/$b/pgtest" || true
    done
}
trap cleanup EXIT INT TERM
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVREL_SANITIZE=OFF
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DKAVREL_SANITIZE=ON -DKAVREL_BENCH=OFF
status=0
echo "== tests (normal build)"
ctest --test-dir build --output-on-failure -j 4 || status=1
echo "== tests (sanitizer build)"
ctest --test-dir build-asan --output-on-failure -j 4 || status=1
bash scripts/test-deb.sh || status=1
exit $status
