#!/usr/bin/env bash
# install-deps.sh -- makes sure the tools Kavrel's build, tests, tour and
# benchmarks need are present, and installs from Debian only those missing.
#
#   bash scripts/install-deps.sh [--gui] [--bench] [--pooler] [--valgrind] [--deb]
#
# Always needed: a C++ compiler, cmake, make, pkg-config, tclsh with Tcl's
# headers and stub library (as tclConfig.sh names them), libpq's pkg-config
# file and header, the PostgreSQL server programs initdb, pg_ctl and
# pg_isready (looked for where tests/pgserver.sh looks: $KAVREL_PGBIN, the
# newest /usr/lib/postgresql/*/bin, then PATH), a working psql, and the
# Thread package for tclsh (tests/threads.test moves connections between
# threads with it).
# Optional groups:
#   --gui       Tk for tclsh, Xvfb and xauth (so xvfb-run works), ImageMagick's import
#   --bench     tdbc::postgres for tclsh, gnuplot
#   --pooler    pgbouncer
#   --valgrind  valgrind
#   --deb       man, dpkg-shlibdeps, file and readelf (building and checking the .deb)
#
# Every need is decided by the tool or file itself, never by package names:
# whatever works is left alone, so a machine that has the tools gets no apt
# call at all.  Missing ones are installed with
#   apt-get install --no-install-recommends --no-upgrade PACKAGE...
# (packages already installed are never upgraded; apt-get update runs only
# when the package lists are missing, or once when the install fails for want
# of them), as root, or through sudo when sudo works without asking (or may
# ask, on a terminal).  Otherwise the script prints the exact command to run
# and exits with status 1.
#
# Environment:
#   KAVREL_SKIP_DEPS=1     do nothing (the machine was set up by hand)
#   KAVREL_DEPS_DRY_RUN=1  report what is missing and print the apt-get
#                          commands instead of running them
#
# Exit status: 0 when everything needed is present (or now installed), 1 when
# something is missing and could not be installed, 2 for a bad argument.
set -euo pipefail

me=install-deps

if [ "${KAVREL_SKIP_DEPS:-0}" = 1 ]; then
    echo "$me: skipped (KAVREL_SKIP_DEPS=1)"
    exit 0
fi

groups=(base)
for arg in "$@"; do
    case "$arg" in
        --gui|--bench|--pooler|--valgrind|--deb) groups+=("${arg#--}") ;;
        -h|--help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
        *) echo "$me: unknown argument \"$arg\"; known: --gui --bench --pooler --valgrind --deb" >&2
           exit 2 ;;
    esac
done

# ----------------------------------------------------------------------
# Probes: each returns 0 when the need is met.
# ----------------------------------------------------------------------

have() { command -v "$1" >/dev/null 2>&1; }

# have_sbin NAME: on PATH, or in an sbin directory an ordinary user's PATH lacks.
have_sbin() {
    have "$1" && return 0
    local d
    for d in /usr/local/sbin /usr/sbin /sbin; do
        [ -x "$d/$1" ] && return 0
    done
    return 1
}

have_cxx() {
    if [ -n "${CXX:-}" ]; then have "${CXX%% *}"; return; fi
    have c++ || have g++ || have clang++
}

# Tcl's development files: a tclConfig.sh of Tcl 8.6 whose header directory
# holds tcl.h and whose stub library exists.
have_tcl_dev() {
    local cfg inc stub
    for cfg in /usr/lib/tcl8.6/tclConfig.sh /usr/lib/*/tcl8.6/tclConfig.sh \
               /usr/local/lib/tclConfig.sh /usr/local/lib/tcl8.6/tclConfig.sh; do
        [ -f "$cfg" ] || continue
        inc=$(sed -n "s/^TCL_INCLUDE_SPEC='-I\([^' ]*\).*/\1/p" "$cfg")
        stub=$(sed -n "s/^TCL_STUB_LIB_PATH='\([^']*\)'.*/\1/p" "$cfg")
        [ -n "$inc" ] && [ -f "$inc/tcl.h" ] && [ -n "$stub" ] && [ -f "$stub" ] && return 0
    done
    return 1
}

