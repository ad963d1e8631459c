# pglib.sh -- shell functions the server fixtures share (pgserver.sh,
# pgstandby.sh, pgbouncer.sh source it).

# The directory of the PostgreSQL server programs: $KAVREL_PGBIN, else the
# newest Debian cluster version, else wherever initdb is on PATH.
pgbin() {
    if [ -n "${KAVREL_PGBIN:-}" ]; then echo "$KAVREL_PGBIN"; return; fi
    local d
    d=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
    if [ -n "$d" ] && [ -x "$d/initdb" ]; then echo "$d"; return; fi
    d=$(dirname "$(command -v initdb 2>/dev/null || echo /nonexistent/initdb)")
    [ -x "$d/initdb" ] || { echo "$(basename "$0"): no PostgreSQL server binaries (initdb) found" >&2; exit 1; }
    echo "$d"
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
