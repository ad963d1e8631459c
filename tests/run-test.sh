#!/usr/bin/env bash
# Runs one test file with the tclsh the build found, read as UTF-8 whatever
# the locale (the files hold some non-ASCII text).  In a sanitizer build the
# sanitizer runtimes are preloaded into that tclsh only (common.tcl removes
# LD_PRELOAD again so that programs the tests start do not inherit it).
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
exec "$tclsh" -encoding utf-8 "$@"
