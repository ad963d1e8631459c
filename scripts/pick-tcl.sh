# Sourced by tour.sh, browser.sh and fuzz.sh: the Tcl they build for and
# run under.
# By default the system's Tcl, built in build/.  KAVREL_TCL_CONFIG (a
# tclConfig.sh), KAVREL_TCL_PREFIX (the prefix a Tcl was installed into) or
# KAVREL_TCLSH (that Tcl's tclsh, whose ::tcl::pkgconfig says where its
# tclConfig.sh lies) name another, Tcl 9 for instance: the build is then
# build-tcl, as scripts/test.sh names it (its sanitizer build
# build-tcl-asan).  Sets tcl_build and tcl_args (the cmake options);
# tcl_shell ?DIR?, called after the build, prints the tclsh that the build
# in DIR (default tcl_build) found for that Tcl.
tcl_build=build
tcl_args=(-DKAVREL_TCL_CONFIG= -DKAVREL_TCL_PREFIX=)
if [ -n "${KAVREL_TCL_CONFIG:-}" ]; then
    tcl_build=build-tcl
    tcl_args=("-DKAVREL_TCL_CONFIG=$KAVREL_TCL_CONFIG" -DKAVREL_TCL_PREFIX=)
elif [ -n "${KAVREL_TCL_PREFIX:-}" ]; then
    tcl_build=build-tcl
    tcl_args=(-DKAVREL_TCL_CONFIG= "-DKAVREL_TCL_PREFIX=$KAVREL_TCL_PREFIX")
elif [ -n "${KAVREL_TCLSH:-}" ]; then
    libdir=$(echo 'puts [::tcl::pkgconfig get libdir,install]' | "$KAVREL_TCLSH") || {
        echo "$0: KAVREL_TCLSH=$KAVREL_TCLSH does not run as a tclsh" >&2
        exit 2
    }
    if [ ! -f "$libdir/tclConfig.sh" ]; then
        echo "$0: no tclConfig.sh in $libdir, the library directory of $KAVREL_TCLSH; name it with KAVREL_TCL_CONFIG" >&2
        exit 2
    fi
    tcl_build=build-tcl
    tcl_args=("-DKAVREL_TCL_CONFIG=$libdir/tclConfig.sh" -DKAVREL_TCL_PREFIX=)
fi
if [ -n "${KAVREL_TCLSH:-}" ]; then
    tcl_args+=("-DKAVREL_TCLSH=$(command -v "$KAVREL_TCLSH")")
fi
tcl_shell() {
    sed -n 's/^KAVREL_TCLSH:FILEPATH=//p' "${1:-$tcl_build}/CMakeCache.txt"
}
