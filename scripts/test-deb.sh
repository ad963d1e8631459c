#!/usr/bin/env bash
# test-deb.sh -- builds the Debian package with `cpack -G DEB` and checks it:
# its version, dependencies, file list and stripped library; then installs it
# with dpkg, loads it (and the TDBC driver tdbc::kavrel, which runs a query)
# into a plain tclsh started in /, finds its manuals with `man -w`, runs the README's first script through the installed
# package against a throwaway server (comparing what it prints with the
# comments in the script), and removes the package again.
#
#   bash scripts/test-deb.sh
#
# The package is built in build-deb (or $KAVREL_DEB_BUILD).  Installing needs
# root (or sudo without a password); without it, and when a package of the
# same name is already installed (it would be replaced and then removed),
# the install part is skipped and the README script runs against the build
# tree instead.  Exits non-zero when a check fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
me=test-deb
build=${KAVREL_DEB_BUILD:-$top/build-deb}
pkg=tcl-kavrel

echo "== Debian package"
bash scripts/install-deps.sh --deb

fails=0
ok()   { echo "$me: ok: $*"; }
bad()  { echo "$me: FAILED: $*" >&2; fails=$((fails + 1)); }
# check DESCRIPTION COMMAND...: passes when the command succeeds.
check() { local what=$1; shift; if "$@"; then ok "$what"; else bad "$what"; fi; }

version=$(sed -n 's/^project([^)]*VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "$me: no project version in CMakeLists.txt" >&2; exit 1; }

# RelWithDebInfo, so that the stripping of the packaged library shows.
bash scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVREL_SANITIZE=OFF >/dev/null
rm -f "$build"/${pkg}_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }
deb=$(ls "$build"/${pkg}_*.deb)
echo "$me: built $(basename "$deb")"

