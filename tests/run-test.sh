#!/usr/bin/env bash
# Runs one test file with the tclsh the build found, read as UTF-8 whatever
# the locale (the files hold some non-ASCII text).  In a sanitizer build the
# sanitizer runtimes are preloaded into that tclsh only (common.tcl removes
# LD_PRELOAD again so that programs the tests start do not inherit it, and
# gives it back to the child tclsh processes of kt::child).  A
# ThreadSanitizer build (KAVREL_SANITIZE=thread) fails a run that reports a
# race, a lock-order inversion or the like with a frame in the extension.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tclsh=${KAVREL_TCLSH:-tclsh}
if [ "${KAVREL_SANITIZE:-0}" = 1 ]; then
    cxx=${CXX:-g++}
    asan=$($cxx -print-file-name=libasan.so)
    ubsan=$($cxx -print-file-name=libubsan.so)
    export LD_PRELOAD="$asan $ubsan"
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:exitcode=66:detect_odr_violation=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
    export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
fi
if [ "${KAVREL_SANITIZE:-0}" = thread ]; then
    # ThreadSanitizer: Tcl itself and libpq report races of their own, so
    # a run fails only for a report with a frame in the extension.  The
    # reports of this tclsh and of the children it starts go to files.
    logs=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-tsan.XXXXXX")
    trap 'rm -rf "$logs"' EXIT
    export LD_PRELOAD=$(${CXX:-g++} -print-file-name=libtsan.so)
    export TSAN_OPTIONS="log_path=$logs/report:exitcode=0:second_deadlock_stack=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
    status=0
    "$tclsh" -encoding utf-8 "$@" || status=$?
    ours=0
    for f in "$logs"/report.*; do
        [ -e "$f" ] || continue
        # One report runs from a WARNING line to its SUMMARY line.
        if awk '/^WARNING: ThreadSanitizer/ {r = ""; on = 1}
                on {r = r $0 "\n"}
                /^SUMMARY: ThreadSanitizer/ {
                    if (r ~ /libkavrel|generic\/kavrel/) {printf "%s", r; found = 1}
                    on = 0
                }
                END {exit found ? 0 : 1}' "$f"; then
            ours=1
        fi
    done
    # The others, by their summary lines.
    cat "$logs"/report.* 2>/dev/null | grep '^SUMMARY: ThreadSanitizer' | sort | uniq -c || true
    total=$(cat "$logs"/report.* 2>/dev/null | grep -c '^WARNING: ThreadSanitizer' || true)
    echo "ThreadSanitizer: $total report(s) in all, $([ $ours = 1 ] && echo "some" || echo "none") with a frame in the extension"
    [ $ours = 0 ] || exit 1
    exit $status
fi
exec "$tclsh" -encoding utf-8 "$@"