# libpq's pkg-config file and the header it points at.
have_libpq_dev() {
    local pc inc
    if have pkg-config; then
        pkg-config --exists libpq || return 1
        inc=$(pkg-config --variable=includedir libpq)
        [ -f "$inc/libpq-fe.h" ] || [ -f "$inc/postgresql/libpq-fe.h" ]
        return
    fi
    for pc in /usr/lib/*/pkgconfig/libpq.pc /usr/lib/pkgconfig/libpq.pc \
              /usr/share/pkgconfig/libpq.pc /usr/local/lib/pkgconfig/libpq.pc; do
        [ -f "$pc" ] && return 0
    done
    return 1
}

# The server programs, in the directory tests/pgserver.sh will use.
. "$(dirname "${BASH_SOURCE[0]}")/../tests/pglib.sh"
have_pg_server() {
    local d
    d=$(find_pgbin) || return 1
    [ -x "$d/initdb" ] && [ -x "$d/pg_ctl" ] && [ -x "$d/pg_isready" ]
}

# psql on PATH that runs (Debian's wrapper fails without a client version).
have_psql() { have psql && psql --version >/dev/null 2>&1; }

# A Tcl package that tclsh can find.  Tk is only looked up (loading it needs
# a display); tdbc::postgres is loaded.
have_tk() {
    have tclsh || return 1
    [ -n "$(echo 'catch {package require kavrel::no-such-package}; puts [package versions Tk]' \
            | tclsh 2>/dev/null)" ]
}
have_tcl_thread() {
    have tclsh && echo 'exit [catch {package require Thread}]' | tclsh >/dev/null 2>&1
}
have_tdbc() {
    have tclsh && echo 'exit [catch {package require tdbc}]' | tclsh >/dev/null 2>&1
}
have_tdbc_postgres() {
    # tclsh reading stdin reports an error but still exits 0: say it.
    have tclsh && echo 'exit [catch {package require tdbc::postgres}]' | tclsh >/dev/null 2>&1
}

# ----------------------------------------------------------------------
# Needs: group, description, Debian package, probe.
# ----------------------------------------------------------------------

needs=(
    "base|a C++ compiler|g++|have_cxx"
    "base|cmake|cmake|have cmake"
    "base|make|make|have make"
    "base|pkg-config|pkg-config|have pkg-config"
    "base|tclsh|tcl|have tclsh"
    "base|Tcl 8.6 headers and stub library (tclConfig.sh)|tcl-dev|have_tcl_dev"
    "base|libpq's pkg-config file and headers|libpq-dev|have_libpq_dev"
    "base|PostgreSQL server programs (initdb, pg_ctl, pg_isready)|postgresql|have_pg_server"
    "base|psql|postgresql-client|have_psql"
    "base|the Thread package for tclsh|tcl-thread|have_tcl_thread"
    "base|TDBC for tclsh (the base classes of tdbc::kavrel)|tcl8.6-tdbc|have_tdbc"
    "gui|Tk for tclsh|libtk8.6|have_tk"
    "gui|Xvfb|xvfb|have Xvfb"
    "gui|xauth (for xvfb-run)|xauth|have xauth"
    "gui|ImageMagick's import|imagemagick|have import"
    "bench|tdbc::postgres for tclsh|tcl8.6-tdbc-postgres|have_tdbc_postgres"
    "bench|gnuplot|gnuplot-nox|have gnuplot"
    "pooler|pgbouncer|pgbouncer|have_sbin pgbouncer"
    "valgrind|valgrind|valgrind|have valgrind"
    "deb|man|man-db|have man"
    "deb|dpkg-shlibdeps|dpkg-dev|have dpkg-shlibdeps"
    "deb|file (CPack runs it before dpkg-shlibdeps)|file|have file"
    "deb|readelf|binutils|have readelf"
)

# check: fills the arrays missing_what and missing_pkgs.
check() {
    missing_what=()
    missing_pkgs=()
    local entry group what pkg probe g wanted p dup
    for entry in "${needs[@]}"; do
        IFS='|' read -r group what pkg probe <<<"$entry"
        wanted=0
        for g in "${groups[@]}"; do [ "$g" = "$group" ] && wanted=1; done
        [ $wanted = 1 ] || continue
        # shellcheck disable=SC2086
        $probe && continue
        missing_what+=("$what ($pkg)")
        dup=0
        for p in "${missing_pkgs[@]+"${missing_pkgs[@]}"}"; do [ "$p" = "$pkg" ] && dup=1; done
        [ $dup = 1 ] || missing_pkgs+=("$pkg")
    done
}

check
[ ${#missing_pkgs[@]} -eq 0 ] && exit 0

echo "$me: missing: $(printf '%s, ' "${missing_what[@]}" | sed 's/, $//')"
apt_opts=(--no-install-recommends --no-upgrade)
lists_present() {
    compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null
}
suggest="apt-get install ${apt_opts[*]} ${missing_pkgs[*]}"
lists_present || suggest="apt-get update && $suggest"

if ! have apt-get; then
    echo "$me: this is no Debian-like system (no apt-get): install the tools above" >&2
    echo "$me: yourself, then run again (or set KAVREL_SKIP_DEPS=1 to skip this step)" >&2
    exit 1
fi

# Who may install: root, or sudo that works here.
if [ "$(id -u)" = 0 ]; then
    sudo=()
elif have sudo && sudo -n true 2>/dev/null; then
    sudo=(sudo)
elif have sudo && [ -t 0 ]; then
    sudo=(sudo)     # sudo asks for the password on this terminal
else
    if have sudo; then
        why="sudo needs a password and this run is not interactive"
    else
        why="sudo is not installed"
    fi
    echo "$me: cannot install them: not root, and $why." >&2
    echo "$me: install them as root with" >&2
    echo "    $suggest" >&2
    echo "$me: then run again (or set KAVREL_SKIP_DEPS=1 to skip this step)." >&2
    exit 1
fi

apt() {
    "${sudo[@]+"${sudo[@]}"}" env DEBIAN_FRONTEND=noninteractive \
        apt-get -q -y -o Dpkg::Use-Pty=0 -o DPkg::Lock::Timeout=600 "$@"
}

if [ "${KAVREL_DEPS_DRY_RUN:-0}" = 1 ]; then
    lists_present || echo "$me: would run: ${sudo[*]+${sudo[*]} }apt-get update"
    echo "$me: would run: ${sudo[*]+${sudo[*]} }apt-get install ${apt_opts[*]} ${missing_pkgs[*]}"
    exit 0
fi

log=$(mktemp "${TMPDIR:-/tmp}/kavrel-install-deps.XXXXXX")
trap 'rm -f "$log"' EXIT
failed() {
    cat "$log" >&2
    echo "$me: $1; to install by hand: $suggest" >&2
    exit 1
}

echo "$me: installing ${missing_pkgs[*]}"
if ! lists_present; then
    apt update >"$log" 2>&1 || failed "apt-get update failed"
fi
if ! apt install "${apt_opts[@]}" "${missing_pkgs[@]}" >"$log" 2>&1; then
    # Stale or incomplete package lists: refresh them once and try again.
    grep -qE 'Unable to locate package|has no installation candidate|Failed to fetch|404 +Not Found' "$log" \
        || failed "installing failed"
    echo "$me: the package lists look stale; running apt-get update and trying again"
    apt update >"$log" 2>&1 || failed "apt-get update failed"
    apt install "${apt_opts[@]}" "${missing_pkgs[@]}" >"$log" 2>&1 || failed "installing failed"
fi

check
if [ ${#missing_pkgs[@]} -gt 0 ]; then
    echo "$me: still missing after the install: $(printf '%s, ' "${missing_what[@]}" | sed 's/, $//')" >&2
    exit 1
fi
