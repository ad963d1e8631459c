#!/usr/bin/env bash
# The whole test suite on a fresh Debian 12 machine: installs what is missing,
# builds the extension twice (normal, and with AddressSanitizer and
# UndefinedBehaviorSanitizer), and runs every test file against a throwaway
# PostgreSQL server in each build (or against the server named by
# KAVREL_CONNINFO or the PG* variables).  A third build, with
# ThreadSanitizer, runs the threaded tests (tests/threads.test) only.
# Then, in the normal build, the
# suite runs against a throwaway server set up as a user's own usually is
# (PostgreSQL's default max_connections), reached the ways a user names
# their own (a connection string alone, under the older name too, a URI
# alone, PG* variables alone, and as a role with no more than LOGIN), and
# once without any server (only the tests that need none).  Each of the
# passes with a server must leave it as it found it (tests/dbsnapshot.sh:
# large objects, tables and the like, roles, databases, prepared
# transactions).  Exits non-zero on any failure.
#
# KAVREL_TCL_PREFIX (a Tcl's install prefix) or KAVREL_TCL_CONFIG (its
# tclConfig.sh) names a second Tcl, Tcl 9 for instance: the extension is
# then also built for it, normal and sanitizer (build-tcl, build-tcl-asan),
# and the suite runs in both under that Tcl's tclsh.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh --gui --pooler --deb
builds=(build build-asan build-tsan)
own="$top/build/own-server"
cleanup() {
    for b in "${builds[@]}"; do
        bash tests/pgserver.sh stop "$top/$b/pgtest" || true
    done
    bash tests/pgserver.sh stop "$own" || true
}
trap cleanup EXIT INT TERM
other=()
if [ -n "${KAVREL_TCL_CONFIG:-}" ]; then
    other=("-DKAVREL_TCL_CONFIG=$KAVREL_TCL_CONFIG")
elif [ -n "${KAVREL_TCL_PREFIX:-}" ]; then
    other=("-DKAVREL_TCL_PREFIX=$KAVREL_TCL_PREFIX")
