#!/usr/bin/env bash
# Starts or stops a throwaway PostgreSQL server for the tests and benchmarks.
#
#   pgserver.sh start  STATE_DIR [--private] [--stock]
#   pgserver.sh stop   STATE_DIR
#   pgserver.sh halt   STATE_DIR
#   pgserver.sh resume STATE_DIR
#
# start: nothing is started when the user names a server (KAVREL_CONNINFO, or
# its older name KAVREL_TEST_CONNINFO, or PGHOST, PGHOSTADDR or PGSERVICE
# among the PG* variables) or asks for none (KAVREL_NO_SERVER=1), unless
# --private is given; STATE_DIR then records that.  Otherwise a fresh cluster
# is made with initdb in a new temporary directory (trust authentication for
# the local test user, listening on 127.0.0.1 and a private socket directory
# on a free port), started, and waited for.  Besides "postgres" it has a
# database named after the test user, libpq's default when PGDATABASE is not
# set.  As root, initdb and the server run as the unprivileged "postgres"
# user; otherwise as the current user.  STATE_DIR/env.sh and STATE_DIR/env.tcl
# then hold the libpq environment (PGHOST, PGPORT, PGUSER, PGDATABASE) that
# reaches it.
# stop: stops the server that start made (if any) and removes its directory.
# halt: stops that server at once (pg_ctl -m immediate, as a crash would),
# keeping its cluster; resume starts it again on the same port, so the same
# connection string reaches it (for tests of a server that goes away and
# comes back).
# --stock keeps PostgreSQL's default max_connections (100, three of them
# reserved for superusers) instead of the 200 the suite's server has, for
# tests that must fit a server as a user's usually is.
set -euo pipefail

. "$(dirname "${BASH_SOURCE[0]}")/pglib.sh"

fixture_args "usage: $0 start|stop|halt|resume STATE_DIR [--private] [--stock]" "${1:-}" "${2:-}"
state=$dir
private=0
stock=0
for flag in "${@:3}"; do
    case $flag in
        --private) private=1 ;;
        --stock) stock=1 ;;
        *) usage ;;
    esac
done

# The variables by which the user names a server of their own (printed);
# false when there is none.
named_server() {
    local v found=""
    for v in KAVREL_CONNINFO KAVREL_TEST_CONNINFO PGHOST PGHOSTADDR PGSERVICE; do
        [ -n "${!v:-}" ] && found="$found${found:+ }$v"
    done
    [ -n "$found" ] && echo "$found"
}

# run_server BIN DIR PORT: starts the cluster in DIR/data on PORT (with
# PostgreSQL's default max_connections when DIR/stock exists).
run_server() {
    local limit="-c max_connections=200"
    [ -f "$2/stock" ] && limit=""
    as_server_user "$1/pg_ctl" -D "$2/data" -l "$2/server.log" -w -t 60 \
        -o "-p $3 -k $2/sock -c listen_addresses=127.0.0.1 -c fsync=off $limit" \
        start >/dev/null 2>&1
}

start() {
    mkdir -p "$state"
    stop    # a server left behind by an interrupted run
    rm -f "$state/env.sh" "$state/env.tcl" "$state/server"
    if [ $private = 0 ] && [ "${KAVREL_NO_SERVER:-0}" = 1 ]; then
        echo "# no server in this run (KAVREL_NO_SERVER)" > "$state/env.sh"
        echo "# no server in this run (KAVREL_NO_SERVER)" > "$state/env.tcl"
        echo "pgserver.sh: no server in this run (KAVREL_NO_SERVER=1)"
        return
    fi
    if [ $private = 0 ] && named_server >/dev/null; then
        echo "# using the server named by the environment" > "$state/env.sh"
        echo "# using the server named by the environment" > "$state/env.tcl"
        echo "pgserver.sh: using the server named by the environment ($(named_server))"
        return
    fi
    local bin user tmp port
    bin=$(pgbin)
    user=$(server_user)
    tmp=$(mktemp -d /tmp/kavrel-pg.XXXXXX)
    private_dir "$tmp"
    echo "$tmp" > "$state/server"
    make_cluster "$bin" "$tmp/data" "$user" "$tmp/initdb.log"
    as_server_user mkdir -p "$tmp/sock"
    [ $stock = 1 ] && : > "$tmp/stock"
    port=$(on_free_port run_server "$bin" "$tmp") \
        || { echo "pgserver.sh: the server did not start:" >&2; cat "$tmp/server.log" >&2; exit 1; }
    wait_ready "$port" || true
    if [ "$user" != postgres ]; then
        "$bin/psql" -X -q -h 127.0.0.1 -p "$port" -U "$user" -d postgres \
            -c "CREATE DATABASE \"$user\"" >/dev/null
    fi
    cat > "$state/env.sh" <<ENV
export PGHOST=127.0.0.1
export PGPORT=$port
export PGUSER=$user
export PGDATABASE=postgres
export KAVREL_TEST_SOCKDIR=$tmp/sock
ENV
    cat > "$state/env.tcl" <<ENV
set ::env(PGHOST) 127.0.0.1
set ::env(PGPORT) $port
set ::env(PGUSER) $user
set ::env(PGDATABASE) postgres
set ::env(KAVREL_TEST_SOCKDIR) $tmp/sock
ENV
    echo "pgserver.sh: PostgreSQL started on 127.0.0.1:$port (data in $tmp)"
}

stop() {
    [ -f "$state/server" ] || return 0
    local tmp bin
    tmp=$(cat "$state/server")
    bin=$(pgbin)
    if [ -d "$tmp/data" ]; then
        as_server_user "$bin/pg_ctl" -D "$tmp/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$tmp"
    rm -f "$state/server" "$state/env.sh" "$state/env.tcl"
}

halt() {
    [ -f "$state/server" ] || { echo "pgserver.sh: no server started in $state" >&2; exit 1; }
    local tmp
    tmp=$(cat "$state/server")
    as_server_user "$(pgbin)/pg_ctl" -D "$tmp/data" -m immediate -w stop >/dev/null
}

resume() {
    [ -f "$state/server" ] && [ -f "$state/env.sh" ] \
        || { echo "pgserver.sh: no server started in $state" >&2; exit 1; }
    local tmp bin port
    tmp=$(cat "$state/server")
    bin=$(pgbin)
    port=$(sed -n 's/^export PGPORT=//p' "$state/env.sh")
    run_server "$bin" "$tmp" "$port" \
        || { echo "pgserver.sh: the server did not start again:" >&2; tail -n 20 "$tmp/server.log" >&2; exit 1; }
    wait_ready "$port" || true
}

case "$cmd" in
    start) start ;;
    stop) stop ;;
    halt) halt ;;
    resume) resume ;;
    *) usage ;;
esac