# --- The package file -------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
check "package name $pkg" [ "$(field Package)" = $pkg ]
check "version $version-1 from the project" [ "$(field Version)" = "$version-1" ]
check "architecture $(dpkg --print-architecture)" [ "$(field Architecture)" = "$(dpkg --print-architecture)" ]
depends=$(field Depends)
names=$(sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends")
for dep in libpq5 libtcl8.6 libc6 libstdc++6; do
    check "depends on $dep" grep -qxF "$dep" <<<"$names"
done
echo "$me: Depends: $depends"

# The package folder must sit in a directory on Debian's tclsh's auto_path.
tcldir=$(tclsh scripts/pick-package-dir.tcl /usr)
pkgdir=$tcldir/Kavrel$version
contents=$(dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|')
for f in "$pkgdir/libkavrel.so" "$pkgdir/pkgIndex.tcl" "$pkgdir/tdbckavrel.tcl" \
         /usr/share/man/mann/kavrel.n.gz /usr/share/man/mann/tdbc_kavrel.n.gz \
         /usr/share/doc/$pkg/copyright; do
    check "holds $f" grep -qx "$f" <<<"$contents"
done
check "$tcldir is on tclsh's auto_path" \
    grep -qw -- "$tcldir" <<<"$(echo 'puts [join $auto_path \n]' | env -u TCLLIBPATH tclsh)"
check "nothing outside /usr" test -z "$(grep -v '^/usr/' <<<"$contents" || true)"

x=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-deb.XXXXXX")
state=$x/pg
installed=0
cleanup() {
    if [ $installed = 1 ]; then
        "${sudo[@]+"${sudo[@]}"}" dpkg -r $pkg >/dev/null 2>&1 || true
    fi
    bash tests/pgserver.sh stop "$state" >/dev/null 2>&1 || true
    rm -rf "$x"
}
trap cleanup EXIT INT TERM
dpkg-deb -x "$deb" "$x/root"
sections=$(readelf -S -W "$x/root$pkgdir/libkavrel.so")
check "library is stripped (no .symtab, no .debug_info)" \
    test -z "$(grep -E '\.(symtab|debug_info)' <<<"$sections" || true)"
check "built library had debug information to strip" \
    grep -q '\.debug_info' <<<"$(readelf -S -W "$build/libkavrel.so")"
check "copyright file is the LICENSE" cmp -s LICENSE "$x/root/usr/share/doc/$pkg/copyright"
check "manual renders with man -l" \
    grep -q 'pg_connect' <<<"$(MANWIDTH=80 man -l "$x/root/usr/share/man/mann/kavrel.n.gz" 2>/dev/null)"

# --- The README's first script ----------------------------------------
# The first tcl block after the heading "A first script"; each "puts ...
# ;# text" line promises an output line "text", in that order.
awk '/^## A first script/ {s = 1; next}
     s == 1 && /^```tcl/ {s = 2; next}
     s == 2 && /^```/ {exit}
     s == 2 {print}' README.md >"$x/first.tcl"
check "README has a first script" test -s "$x/first.tcl"
sed -n 's/^.*puts .*;# \(.*\)$/\1/p' "$x/first.tcl" >"$x/expected"

# run_first LABEL ENV...: runs the script from / and compares its output.
run_first() {
    local label=$1; shift
    local out
    if ! out=$(cd / && env "$@" tclsh "$x/first.tcl" 2>&1); then
        bad "README first script ($label) failed: $out"
        return
    fi
    # Every promised line, in order, among the lines printed.
    local missing
    missing=$(awk 'NR == FNR {want[++n] = $0; next}
                   i < n && $0 == want[i + 1] {i++}
                   END {for (j = i + 1; j <= n; j++) print want[j]}' \
              "$x/expected" - <<<"$out")
    if [ -z "$missing" ]; then
        ok "README first script ($label) prints what its comments say"
    else
        bad "README first script ($label): expected lines not printed: $missing; output was: $out"
    fi
}

bash tests/pgserver.sh start "$state" --private >/dev/null
# shellcheck disable=SC1091
source "$state/env.sh"

# --- Installing -------------------------------------------------------
sudo=()
can_install=1
if [ "$(id -u)" != 0 ]; then
    if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
        sudo=(sudo -n)
    else
        can_install=0
    fi
fi
if [ $can_install = 0 ]; then
    echo "$me: SKIPPED the install checks: they need root (or sudo without a password)"
    run_first "build tree" -u KAVREL_TEST_SOCKDIR TCLLIBPATH="$build"
elif dpkg-query -W -f='${Status}' $pkg 2>/dev/null | grep -q 'ok installed'; then
    echo "$me: SKIPPED the install checks: $pkg is installed on this machine already"
    run_first "build tree" -u KAVREL_TEST_SOCKDIR TCLLIBPATH="$build"
else
    # dpkg does not wait for a lock held by another apt or dpkg: retry.
    for _ in $(seq 1 60); do
        if out=$("${sudo[@]+"${sudo[@]}"}" dpkg -i "$deb" 2>&1); then
            installed=1
            break
        fi
        grep -q 'lock' <<<"$out" || break
        sleep 5
    done
    if [ $installed = 1 ]; then
        ok "dpkg -i $(basename "$deb")"
        got=$(cd / && echo 'puts [package require Kavrel]' | env -u TCLLIBPATH tclsh 2>&1 || true)
        check "package require Kavrel from / gives $version (got: $got)" [ "$got" = "$version" ]
        got=$(cd / && echo 'package require Kavrel; foreach l [info loaded] {if {[lindex $l 1] eq "Kavrel"} {puts [lindex $l 0]}}' \
                  | env -u TCLLIBPATH tclsh 2>&1 || true)
        check "the library loaded is the installed one ($got)" [ "$got" = "$pkgdir/libkavrel.so" ]
        got=$(man -w kavrel 2>&1 || true)
        check "man -w kavrel finds /usr/share/man/mann/kavrel.n.gz (got: $got)" \
            [ "$got" = /usr/share/man/mann/kavrel.n.gz ]
        got=$(cd / && echo 'puts [package require tdbc::kavrel]; puts [info class superclasses tdbc::kavrel::connection]' \
                  | env -u TCLLIBPATH tclsh 2>&1 || true)
        check "package require tdbc::kavrel from / gives $version (got: $got)" \
            [ "$got" = "$version"$'\n'"::tdbc::connection" ]
        cat >"$x/tdbc.tcl" <<'EOF'
package require tdbc::kavrel
tdbc::kavrel::connection create db -host $env(PGHOST) -port $env(PGPORT) \
    -user $env(PGUSER) -db $env(PGDATABASE)
puts [db allrows -as lists {SELECT 6 * 7}]
db close
EOF
        got=$(cd / && env -u TCLLIBPATH -u KAVREL_TEST_SOCKDIR tclsh "$x/tdbc.tcl" 2>&1 || true)
        check "the installed tdbc::kavrel runs a query (got: $got)" [ "$got" = 42 ]
        got=$(man -w tdbc_kavrel 2>&1 || true)
        check "man -w tdbc_kavrel finds /usr/share/man/mann/tdbc_kavrel.n.gz (got: $got)" \
            [ "$got" = /usr/share/man/mann/tdbc_kavrel.n.gz ]
        run_first "installed package" -u TCLLIBPATH -u KAVREL_TEST_SOCKDIR
        if "${sudo[@]+"${sudo[@]}"}" dpkg -r $pkg >/dev/null 2>&1; then
            installed=0
            ok "dpkg -r $pkg"
        else
            bad "dpkg -r $pkg"
        fi
        check "package folder gone after removal" test ! -e "$pkgdir"
        check "manual gone after removal" test ! -e /usr/share/man/mann/kavrel.n.gz
        check "driver manual gone after removal" test ! -e /usr/share/man/mann/tdbc_kavrel.n.gz
        check "copyright file gone after removal" test ! -e /usr/share/doc/$pkg/copyright
        check "package require Kavrel fails after removal" \
            test -z "$(cd / && echo 'catch {package require Kavrel} v; if {[string is digit -strict [string index $v 0]]} {puts $v}' \
                | env -u TCLLIBPATH tclsh)"
    else
        bad "dpkg -i $(basename "$deb"): $out"
    fi
fi

if [ $fails -gt 0 ]; then
    echo "$me: $fails check(s) failed" >&2
    exit 1
fi
echo "$me: all checks passed"
