#!/usr/bin/env bash
# Starts or stops a throwaway pgbouncer in front of a PostgreSQL server, for
# the pooler tests.
#
#   pgbouncer.sh start DIR HOST PORT USER DBNAME
#   pgbouncer.sh stop  DIR
#
# start: writes DIR/pgbouncer.ini (and its log and pid file beside it) for a
# pgbouncer listening on 127.0.0.1 on a free port, with a Unix socket in DIR
# only, so that it never meets a system pgbouncer.  Two databases lead to the
# same server database DBNAME at HOST:PORT (HOST may be a socket directory),
# logged in as USER:
#
#   kt_session  pool_mode=session      (server reset with DISCARD ALL)
#   kt_txn      pool_mode=transaction  (pool of two server connections)
#   kt_txn1     pool_mode=transaction  (one server connection, so that each
#               client meets what the previous one left on it)
#
# A client waits at most three seconds for a server connection
# (query_wait_timeout), then pgbouncer fails its query.
# Clients may give any user name (auth_type=any).  start waits, at most ten
# seconds, until pgbouncer accepts connections, then writes DIR/env.tcl with
# the Tcl variables ::kt_bouncer(port), ::kt_bouncer(host) and
# ::kt_bouncer(dir).  PGPASSWORD, when set, is passed on to the server.  As
# root pgbouncer runs as the "postgres" user; otherwise as the current user.
# stop: stops that pgbouncer (SIGTERM, then SIGKILL after five seconds) and
# removes DIR.
set -euo pipefail

. "$(dirname "${BASH_SOURCE[0]}")/pglib.sh"

fixture_args "usage: $0 start DIR HOST PORT USER DBNAME | stop DIR" "${1:-}" "${2:-}"

bouncer_bin() {
    local b
    for b in "${KAVREL_PGBOUNCER:-}" "$(command -v pgbouncer 2>/dev/null || true)" /usr/sbin/pgbouncer; do
        if [ -n "$b" ] && [ -x "$b" ]; then echo "$b"; return; fi
    done
    echo "pgbouncer.sh: pgbouncer not found (apt-get install pgbouncer)" >&2
    exit 1
}

# try_bouncer PORT: starts a pgbouncer of start's settings on PORT and
# waits until it accepts connections (it answers pg_isready's probe once it
# listens); stops it again when it does not.
try_bouncer() {
    local port=$1
    cat > "$dir/pgbouncer.ini" <<INI
[databases]
kt_session = host=$host port=$pgport dbname=$db user=$user$pw pool_mode=session pool_size=8
kt_txn = host=$host port=$pgport dbname=$db user=$user$pw pool_mode=transaction pool_size=2
kt_txn1 = host=$host port=$pgport dbname=$db user=$user$pw pool_mode=transaction pool_size=1

[pgbouncer]
listen_addr = 127.0.0.1
listen_port = $port
unix_socket_dir = $dir
auth_type = any
pidfile = $dir/pgbouncer.pid
logfile = $dir/pgbouncer.log
max_client_conn = 200
default_pool_size = 2
server_reset_query = DISCARD ALL
server_check_delay = 0
server_login_retry = 1
query_wait_timeout = 3
client_login_timeout = 10
INI
    if [ "$(id -u)" = 0 ]; then chown postgres: "$dir/pgbouncer.ini"; fi
    rm -f "$dir/pgbouncer.pid"
    if as_server_user "$bin" -d -q "$dir/pgbouncer.ini" >>"$dir/start.log" 2>&1 \
            && wait_ready "$port" -d kt_session -t 1; then
        return 0
    fi
    stop_bouncer
    return 1
}

start() {
    [ $# = 4 ] || usage
    local host=$1 pgport=$2 user=$3 db=$4 bin port pw=""
    bin=$(bouncer_bin)
    stop
    private_dir "$dir"
    [ -n "${PGPASSWORD:-}" ] && pw=" password=$PGPASSWORD"
    if port=$(on_free_port try_bouncer); then
        cat > "$dir/env.tcl" <<ENV
set ::kt_bouncer(host) 127.0.0.1
set ::kt_bouncer(port) $port
set ::kt_bouncer(dir) $dir
ENV
        echo "pgbouncer.sh: pgbouncer listening on 127.0.0.1:$port (in $dir)"
        return
    fi
    echo "pgbouncer.sh: pgbouncer did not start:" >&2
    cat "$dir/start.log" "$dir/pgbouncer.log" >&2 2>/dev/null || true
    exit 1
}

stop_bouncer() {
    local pid
    [ -f "$dir/pgbouncer.pid" ] || return 0
    pid=$(cat "$dir/pgbouncer.pid" 2>/dev/null || true)
    [ -n "$pid" ] || return 0
    # Only a pgbouncer of this directory is stopped.
    if grep -qa "$dir/pgbouncer.ini" "/proc/$pid/cmdline" 2>/dev/null; then
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 1 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$dir/pgbouncer.pid"
}

stop() {
    [ -d "$dir" ] || return 0
    stop_bouncer
}

case "$cmd" in
    start) shift 2; start "$@" ;;
    stop) stop; rm -rf "$dir" ;;
    *) usage ;;
esac
