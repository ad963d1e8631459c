#!/usr/bin/env bash
# The test suite under valgrind memcheck:
#
#     bash scripts/valgrind.sh [file.test ...]
#
# Installs what is missing (valgrind included), builds the extension in
# build-valgrind (a Debug build, not the sanitizer one, whose own records come
# from malloc rather than Tcl's caching allocator so that memcheck sees their
# lifetime), starts a throwaway PostgreSQL server, and runs every tests/*.test
# file (or those named) in a tclsh under memcheck with the suppressions of
# tests/valgrind.supp.  The child tclsh processes that the tests start through
# kt::child run under memcheck too.  Tcl frees its memory at exit
# (TCL_FINALIZE_ON_EXIT), so that what is left is lost for real.
#
# Prints a line per file: the tests passed and failed, memcheck's errors
# (invalid reads and writes, uses of uninitialised values, bad frees), and the
# definite leaks, all of them and those with the extension in their stack.
# Exits non-zero when a file fails or memcheck reports any error or definite
# leak.  The logs stay in build-valgrind/valgrind/.
#
# Environment:
#     KAVREL_VALGRIND_BUILD   build directory (build-valgrind)
#     KAVREL_VALGRIND_JOBS    test files run at once (4)
#     KAVREL_TEST_TIMESCALE   factor for the tests' waits (4); memcheck runs
#                             everything 20 to 50 times slower
#     KAVREL_SOAK_CYCLES, KAVREL_SOAK_CONNECTS, KAVREL_SOAK_LOSSES,
#     KAVREL_LOAD_NOTIFICATIONS, KAVREL_LOAD_WARMUPS: the soak and load sizes,
#                             smaller here by default (see below)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh --valgrind

build=${KAVREL_VALGRIND_BUILD:-build-valgrind}
jobs=${KAVREL_VALGRIND_JOBS:-4}
bash scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=Debug -DKAVREL_SANITIZE=OFF \
    -DKAVREL_BENCH=OFF -DCMAKE_CXX_FLAGS=-DKAVREL_RECORDS_FROM_MALLOC
build=$(cd "$build" && pwd)
tclsh=$(sed -n 's/^KAVREL_TCLSH:FILEPATH=//p' "$build/CMakeCache.txt")
tclsh=${tclsh:-tclsh}

logs=$build/valgrind
rm -rf "$logs"
mkdir -p "$logs"
state=$build/pgtest-valgrind
cleanup() { bash tests/pgserver.sh stop "$state" || true; }
trap cleanup EXIT INT TERM
bash tests/pgserver.sh start "$state"

if [ $# -gt 0 ]; then
    files=()
    for f in "$@"; do
        [ -f "$f" ] || f=tests/$f
        files+=("$(cd "$(dirname "$f")" && pwd)/$(basename "$f")")
    done
else
    files=("$top"/tests/*.test)
fi

memcheck=(valgrind --tool=memcheck --error-exitcode=97 --leak-check=full
          --errors-for-leak-kinds=definite --show-leak-kinds=definite
          --num-callers=40 --track-origins=yes --child-silent-after-fork=yes -s
          --suppressions="$top/tests/valgrind.supp")

export KAVREL_BUILD_DIR=$build KAVREL_TEST_STATE=$state KAVREL_SANITIZE=0
export TCL_FINALIZE_ON_EXIT=1
export KAVREL_TEST_TIMESCALE=${KAVREL_TEST_TIMESCALE:-4}
export KAVREL_SOAK_CYCLES=${KAVREL_SOAK_CYCLES:-2000}
export KAVREL_SOAK_CONNECTS=${KAVREL_SOAK_CONNECTS:-200}
export KAVREL_SOAK_LOSSES=${KAVREL_SOAK_LOSSES:-40}
export KAVREL_LOAD_NOTIFICATIONS=${KAVREL_LOAD_NOTIFICATIONS:-2525}
export KAVREL_LOAD_WARMUPS=${KAVREL_LOAD_WARMUPS:-1}

# run_file FILE: runs one test file under memcheck, output and logs in $logs.
run_file() {
    local file=$1 name start status
    name=$(basename "$file" .test)
    start=$(date +%s)
    status=0
    KAVREL_TEST_CHILD_WRAPPER="${memcheck[*]} --log-file=$logs/$name.child.%p.log" \
        timeout 3600 "${memcheck[@]}" --log-file="$logs/$name.%p.log" \
        "$tclsh" "$file" >"$logs/$name.out" 2>&1 || status=$?
    echo "$status $(( $(date +%s) - start ))" >"$logs/$name.status"
    echo "valgrind: $name: exit $status after $(( $(date +%s) - start )) s"
}

start=$(date +%s)
running=0
for file in "${files[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    run_file "$file" &
    running=$((running + 1))
done
wait
echo "valgrind: every file in $(( $(date +%s) - start )) s"
"$tclsh" scripts/valgrind-summary.tcl "$logs" "${files[@]}"