fi
if [ ${#other[@]} -gt 0 ]; then
    builds+=(build-tcl build-tcl-asan)
fi
# The default builds use the system's Tcl whatever the environment names.
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVREL_SANITIZE=OFF \
    -DKAVREL_TCL_CONFIG= -DKAVREL_TCL_PREFIX=
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DKAVREL_SANITIZE=ON -DKAVREL_BENCH=OFF \
    -DKAVREL_TCL_CONFIG= -DKAVREL_TCL_PREFIX=
bash scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DKAVREL_SANITIZE=thread -DKAVREL_BENCH=OFF \
    -DKAVREL_TCL_CONFIG= -DKAVREL_TCL_PREFIX=
status=0
echo "== tests (normal build)"
ctest --test-dir build --output-on-failure -j 4 || status=1
echo "== tests (sanitizer build)"
ctest --test-dir build-asan --output-on-failure -j 4 || status=1
echo "== threaded tests (ThreadSanitizer build)"
ctest --test-dir build-tsan --output-on-failure -R '^threads$' || status=1
if [ ${#other[@]} -gt 0 ]; then
    bash scripts/build.sh build-tcl -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVREL_SANITIZE=OFF "${other[@]}"
    bash scripts/build.sh build-tcl-asan -DCMAKE_BUILD_TYPE=Debug -DKAVREL_SANITIZE=ON \
        -DKAVREL_BENCH=OFF "${other[@]}"
    echo "== tests (normal build, ${other[0]#-D})"
    ctest --test-dir build-tcl --output-on-failure -j 4 || status=1
    echo "== tests (sanitizer build, ${other[0]#-D})"
    ctest --test-dir build-tcl-asan --output-on-failure -j 4 || status=1
fi

# Every variable that could name a server, cleared for the passes below.
clear=()
for v in KAVREL_CONNINFO KAVREL_TEST_CONNINFO KAVREL_NO_SERVER PGHOST PGHOSTADDR \
         PGPORT PGUSER PGDATABASE PGSERVICE PGPASSWORD PGPASSFILE; do
    clear+=(-u "$v")
done
# left_behind BEFORE AFTER -- the lines of two tests/dbsnapshot.sh listings
# that differ (at most 40 of each kind), false when there are none.
left_behind() {
    local added removed
    added=$(LC_ALL=C comm -13 "$1" "$2")
    removed=$(LC_ALL=C comm -23 "$1" "$2")
    [ -n "$added$removed" ] || return 1
    if [ -n "$added" ]; then
        echo "left behind ($(wc -l <<<"$added")):"
        head -n 40 <<<"$added" | sed 's/^/    /'
    fi
    if [ -n "$removed" ]; then
        echo "gone ($(wc -l <<<"$removed")):"
        head -n 40 <<<"$removed" | sed 's/^/    /'
    fi
}
# pass TITLE VAR=VALUE... -- the normal build's suite with only the given
# variables; the fixture must start no server of its own for it.  With a
# server, the suite must leave it as it found it (tests/dbsnapshot.sh).
pass() {
    local title=$1 probe t0 snap=""
    shift
    echo "== tests ($title, normal build)"
    probe=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-probe.XXXXXX")
    env "${clear[@]}" "$@" bash tests/pgserver.sh start "$probe" >/dev/null
    if [ -f "$probe/server" ]; then
        echo "tests/pgserver.sh started a server although the run names one or none" >&2
        status=1
    fi
    bash tests/pgserver.sh stop "$probe"
    rm -rf "$probe"
    if [ "$(env "${clear[@]}" "$@" sh -c 'echo "${KAVREL_NO_SERVER:-0}"')" != 1 ]; then
        snap=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-snapshot.XXXXXX")
        env "${clear[@]}" "$@" bash tests/dbsnapshot.sh > "$snap/before" || status=1
    fi
    t0=$SECONDS
    env "${clear[@]}" "$@" ctest --test-dir build --output-on-failure -j 4 || status=1
    echo "== ($title: $((SECONDS - t0)) s)"
    if [ -n "$snap" ]; then
        env "${clear[@]}" "$@" bash tests/dbsnapshot.sh > "$snap/after" || status=1
        if left_behind "$snap/before" "$snap/after" >"$snap/diff"; then
            echo "the suite ($title) did not leave the server as it found it:" >&2
            cat "$snap/diff" >&2
            status=1
        fi
        rm -rf "$snap"
    fi
}
bash tests/pgserver.sh start "$own" --private --stock
# shellcheck disable=SC1091
read -r host port user sockdir < <(. "$own/env.sh"; echo "$PGHOST $PGPORT $PGUSER $KAVREL_TEST_SOCKDIR")
# The role that the README describes for a server of one's own: LOGIN and
# nothing more, in a database that it does not own.
psql -X -q -v ON_ERROR_STOP=1 -h "$host" -p "$port" -U "$user" -d postgres \
    -c "CREATE ROLE kavrel LOGIN" -c "CREATE DATABASE kavrel_test"
pass "KAVREL_CONNINFO alone, a role without superuser" \
    KAVREL_CONNINFO="host=$host port=$port user=kavrel dbname=kavrel_test"
pass "KAVREL_TEST_CONNINFO alone, the older name" \
    KAVREL_TEST_CONNINFO="host=$host port=$port user=$user dbname=postgres"
# The URI names the socket directory (percent-encoded) and no database:
# libpq's default is the one named after the user.
pass "KAVREL_CONNINFO alone, a URI" \
    KAVREL_CONNINFO="postgresql://$user@${sockdir//\//%2F}:$port"
pass "PGHOST, PGPORT, PGUSER alone" PGHOST="$host" PGPORT="$port" PGUSER="$user"
pass "no server" KAVREL_NO_SERVER=1 PGHOST=/nonexistent
echo "== Debian package"
bash scripts/test-deb.sh || status=1
exit $status
