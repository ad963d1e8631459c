# pglib.sh -- shell functions the server fixtures share (pgserver.sh,
# pgstandby.sh, pgbouncer.sh source it; scripts/install-deps.sh looks for
# the server programs through find_pgbin).

# The name a fixture's messages begin with.
fixture=$(basename "$0")

# The directory of the PostgreSQL server programs: $KAVREL_PGBIN, else the
# newest Debian cluster version, else wherever initdb is on PATH; prints
# nothing and fails when there is none.
find_pgbin() {
    if [ -n "${KAVREL_PGBIN:-}" ]; then echo "$KAVREL_PGBIN"; return; fi
    local d
    d=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
    if [ -n "$d" ] && [ -x "$d/initdb" ]; then echo "$d"; return; fi
    d=$(dirname "$(command -v initdb 2>/dev/null || echo /nonexistent/initdb)")
    [ -x "$d/initdb" ] && echo "$d"
}

# find_pgbin, or the end of the fixture.
pgbin() {
    find_pgbin || { echo "$fixture: no PostgreSQL server binaries (initdb) found" >&2; exit 1; }
}

# fixture_args USAGE CMD DIR: sets cmd and dir (made absolute: the server
# programs run from /, see as_server_user), or prints USAGE and exits 2
# when either is missing.
fixture_args() {
    usage_text=$1
    cmd=$2
    dir=$3
    case $dir in /*|"") ;; *) dir=$PWD/$dir ;; esac
    [ -n "$cmd" ] && [ -n "$dir" ] || usage
}

usage() { echo "$usage_text" >&2; exit 2; }

# The user the servers run as and the tests log in as: as root, postgres
# (the server refuses to run as root), otherwise the current user.
server_user() {
    if [ "$(id -u)" = 0 ]; then echo postgres; else id -un; fi
}

# Runs a command as the server's user: as root, the postgres user, from /
# (the caller's directory may be one postgres cannot enter, and pg_ctl
# fails then).  Every path given to it is absolute.
as_server_user() {
    if [ "$(id -u)" = 0 ]; then
        (cd / && runuser -u postgres -- "$@")
    else
        "$@"
    fi
}

# private_dir DIR: makes DIR, readable by the server's user only (initdb
# and pgbouncer insist on that for their files).
private_dir() {
    mkdir -p "$1"
    chmod 700 "$1"
    if [ "$(id -u)" = 0 ]; then chown postgres: "$1"; fi
}

# make_cluster BIN DATA USER LOG: a new cluster in DATA with trust
# authentication for USER; initdb's output goes to LOG, and to stderr when
# it fails, which ends the fixture.
make_cluster() {
    as_server_user "$1/initdb" -D "$2" -A trust -U "$3" -E UTF8 \
        --locale=C --no-sync >"$4" 2>&1 \
        || { cat "$4" >&2; exit 1; }
}

# free_port: a loopback TCP port that nothing accepts on just now.
free_port() {
    local port
    for _ in $(seq 1 200); do
        port=$(( 20000 + RANDOM % 40000 ))
        if ! (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; then
            echo "$port"; return
        fi
    done
    echo "$fixture: no free port found" >&2; exit 1
}

# on_free_port COMMAND...: runs COMMAND with a free port appended, up to
# five times (another program may take the port between the probe and the
# start); prints the port that COMMAND succeeded with, or fails.
on_free_port() {
    local port
    for _ in 1 2 3 4 5; do
        port=$(free_port)
        if "$@" "$port"; then
            echo "$port"; return 0
        fi
    done
    return 1
}

# wait_ready PORT [PG_ISREADY_ARGS...]: waits, at most ten seconds, until
# whatever listens on PORT answers pg_isready (pg_ctl -w waits for the
# postmaster, not for it to accept connections); fails on timeout.
wait_ready() {
    local port=$1 isready
    shift
    isready=$(find_pgbin || true)/pg_isready
    [ -x "$isready" ] || isready=pg_isready
    for _ in $(seq 1 100); do
        "$isready" -q -h 127.0.0.1 -p "$port" "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}
