#!/usr/bin/env bash
# A throwaway primary and streaming standby on loopback, for the replica tests.
#
#   pgstandby.sh start   DIR   a primary and a standby made from it
#   pgstandby.sh stop-primary DIR [fast|immediate]
#   pgstandby.sh promote DIR   makes the standby a primary
#   pgstandby.sh stop    DIR   stops both and removes DIR
#
# start: initdb makes DIR/primary (trust authentication, replication allowed
# from 127.0.0.1), which is started on a free port on 127.0.0.1 with its
# socket in DIR/sock; pg_basebackup -R copies it into DIR/standby, which is
# started on another free port and streams from the primary.  start returns
# when the standby is in recovery and the primary lists it as streaming
# (at most thirty seconds), and writes DIR/env.tcl with the Tcl variables
# ::kt_standby(primary), ::kt_standby(standby) (the ports),
# ::kt_standby(user) and ::kt_standby(host).  As root the servers run as the
# "postgres" user; otherwise as the current user.  DIR must be new or
# empty, or one made by an earlier start.
set -euo pipefail

. "$(dirname "${BASH_SOURCE[0]}")/pglib.sh"

fixture_args "usage: $0 start|stop-primary|promote|stop DIR" "${1:-}" "${2:-}"

# start_on NAME PORT: starts DIR/NAME on PORT.
start_on() {
    as_server_user "$bin/pg_ctl" -D "$dir/$1" -l "$dir/$1.log" -w -t 30 \
        -o "-p $2 -k $dir/sock -c listen_addresses=127.0.0.1" start >/dev/null 2>&1
}

# start_server NAME: starts DIR/NAME on a free port, echoes the port.
start_server() {
    on_free_port start_on "$1" && return
    echo "pgstandby.sh: the $1 did not start:" >&2
    cat "$dir/$1.log" >&2 || true
    exit 1
}

# sql PORT QUERY: one value from the server on PORT.
sql() {
    psql -X -q -A -t -h 127.0.0.1 -p "$1" -U "$user" -d postgres -c "$2" 2>/dev/null
}

# wait_until PORT QUERY EXPECTED WHAT: polls for at most thirty seconds.
wait_until() {
    for _ in $(seq 1 300); do
        [ "$(sql "$1" "$2" || true)" = "$3" ] && return 0
        sleep 0.1
    done
    echo "pgstandby.sh: timed out waiting for $4" >&2
    cat "$dir/primary.log" "$dir/standby.log" >&2 2>/dev/null || true
    exit 1
}

start() {
    stop
    private_dir "$dir"
    as_server_user mkdir -p "$dir/sock"
    make_cluster "$bin" "$dir/primary" "$user" "$dir/initdb.log"
    as_server_user tee -a "$dir/primary/postgresql.conf" >/dev/null <<CONF
wal_level = replica
max_wal_senders = 5
hot_standby = on
fsync = off
max_connections = 50
CONF
    as_server_user tee -a "$dir/primary/pg_hba.conf" >/dev/null <<HBA
host replication all 127.0.0.1/32 trust
HBA
    local pport sport
    pport=$(start_server primary)
    wait_until "$pport" "SELECT 1" 1 "the primary"
    as_server_user "$bin/pg_basebackup" -h 127.0.0.1 -p "$pport" -U "$user" \
        -D "$dir/standby" -R -X stream -c fast --no-sync >"$dir/basebackup.log" 2>&1 \
        || { cat "$dir/basebackup.log" >&2; exit 1; }
    sport=$(start_server standby)
    wait_until "$sport" "SELECT pg_is_in_recovery()" t "the standby to be in recovery"
    wait_until "$pport" "SELECT count(*) FROM pg_stat_replication WHERE state = 'streaming'" 1 \
        "the standby to stream"
    echo "$pport" > "$dir/primary.port"
    echo "$sport" > "$dir/standby.port"
    cat > "$dir/env.tcl" <<ENV
set ::kt_standby(host) 127.0.0.1
set ::kt_standby(primary) $pport
set ::kt_standby(standby) $sport
set ::kt_standby(user) $user
ENV
    echo "pgstandby.sh: primary on 127.0.0.1:$pport, standby on 127.0.0.1:$sport (in $dir)"
}

stop_server() {
    local name=$1 mode=${2:-immediate}
    if [ -f "$dir/$name/postmaster.pid" ]; then
        as_server_user "$bin/pg_ctl" -D "$dir/$name" -m "$mode" -w -t 30 stop >/dev/null 2>&1 || true
    fi
}

promote() {
    local sport
    sport=$(cat "$dir/standby.port")
    as_server_user "$bin/pg_ctl" -D "$dir/standby" -w -t 30 promote >/dev/null
    wait_until "$sport" "SELECT pg_is_in_recovery()" f "the promoted standby to leave recovery"
}

stop() {
    [ -d "$dir" ] || return 0
    stop_server standby
    stop_server primary
}

bin=$(pgbin)
user=$(server_user)
case "$cmd" in
    start) start ;;
    stop-primary) stop_server primary "${3:-immediate}" ;;
    promote) promote ;;
    stop) stop; rm -rf "$dir" ;;
    *) usage ;;
esac
